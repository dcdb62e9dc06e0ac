// SPDX-License-Identifier: GPL-3.0-or-later
// Command lines of the tovik55 subcommands, parsed one way for all of them:
// getopt_long, -h/--help on every command, "--" ending the options, an
// unknown option or a missing value reported by name with a pointer to
// --help, and the operands (moves, files, sections) kept in order. Also the
// checks of whole-number values and the start of the Python programs that
// ship beside tovik55, which several commands share.
#pragma once

#include <getopt.h>

#include <cstdio>

#include <functional>
#include <string>
#include <vector>

enum class Parsed {
    Run,    // go on with the operands
    Help,   // the usage went to standard output: exit 0
    Error,  // the error went to standard error: exit 2
};

// Parses the arguments after the command's name. `shortOptions` and
// `longOptions` are the command's own options (without -h/--help, which are
// added, and without the terminating entry). `onOption` receives getopt's
// code and argument for each option; it reports a bad value itself and
// returns false. The operands go to `operands`.
Parsed parseCommandLine(const char* command, const char* usage, int argc, char** argv, const char* shortOptions,
                        const std::vector<option>& longOptions,
                        const std::function<bool(int code, const char* value)>& onOption,
                        std::vector<std::string>& operands);

// "COMMAND: message" and the pointer to --help on standard error; returns 2,
// the exit status of bad usage.
int usageError(const char* command, const std::string& message);

// For a command that takes no operands, after parseCommandLine: -1 when it
// is to run, else its exit status (0 after --help; 2 after bad usage or an
// operand, which is named).
int noOperandsStatus(const char* command, Parsed parsed, const std::vector<std::string>& operands);

// True when all of `text` is a whole number from `low` to `high`, then in `out`.
bool numberInRange(const char* text, long long low, long long high, long long& out);

// The value of option --`name` as a whole number of at least `lowest`, in
// `out`; else false, the error ("--nodes '0' is not a whole number above
// 0") said as usageError says it.
bool wholeNumber(const char* command, const char* name, const char* value, long lowest, long& out);

// Runs `script`, a Python program that ships beside tovik55, in place of
// this process, with `arguments` after its name. It returns only when that
// fails (`what` names the program when it is missing), with exit status 2,
// having said why on standard error.
int runPythonProgram(const char* command, const char* what, const std::string& script,
                     const std::vector<std::string>& arguments);

// True when text written to `stream` reaches a terminal whose locale
// (LC_ALL, LC_CTYPE or LANG, the first that is set) is UTF-8: the console is
// then shown in UTF-8 instead of its Shift-JIS bytes.
bool utf8Terminal(FILE* stream);

// True when the engine's console, as TOVIK55_CONSOLE places it (standard
// output by default, or standard error), is such a terminal.
bool consoleOnUtf8Terminal();
