// SPDX-License-Identifier: GPL-3.0-or-later
// Subcommands of the tovik55 program. Each takes the arguments after its name
// and returns the process exit code.
#pragma once

int commandShow(int argc, char** argv);
int commandPerft(int argc, char** argv);
int commandMove(int argc, char** argv);
int commandUsi(int argc, char** argv);
int commandBench(int argc, char** argv);
int commandBook(int argc, char** argv);
int commandServe(int argc, char** argv);
int commandTune(int argc, char** argv);
int commandPlay(int argc, char** argv);
int commandNnue(int argc, char** argv);
