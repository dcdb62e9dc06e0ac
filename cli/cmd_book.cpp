// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 book: build opening books from games, print their records, and
// ask them for the continuations of a position as the engine does.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "book/joseki.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "notation/notation.h"
#include "paths/paths.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// Turns lines of USI moves into fixed-size book records, and reads books back through the same
// Joseki code that the engine uses. commandBook picks a subcommand by its first argument, and the
// subcommand parses its own operands before it opens a file. build, dump and probe call
// startPosition before they replay moves, since it draws the hash keys. generate replays nothing
// itself: it hands its checked options to a separate program. What a subcommand returns is the
// result of the whole command.
const char* const BOOK_USAGE =
    "usage: tovik55 book build OUT [GAMES]\n"
    "       tovik55 book dump FILE\n"
    "       tovik55 book probe FILE [MOVE ...]\n"
    "       tovik55 book generate OUT [--games N] [--plies P] [--movetime MS] [--jobs J] [--seed S]\n"
    "Run 'tovik55 book build|dump|probe|generate --help' for one of them.\n";

const char* const BUILD_USAGE =
    "usage: tovik55 book build OUT [GAMES]\n"
    "Writes the book OUT from the games in GAMES (standard input without it),\n"
    "one game a line: USI moves from the starting position, or a\n"
    "'position startpos moves ...' line. Blank lines and lines starting with '#'\n"
    "are ignored. Each move is checked for legality; a line with an illegal or\n"
    "malformed move is reported on standard error with its line number and\n"
    "skipped. Games longer than 256 moves are cut at 256. Each game becomes one\n"
    "512-byte record of host move codes, padded with 0.\n"
    "Exit: 0 every game written, 1 some lines skipped or no game at all,\n"
    "2 bad usage or a file that cannot be read or written.\n";

const char* const DUMP_USAGE =
    "usage: tovik55 book dump FILE\n"
    "Prints each record of the book FILE (or of a comma-separated chain of\n"
    "books) as USI moves, one line per record. A record ends at its first move\n"
    "that is not legal where it stands, as it does for the engine; such records\n"
    "are reported on standard error with their number (counting from 1).\n"
    "Exit: 0 all records legal, 1 illegal records reported, 2 bad usage or a\n"
    "file that cannot be read.\n";

const char* const PROBE_USAGE =
    "usage: tovik55 book probe FILE [MOVE ...]\n"
    "Prints the continuations that the engine's book lookup finds in FILE (or a\n"
    "comma-separated chain) for the position after the USI moves: one line\n"
    "'MOVE COUNT' each, in the lookup's order (first appearance), then\n"
    "'plays MOVE' with the one the engine chooses (the highest count, the\n"
    "first among equals).\n"
    "Exit: 0 continuations found, 1 none, 2 bad usage or input.\n";

// The operands of a book subcommand after -h/--help and "--"; none of them
// takes options of its own.
Parsed bookOperands(const char* command, const char* usage, int argc, char** argv, std::vector<std::string>& operands) {
    return parseCommandLine(
        command, usage, argc, argv, "", {}, [](int, const char*) { return true; }, operands);
}

// Extraction with >> drops runs of spaces, tabs and the carriage return of a CRLF line, so a blank
// line gives an empty vector and no part is ever an empty string.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> parts;
    for (std::string part; in >> part;) parts.push_back(part);
    return parts;
}

// The engine's start: keys drawn as the library does, the starting position
// at ply 0, the console silenced so that only the tool's own lines appear.
Kyokumen startPosition() {
    consoleConfigure("off", false);
    initHashKeys();
    // The empty initialiser zeroes the whole array: no piece is in hand at the start.
    static const int32_t ZERO_HAND[HAND_CODES] = {};
    return Kyokumen(0, INITIAL_BOARD, ZERO_HAND);
}

// Every name of a comma-separated list must open as a regular file; the
// engine itself would take a missing file for an empty book without a word.
// An empty file is a book without records, said as much.
bool booksReadable(const std::string& names) {
    size_t begin = 0;
    while (true) {
        size_t comma = names.find(',', begin);
        // For "a,b" the first pass finds the comma at 1, takes "a" and moves `begin` to 2; the
        // second finds no comma, takes the rest, "b", and ends the loop after checking it.
        std::string name = names.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        std::string reason;
        FILE* file = openRegularFile(name.c_str(), false, reason);
        if (!file) {
            std::fprintf(stderr, "tovik55 book: cannot read '%s': %s\n", name.c_str(), reason.c_str());
            return false;
        }
        // Reading one byte is enough to tell an empty file. It draws a message but does not fail
        // the check, and the loop goes on to the next name.
        if (std::fgetc(file) == EOF)
            std::fprintf(stderr, "tovik55 book: '%s' is empty: it holds no records\n", name.c_str());
        std::fclose(file);
        if (comma == std::string::npos) return true;
        begin = comma + 1;
    }
}

// The moves of one line of a games file; false with a reason when the line is no game.
bool gameMoves(const std::vector<std::string>& parts, std::vector<std::string>& moves, std::string& error) {
    // Index of the first move: 0 for a bare list of moves, 2 after "position startpos", 3 when
    // "moves" follows. For "position startpos moves 7g7f" it ends at 3, which leaves the one move.
    // For "position startpos" alone it is 2, the size of `parts`, so the copy below is empty and
    // the line is refused with "no moves".
    size_t first = 0;
    if (!parts.empty() && parts[0] == "position") {
        if (parts.size() < 2 || parts[1] != "startpos") {
            error = "only 'position startpos' games can be recorded";
            return false;
        }
        first = 2;
        if (parts.size() > 2) {
            if (parts[2] != "moves") {
                error = "'moves' expected after 'position startpos'";
                return false;
            }
            first = 3;
        }
    }
    moves.assign(parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end());
    if (moves.empty()) {
        error = "no moves";
        return false;
    }
    return true;
}

// The records of a games file, and what did not go into them.
struct BookRecords {
    std::vector<uint8_t> bytes;  // BOOK_RECORD_SIZE a game
    int skipped = 0;             // lines that hold no legal game (each said on standard error)
    int cut = 0;                 // games longer than a record holds
};

// Takes each line through splitting, gameMoves, the cut to record length, a legality replay and
// then encoding. Bytes are appended only after the whole game has passed, so a skipped line leaves
// no partial record and the size of `bytes` stays a multiple of BOOK_RECORD_SIZE.
BookRecords recordsOf(std::istream& games) {
    BookRecords book;
    int lineNumber = 0;
    for (std::string line; std::getline(games, line);) {
        // Counted before blank and comment lines are passed over, so that a reported number is the
        // line's place in the input.
        ++lineNumber;
        auto parts = words(line);
        if (parts.empty() || parts[0][0] == '#') continue;
        std::vector<std::string> moves;
        std::string error;
        if (gameMoves(parts, moves, error)) {
            // The cut comes before the replay, so moves that will not be stored are not judged: a
            // game of 300 moves with an illegal move 260 is still recorded, with its first 256.
            if (moves.size() > static_cast<size_t>(BOOK_RECORD_MOVES)) {
                moves.resize(BOOK_RECORD_MOVES);
                ++book.cut;
            }
            error = replayUsi(moves).error;
        }
        // Both failures meet here: gameMoves has set its reason, or the replay has returned one.
        // An empty string means that the game is legal throughout.
        if (!error.empty()) {
            std::fprintf(stderr, "tovik55 book: line %d: %s; skipped\n", lineNumber, error.c_str());
            ++book.skipped;
            continue;
        }
        // The zero fill supplies the padding and with it the end mark. A game of 3 moves fills
        // bytes 0 to 5, and the 0 at byte 6 is where a reader stops; a game of 256 moves leaves no
        // room for one.
        std::vector<uint8_t> record(BOOK_RECORD_SIZE, 0);
        for (size_t k = 0; k < moves.size(); ++k) {
            UsiMove move;
            // The result is not tested here because replayUsi has already accepted these same
            // strings.
            parseUsiMove(moves[k], move);
            // The destination code goes to the even byte and the origin code to the odd one, the
            // order in which dump reads them back: move k = 2 takes bytes 4 and 5.
            hostCode(move, record[2 * k], record[2 * k + 1]);
        }
        book.bytes.insert(book.bytes.end(), record.begin(), record.end());
    }
    return book;
}

// Writes the whole file; false after saying why it could not.
bool writeBookFile(const char* name, const std::vector<uint8_t>& bytes) {
    // Binary mode keeps a move code of 10 from being changed as a newline on platforms that
    // translate them. Opening truncates an existing file, so the old book is lost even if the
    // write then fails.
    FILE* out = std::fopen(name, "wb");
    if (!out) {
        std::fprintf(stderr, "tovik55 book: cannot write '%s': %s\n", name, std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first in the test so that the stream is closed even after a short write. Its
    // own result matters too, because buffered bytes may fail to reach the disk only at that
    // point.
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "tovik55 book: writing '%s' failed\n", name);
        return false;
    }
    return true;
}

int build(int argc, char** argv) {
    std::vector<std::string> operands;
    const Parsed parsed = bookOperands("tovik55 book build", BUILD_USAGE, argc, argv, operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError("tovik55 book build", "missing OUT");
    if (operands.size() > 2) return usageError("tovik55 book build", "unexpected argument '" + operands[2] + "'");
    const char* outName = operands[0].c_str();
    // Declared outside the branch because `games` may refer to it until the records are made. The
    // games are opened before OUT is touched, so a wrong GAMES name leaves an existing book as it
    // was.
    std::ifstream gamesFile;
    if (operands.size() == 2) {
        gamesFile.open(operands[1]);
        if (!gamesFile) {
            std::fprintf(stderr, "tovik55 book: cannot read '%s': %s\n", operands[1].c_str(), std::strerror(errno));
            return 2;
        }
    }
    std::istream& games = operands.size() == 2 ? static_cast<std::istream&>(gamesFile) : std::cin;
    // Called for its setup alone, and the position it returns is dropped. It must come before
    // recordsOf, which replays moves.
    startPosition();

    // The input is read to its end before OUT is opened, so stopping the tool while it waits on
    // standard input leaves an existing book intact.
    const BookRecords book = recordsOf(games);
    if (!writeBookFile(outName, book.bytes)) return 2;
    const size_t records = book.bytes.size() / BOOK_RECORD_SIZE;
    std::printf("%s: %zu record%s written, %d line%s skipped, %d game%s cut at %d moves\n", outName, records,
                records == 1 ? "" : "s", book.skipped, book.skipped == 1 ? "" : "s", book.cut, book.cut == 1 ? "" : "s",
                BOOK_RECORD_MOVES);
    // The file is written even when no game passed, and is then empty. Ten games with one illegal
    // line give nine records and still exit with 1.
    return book.skipped > 0 || records == 0 ? 1 : 0;
}

int dump(int argc, char** argv) {
    std::vector<std::string> operands;
    const Parsed parsed = bookOperands("tovik55 book dump", DUMP_USAGE, argc, argv, operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError("tovik55 book dump", "missing FILE");
    if (operands.size() > 1) return usageError("tovik55 book dump", "unexpected argument '" + operands[1] + "'");
    if (!booksReadable(operands[0])) return 2;
    Kyokumen start = startPosition();
    Joseki book;
    book.load(operands[0].c_str());
    // `number` runs on through the chain: after a first book of 3 records, the first record of the
    // second book is reported as 4.
    int number = 0, illegal = 0;
    Te moves[BOOK_RECORD_MOVES];
    for (Joseki* node = &book; node; node = node->next) {
        for (int32_t r = 0; r < node->recordCount; ++r) {
            ++number;
            const int count = node->recordMoves(start, SENTE, r, moves);
            std::string line;
            for (int k = 0; k < count; ++k) {
                if (k) line += ' ';
                line += usiOf(moves[k]);
            }
            // A record without a single legal move prints as an empty line, so that output line n
            // stays record n.
            std::printf("%s\n", line.c_str());
            // A full record has no end mark to look at. With `count` at 256 the index below would
            // be 512, which is already outside this record and, for the last one, outside the
            // block.
            if (count == BOOK_RECORD_MOVES) continue;
            // recordMoves stopped at `count`, so these two bytes hold whatever ended the record:
            // after 3 legal moves they are bytes 6 and 7.
            const uint8_t destination = node->record(r)[2 * count], origin = node->record(r)[2 * count + 1];
            // A destination of 0 or 255 is taken as a plain end of the record. Other values mean
            // that a move stood there and was refused, which is what gets reported.
            if (destination == 0 || destination == 255) continue;
            std::fprintf(stderr,
                         "tovik55 book: record %d: move %d (codes %d,%d) is not legal; the record ends before it\n",
                         number, count + 1, destination, origin);
            ++illegal;
        }
    }
    // `book` itself is a local variable; what has to be freed is its record block and the nodes
    // that load chained after it.
    book.release();
    std::fflush(stdout);
    return illegal > 0 ? 1 : 0;
}

int probe(int argc, char** argv) {
    std::vector<std::string> operands;
    const Parsed parsed = bookOperands("tovik55 book probe", PROBE_USAGE, argc, argv, operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError("tovik55 book probe", "missing FILE");
    if (!booksReadable(operands[0])) return 2;
    Kyokumen start = startPosition();
    // The operand check above guarantees a first element, so begin() + 1 is valid. With FILE alone
    // the list is empty and the starting position itself is looked up.
    std::vector<std::string> moves(operands.begin() + 1, operands.end());
    Replay replay = replayUsi(moves);
    if (!replay.error.empty()) {
        std::fprintf(stderr, "tovik55 book: %s\n", replay.error.c_str());
        return 2;
    }
    Joseki book;
    book.load(operands[0].c_str());
    // MAX_MOVES entries is the size that lookup requires of its caller. Being static, the arrays
    // stay off the stack.
    static Te candidates[MAX_MOVES];
    static int32_t counts[MAX_MOVES];
    int count = 0;
    // The move count passed must be the number of moves that led to replay.position, since the
    // lookup takes the continuations after that many moves.
    book.lookup(start, SENTE, replay.position, static_cast<int>(moves.size()), count, candidates, counts);
    book.release();
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        std::printf("%s %d\n", usiOf(candidates[i]).c_str(), static_cast<int>(counts[i]));
        // The strict comparison keeps the first among equals: counts 3, 5, 5 move `chosen` to
        // index 1 and leave it there. If this rule changes, it must change in bookMove too, or
        // "plays" would no longer name the engine's choice.
        if (counts[i] > counts[chosen]) chosen = i;
    }
    if (count == 0) {
        std::fputs("the book has no continuation for this position\n", stderr);
        return 1;
    }
    std::printf("plays %s\n", usiOf(candidates[chosen]).c_str());
    return 0;
}

const char* const GENERATE_USAGE =
    "usage: tovik55 book generate OUT [--games N] [--plies P] [--movetime MS | --nodes N] [--jobs J]\n"
    "                                 [--seed S] [--scheduler tcp://HOST:PORT] [--quiet] [tuning options]\n"
    "Writes the book OUT from self-play of the USI engine: N games (default 200)\n"
    "at MS milliseconds a move (default 300) or N nodes a move (the same games on\n"
    "any machine, however loaded), J at once (default 4) or as tasks on\n"
    "a Dask cluster, from openings drawn with seed S (default 1) among the moves\n"
    "the engine rates good; the first P plies (default 12) of each game that was\n"
    "not lost by a blunder there become a record, identical lines merged. Every\n"
    "record is checked legal as it is written and as the book is read back.\n"
    "A progress line per game shows the games done, the rate and the time left;\n"
    "Ctrl-C writes the book from the games finished.\n"
    "Tuning: --opening-plies N, --margin CP, --probe-depth D, --check-plies N,\n"
    "--blunder CP, --balance CP, --max-moves N, --games-out FILE (the games with\n"
    "their scores); tovik55-book-generate --help (beside tovik55) explains them.\n"
    "Exit: 0 book written, 1 no game kept or the book failed its checks,\n"
    "2 bad usage or no scheduler at the address, 3 games lost (\"N of M games\n"
    "finished\": the book holds those), 130 interrupted (the book holds the games finished).\n";

// `book generate` runs the self-play program that ships beside this one (it
// drives the USI engine in parallel processes or on a Dask cluster). The
// options are checked here, so a bad value is named before anything starts.
int generate(int argc, char** argv) {
    const char* const command = "tovik55 book generate";
    // A numeric option and the smallest value it accepts. LONG_MIN for the seed lets negative
    // seeds through.
    struct Number {
        const char* name;
        long lowest;
    };
    static const Number NUMBERS[] = {{"games", 1},       {"plies", 1},       {"movetime", 1},      {"nodes", 1},
                                     {"jobs", 1},        {"seed", LONG_MIN}, {"opening-plies", 0}, {"margin", 0},
                                     {"probe-depth", 1}, {"check-plies", 0}, {"blunder", 1},       {"balance", 1},
                                     {"max-moves", 1}};
    constexpr int NUMBER_COUNT = sizeof(NUMBERS) / sizeof(NUMBERS[0]);
    // An option's code is also its index in longOptions: the table takes 0 to 12, and these three
    // follow as 13, 14 and 15. They must be appended below in this same order, because the
    // callback finds the option's name by its code.
    constexpr int SCHEDULER = NUMBER_COUNT, GAMES_OUT = NUMBER_COUNT + 1, QUIET = NUMBER_COUNT + 2;
    std::vector<option> longOptions;
    for (int i = 0; i < NUMBER_COUNT; ++i) longOptions.push_back({NUMBERS[i].name, required_argument, nullptr, i});
    longOptions.push_back({"scheduler", required_argument, nullptr, SCHEDULER});
    longOptions.push_back({"games-out", required_argument, nullptr, GAMES_OUT});
    longOptions.push_back({"quiet", no_argument, nullptr, QUIET});

    // The options go on to the self-play program as given, once checked.
    std::vector<std::string> passed;
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        command, GENERATE_USAGE, argc, argv, "", longOptions,
        [&](int code, const char* value) {
            long number = 0;
            // The range test comes first so that NUMBERS is not indexed with the code of an option
            // that is not numeric. The parsed number is used for the check alone; the text goes on
            // unchanged.
            if (code < NUMBER_COUNT && !wholeNumber(command, NUMBERS[code].name, value, NUMBERS[code].lowest, number))
                return false;
            passed.push_back(std::string("--") + longOptions[static_cast<size_t>(code)].name);
            // --quiet takes no argument, so there is no value to pass on, and building a string
            // from a null pointer would be undefined.
            if (code != QUIET) passed.push_back(value);
            return true;
        },
        operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError(command, "missing OUT");
    if (operands.size() > 1) return usageError(command, "unexpected argument '" + operands[1] + "'");
    const std::string directory = programDirectory();
    // OUT goes first, then the engine to drive, taken from this program's own directory and not
    // from the search path. The checked options follow in the order in which they were given.
    std::vector<std::string> arguments{operands[0], "--program", directory + "/tovik55"};
    arguments.insert(arguments.end(), passed.begin(), passed.end());
    return runPythonProgram(command, "the self-play program", directory + "/tovik55-book-generate", arguments);
}

}  // namespace

int commandBook(int argc, char** argv) {
    struct Subcommand {
        const char* name;
        int (*run)(int, char**);
    };
    // A new entry here also needs adding to BOOK_USAGE and to the two error messages below, which
    // list the subcommands by hand.
    static const Subcommand SUBCOMMANDS[] = {
        {"build", build}, {"dump", dump}, {"probe", probe}, {"generate", generate}};
    if (argc < 1) return usageError("tovik55 book", "missing subcommand (build, dump, probe or generate)");
    // argv[0] is the subcommand here, not a program name. Help is recognised in this first place
    // alone; "build --help" goes on to build, which prints its own usage.
    if (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0) {
        std::fputs(BOOK_USAGE, stdout);
        return 0;
    }
    // The subcommand's name is dropped from the arguments: "build out.book games.txt" arrives with
    // argc 3, and build receives 2 and the two file names.
    for (const Subcommand& subcommand : SUBCOMMANDS)
        if (std::strcmp(argv[0], subcommand.name) == 0) return subcommand.run(argc - 1, argv + 1);
    // The leading dash changes just the wording of the error. An empty argument has '\0' as its
    // first character and is reported as an unknown subcommand.
    if (argv[0][0] == '-') return usageError("tovik55 book", std::string("unknown option '") + argv[0] + "'");
    return usageError("tovik55 book",
                      std::string("unknown subcommand '") + argv[0] + "' (subcommands: build, dump, probe, generate)");
}
