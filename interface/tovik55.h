// SPDX-License-Identifier: GPL-3.0-or-later
/* tovik55: a thinking engine for 5x5 shogi (minishogi), as a library that a
   host game program loads. Installed as <tovik55/tovik55.h>; link with
   `pkg-config --cflags --libs tovik55`, or in CMake with
   find_package(tovik55) and the target tovik55::tovik55.

   Calling sequence

     int stop = 0;
     tovik55_ini(&stop);                  once, before anything else
     tovik55(n, record, 0, &o, &d, &p);   each time the engine is to move
     ...
     tovik55_end();                       when the host is done

   The host hands over the whole game record at every call; the engine keeps
   no game of its own between calls, only its tables (transposition table,
   mate table, book), which carry over from one call and one game to the
   next. All three functions run on the caller's thread and return when they
   are done; a think ends at its depth (TOVIK55_DEPTH, 1..16, default 4, read
   when the library is loaded) or as soon as the host sets its stop flag
   (from another thread, or on Windows from a window message, which the
   engine keeps dispatching while it thinks). A call made while another
   call is running returns at once (0, or null from tovik55_ini).

   Squares and moves

   The host numbers the squares 1..25: n = 5 * (rank - 1) + file, with file
   1..5 from the right as SENTE sees the board and rank 1..5 from GOTE's back
   rank (rank 1) to SENTE's (rank 5). Square 1 is file 1 rank 1, 5 is file 5
   rank 1, 6 is file 1 rank 2, 25 is file 5 rank 5. In USI notation file n is
   the digit n and rank 1..5 the letter a..e, so USI "5d" is square 20.

   A move is two bytes: the destination (1..25, plus 100 when the move
   promotes), then the origin (1..25, or 100 + kind for a drop: 101 pawn,
   104 silver, 105 gold, 106 bishop, 107 rook). SENTE (the side that starts
   on rank 5) plays the first move of a record, the sides alternate, and the
   engine thinks for the side to move after the record. SENTE's opening move
   5d5c (pawn from square 20 to 15) is the bytes { 15, 20 }.

   Books and console

   The library reads its opening book from public55.bin in the working
   directory, or from the comma-separated files that TOVIK55_BOOK names, when
   it is loaded. It writes its diagnostics to a console in Shift-JIS: on
   Windows a console window of its own, elsewhere standard output, or what
   TOVIK55_CONSOLE names (stdout, stderr, off, or a file to append to).
   TOVIK55_CONSOLE_ENCODING=utf-8 writes the console in UTF-8. Each call
   prints the replayed record, the board with both hands and its keys, the
   book's answer or each better root line of the search, and last
   "結論：" with the move chosen. */
#ifndef TOVIK55_H
#define TOVIK55_H

#ifdef _WIN32
#define TOVIK55_CALL __cdecl
#define TOVIK55_EXPORT
#else
#define TOVIK55_CALL
#define TOVIK55_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the engine: draws the hash keys, records the host's stop flag (an
   int the host may set at any time to end a think; null for none), opens the
   console and builds the start position, which it returns (null when it could
   not be allocated). Calling it again keeps the start position and records
   the new flag. */
TOVIK55_EXPORT void* TOVIK55_CALL tovik55_ini(int* stopFlag);

/* Asks for a move. record holds count moves of two bytes each (destination,
   +100 when promoting; origin, or 100 + kind for a drop), SENTE's first; the
   third argument is ignored. The answer is written to origin (1..25, or
   100 + kind for a drop), destination (1..25) and promote (0 or 1). Returns
   1 with a move; 0 without one (no legal move, a think stopped before it
   found one, a record move that is not legal where it stands, or no
   tovik55_ini before), and then the outputs are left as they were. */
TOVIK55_EXPORT int TOVIK55_CALL tovik55(int count, const unsigned char* record, int unused, int* origin,
                                        int* destination, int* promote);

/* Releases the start position and the console; non-zero on success. */
TOVIK55_EXPORT int TOVIK55_CALL tovik55_end(void);

#ifdef __cplusplus
}
#endif

#endif
