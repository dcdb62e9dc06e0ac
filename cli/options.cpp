// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a subcommand's arguments into option callbacks and a list of operands, and tells the
// caller whether to go on. parseCommandLine comes first, and its result and operands then go to
// noOperandsStatus where a command takes none. The number helpers are there for option values, and
// bad usage is worded by usageError, which gives status 2. Parsing works on getopt's global
// variables, so two parses must not overlap.
constexpr int HELP = 'h';

}  // namespace

int usageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for its usage.\n", command, message.c_str(), command);
    return 2;
}

int noOperandsStatus(const char* command, Parsed parsed, const std::vector<std::string>& operands) {
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (!operands.empty()) return usageError(command, "unexpected argument '" + operands[0] + "'");
    return -1;
}

bool numberInRange(const char* text, long long low, long long high, long long& out) {
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    // An overflowing text comes back from strtoll as the nearest limit of long long, so the bounds
    // are what turns it away. With 0 to 65535, "70000" fails on the range and "80x" on the
    // leftover x; `out` is then left as it was.
    if (end == text || *end != '\0' || number < low || number > high) return false;
    out = number;
    return true;
}

bool wholeNumber(const char* command, const char* name, const char* value, long lowest, long& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value.
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno == ERANGE || number < lowest) {
        usageError(command, std::string("--") + name + " '" + value + "' is not a whole number" +
                                (lowest == 1   ? " above 0"
                                 : lowest == 0 ? " from 0"
                                               : ""));
        return false;
    }
    out = number;
    return true;
}

int runPythonProgram(const char* command, const char* what, const std::string& script,
                     const std::vector<std::string>& arguments) {
    if (access(script.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "%s: %s '%s' is missing\n", command, what, script.c_str());
        return 2;
    }
    // The system's Python has Dask (Debian python3-distributed); another on PATH may not.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> words{python, script};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> program;
    // These pointers lead into the strings of `words`, which must not change or grow from here
    // until execvp.
    for (std::string& word : words) program.push_back(word.data());
    program.push_back(nullptr);
    // A successful exec discards whatever stdio still has buffered, so it is written out first.
    std::fflush(nullptr);
    execvp(program[0], program.data());
    std::fprintf(stderr, "%s: cannot run %s: %s\n", command, python, std::strerror(errno));
    return 2;
}

Parsed parseCommandLine(const char* command, const char* usage, int argc, char** argv, const char* shortOptions,
                        const std::vector<option>& longOptions,
                        const std::function<bool(int code, const char* value)>& onOption,
                        std::vector<std::string>& operands) {
    // getopt_long reads from argv[1]; argv[0] is only a name.
    std::vector<char*> args{const_cast<char*>(command)};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    std::vector<option> options = longOptions;
    // -h and --help arrive as the same code, so a command's own options cannot use 'h' as theirs.
    options.push_back({"help", no_argument, nullptr, HELP});
    options.push_back({nullptr, 0, nullptr, 0});
    // ':' first: a missing value is told apart from an unknown option, and
    // getopt prints nothing itself.
    const std::string optionString = std::string(":") + shortOptions + "h";

    optind = 0;  // a fresh scan, whatever an earlier parse left
    opterr = 0;
    const int count = static_cast<int>(args.size()) - 1;
    // getopt_long may move operands behind the options as it scans; it does so in `args`, leaving
    // the caller's array in its order.
    for (int code; (code = getopt_long(count, args.data(), optionString.c_str(), options.data(), nullptr)) != -1;) {
        if (code == HELP) {
            std::fputs(usage, stdout);
            return Parsed::Help;
        }
        if (code == '?' || code == ':') {
            // A long option is the argument just read (glibc leaves optopt 0
            // for an unknown one, and the option's code for a missing value);
            // a short one is in optopt.
            const char* last = args[static_cast<size_t>(optind - 1)];
            // For '--prot=80', unknown, optopt is 0 and the name is cut at '=' to '--prot'. For
            // '--port' without its value, optopt holds the option's code, and ':' marks it as
            // long. For an unknown '-x' the name is built from optopt.
            const bool isLong = optind > 1 && std::strncmp(last, "--", 2) == 0 && (optopt == 0 || code == ':');
            std::string name = isLong ? std::string(last) : std::string("-") + static_cast<char>(optopt);
            const size_t equals = name.find('=');
            if (equals != std::string::npos) name.resize(equals);
            usageError(command, code == ':' ? "option '" + name + "' needs a value" : "unknown option '" + name + "'");
            return Parsed::Error;
        }
        // Options before the refused one have already taken effect through the callback, so on
        // Error the caller must not use what they set.
        if (!onOption(code, optarg)) return Parsed::Error;
    }
    for (int i = optind; i < count; ++i) operands.emplace_back(args[static_cast<size_t>(i)]);
    return Parsed::Run;
}

bool utf8Terminal(FILE* stream) {
    if (!isatty(fileno(stream))) return false;
    const char* locale = nullptr;
    // An empty variable counts as unset and the next is tried; the first with a value decides,
    // even if a later one names UTF-8.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale) return false;
    const char* codeset = std::strchr(locale, '.');
    if (!codeset) return false;
    ++codeset;
    // Only the start is compared, ignoring case, so 'ja_JP.UTF-8' and a codeset followed by an
    // @modifier both pass, while a plain 'C' has already failed for want of a dot.
    return strncasecmp(codeset, "utf-8", 5) == 0 || strncasecmp(codeset, "utf8", 4) == 0;
}

bool consoleOnUtf8Terminal() {
    const char* target = std::getenv("TOVIK55_CONSOLE");
    if (!target || !*target || std::strcmp(target, "stdout") == 0) return utf8Terminal(stdout);
    // Any other target, such as 'off' or a file path, gives false.
    return std::strcmp(target, "stderr") == 0 && utf8Terminal(stderr);
}
