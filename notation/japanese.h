// SPDX-License-Identifier: GPL-3.0-or-later
// Japanese move notation in UTF-8, as a player reads and types it:
// destination (full-width file digit, kanji rank: ２四), piece (歩 銀 金 角
// 飛 玉, promoted と 成銀 馬 龍), then 打 for a drop, 成 or 不成 where the
// move may promote, and 同 for the square of the last move.
#pragma once

#include <string>
#include <string_view>

#include "position/kyokumen.h"

// The move as written in a record: "２四歩(25)", "２四歩打", "同　角成(44)".
// The origin in brackets (file then rank) names the piece that moves, so the
// text is never ambiguous. `previousTo` is the last move's destination (0 for
// none), written as 同.
std::string japaneseMove(const Te& te, int previousTo);

// The square as written in Japanese: "２四".
std::string japaneseSquare(int square);

// The piece's name: 歩, 成銀, 龍 ... (the side bits are ignored).
std::string japanesePiece(int code);

// Finds the legal move of `side` that `text` names. Beside the forms that
// japaneseMove writes, it takes ▲ or △ before the move, half-width or kanji
// digits for the square, 王 and 竜 and 全, spaces anywhere, and the
// qualifiers 右 左 直 上 引 寄 that tell two pieces apart. False, with the
// reason in `error`, when the text is no move, no legal move, or names
// several (a promotion unsaid: 成 or 不成).
bool parseJapaneseMove(Kyokumen& position, int side, std::string_view text, int previousTo, Te& te, std::string& error);
