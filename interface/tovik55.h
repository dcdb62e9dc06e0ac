// SPDX-License-Identifier: GPL-3.0-or-later
/* The three exports of the tovik55 library, for hosts. C calling convention. */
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
   not be allocated). */
TOVIK55_EXPORT void* TOVIK55_CALL tovik55_ini(int* stopFlag);

/* Asks for a move. record holds count moves of two bytes each (destination,
   +100 when promoting; origin, or 100 + kind for a drop), SENTE's first. The
   answer is written to origin (1..25, or 100 + kind for a drop), destination
   (1..25) and promote (0 or 1). Returns 1 with a move, 0 without one. */
TOVIK55_EXPORT int TOVIK55_CALL tovik55(int count, const unsigned char* record, int unused, int* origin,
                                        int* destination, int* promote);

/* Releases the start position and the console; non-zero on success. */
TOVIK55_EXPORT int TOVIK55_CALL tovik55_end(void);

#ifdef __cplusplus
}
#endif

#endif
