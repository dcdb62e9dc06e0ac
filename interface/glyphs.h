// SPDX-License-Identifier: GPL-3.0-or-later
// Every Shift-JIS (code page 932) glyph the console prints, one macro each,
// with the glyph in the comment. Each macro is a string literal holding only
// byte escapes, so it can be joined with neighbouring literals safely.
#pragma once

// Pieces
#define SJIS_FU   "\x95\xE0"  // 歩
#define SJIS_KY   "\x8D\x81"  // 香
#define SJIS_KE   "\x8C\x6A"  // 桂
#define SJIS_GI   "\x8B\xE2"  // 銀
#define SJIS_KI   "\x8B\xE0"  // 金
#define SJIS_KA   "\x8A\x70"  // 角
#define SJIS_HI   "\x94\xF2"  // 飛
#define SJIS_OU   "\x89\xA4"  // 王
#define SJIS_TO   "\x82\xC6"  // と
#define SJIS_NY   "\x88\xC7"  // 杏
#define SJIS_NK   "\x8C\x5C"  // 圭
#define SJIS_NG   "\x91\x53"  // 全
#define SJIS_UM   "\x94\x6E"  // 馬
#define SJIS_RY   "\x97\xB4"  // 龍
#define SJIS_KABE "\x95\xC7"  // 壁

// Kanji numerals one to nine (rank labels and hand counts)
#define SJIS_1 "\x88\xEA"  // 一
#define SJIS_2 "\x93\xF1"  // 二
#define SJIS_3 "\x8E\x4F"  // 三
#define SJIS_4 "\x8E\x6C"  // 四
#define SJIS_5 "\x8C\xDC"  // 五
#define SJIS_6 "\x98\x5A"  // 六
#define SJIS_7 "\x8E\xB5"  // 七
#define SJIS_8 "\x94\xAA"  // 八
#define SJIS_9 "\x8B\xE3"  // 九

// Full-width file digits
#define SJIS_WIDE_5 "\x82\x54"  // ５
#define SJIS_WIDE_4 "\x82\x53"  // ４
#define SJIS_WIDE_3 "\x82\x52"  // ３
#define SJIS_WIDE_2 "\x82\x51"  // ２
#define SJIS_WIDE_1 "\x82\x50"  // １

// Words and marks
#define SJIS_MOCHIGOMA "\x8E\x9D\x82\xBF\x8B\xEE"  // 持ち駒
#define SJIS_COLON     "\x81\x46"                  // ：
#define SJIS_NASHI     "\x82\xC8\x82\xB5"          // なし
#define SJIS_NARI      "\x90\xAC"                  // 成
#define SJIS_UCHI      "\x91\xC5"                  // 打
#define SJIS_SPACE     "\x81\x40"                  // full-width space
#define SJIS_KETSURON  "\x8C\x8B\x98\x5F"          // 結論
