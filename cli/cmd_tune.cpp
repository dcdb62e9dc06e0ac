// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 tune: self-play games for tuning the strong evaluation, and the
// logistic fit of its weights to their results.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "platform/console.h"
#include "position/hashkey.h"
#include "tune/tune.h"

namespace {

// Makes training games and fits evaluation weights to them, as two subcommands picked from a
// table. The first forks jobs that each write finished games to a part file, then joins the parts
// into OUT. The second reads such files into quiet positions, splits them into a fitted and a
// held-out set, fits scale and bias, then the weights, and prints the rounded result. Both start
// from the global strongWeights, which --weights changes while the options are parsed.
const char* const TUNE_USAGE =
    "usage: tovik55 tune generate OUT [--games N] [--nodes N] [--random-plies P] [--max-plies P]\n"
    "                                 [--jobs J] [--seed S] [--weights LIST]\n"
    "       tovik55 tune fit DATA ... [--skip P] [--iterations N] [--rate R] [--weights LIST]\n"
    "                                 [--fix NAMES] [--holdout K]\n"
    "Run 'tovik55 tune generate|fit --help' for one of them.\n";

const char* const GENERATE_USAGE =
    "usage: tovik55 tune generate OUT [--games N] [--nodes N] [--random-plies P] [--max-plies P]\n"
    "                                 [--jobs J] [--seed S] [--weights LIST]\n"
    "Plays N games (default 1000) of the strong search against itself, N nodes a\n"
    "move (default 5000), each from P random legal plies (default 4) drawn with\n"
    "seed S (default 1; game G's opening depends on S and G only), J games at\n"
    "once in as many processes (default 1), and writes them to OUT, one a line:\n"
    "the result for SENTE (1-0, 0-1 or 1/2-1/2), then the USI moves. A game ends\n"
    "in a mate, a fourfold repetition (a draw; perpetual check loses) or after\n"
    "--max-plies plies (default 300, a draw). --weights sets the evaluation's\n"
    "weights as the USI option EvalWeights does. A line per game on standard\n"
    "error shows the progress.\n"
    "Exit: 0 games written, 2 bad usage or OUT not writable.\n";

const char* const FIT_USAGE =
    "usage: tovik55 tune fit DATA ... [--skip P] [--iterations N] [--rate R] [--weights LIST]\n"
    "                                 [--fix NAMES] [--holdout K]\n"
    "Fits the strong evaluation's weights to the results of the games in the DATA\n"
    "files (as 'tune generate' writes them) on their quiet positions: from ply P\n"
    "on (default 8), not in check, neither reached nor left by a capture. It\n"
    "finds the scale of the logistic (of the score plus a bias, SENTE's edge)\n"
    "that fits the starting weights (the defaults, changed by --weights) best,\n"
    "keeps it, and runs N iterations (default 2000) of full-batch gradient\n"
    "descent (Adam, step R score units, default 2) on the mean squared error.\n"
    "--fix holds the named weights (comma-separated) where they start, and\n"
    "the bias moves with them. Every K-th game (default 10; 0 for none) is\n"
    "held out and its error reported beside the fitted one. The progress goes to\n"
    "standard error; standard output gets each weight's start and end, then\n"
    "the fitted weights as one name=value,... line for EvalWeights.\n"
    "Exit: 0 fitted, 1 no quiet position in the data, 2 bad usage or bad data.\n";

// Writes straight into the global strongWeights. That happens before the games or the fit begin,
// so forked jobs inherit the values and the fit takes them as its start.
bool weightsOption(const char* command, const char* value) {
    std::string error;
    if (parseStrongWeights(value, strongWeights, error)) return true;
    usageError(command, "--weights: " + error);
    return false;
}

// The file of one job's games beside OUT.
std::string partName(const std::string& out, long job) { return out + ".part" + std::to_string(job); }

// Plays the games in `jobs` processes, each every jobs-th game into its part
// file, with a line per game on standard error; false when a job could not
// start or failed.
bool playJobs(const char* command, const std::string& out, const SelfPlaySettings& settings, long games, long jobs,
              long seed) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    bool failed = false;
    for (long job = 0; job < jobs; ++job) {
        // Empties the stdio buffers before the fork; a child would otherwise start with a copy of
        // unwritten text that could come out twice.
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            std::fprintf(stderr, "%s: cannot start a job: %s\n", command, std::strerror(errno));
            failed = true;
            // Starts no more jobs, but those already running are still waited for below.
            break;
        }
        if (child > 0) {
            children.push_back(child);
            continue;
        }
        std::ofstream part(partName(out, job));
        // Deals the games out in turn: with 8 games and 3 jobs, job 0 plays 0, 3 and 6, job 1
        // plays 1, 4 and 7, and job 2 plays 2 and 5.
        for (long g = job; g < games; g += jobs) {
            // Each game gets a generator of its own, seeded from the seed and the game's number,
            // so its opening is the same however many jobs there are. Seed 1 and game 2 give
            // 1000005; the factor keeps neighbouring seeds from sharing values in runs of up to
            // 1000003 games. The arithmetic is unsigned, so a negative seed wraps round.
            std::mt19937_64 random(static_cast<uint64_t>(seed) * 1000003u + static_cast<uint64_t>(g));
            const TuningGame game = playSelfPlayGame(settings, random);
            // Flushed after every game, so a job that dies leaves its finished games in the part
            // file.
            part << tuningLine(game) << '\n' << std::flush;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Games and jobs count from 0 inside and from 1 in the message.
            std::fprintf(stderr, "%s: game %ld of %ld: %s in %zu plies (job %ld, %.0f s)\n", command, g + 1, games,
                         game.result == 1.0   ? "1-0"
                         : game.result == 0.0 ? "0-1"
                                              : "1/2-1/2",
                         game.moves.size(), job + 1, seconds);
        }
        // The child must end here, or it would run on into the parent's code and fork and join as
        // well. _exit skips the exit handlers and static destructors inherited from the parent.
        // The stream is false if the file did not open or a write failed.
        _exit(part ? 0 : 1);
    }
    for (pid_t child : children) {
        int status = 0;
        // A job killed by a signal counts as failed, like one with a status other than 0. The loop
        // goes on after a failure, so that no child is left unwaited for and no part file is still
        // being written when the parts are joined.
        if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
    }
    return !failed;
}

// Joins the jobs' part files into OUT, removing them; the number of games
// written, or -1 when OUT could not be written whole.
int joinParts(const std::string& out, long jobs) {
    // Opening OUT empties it. The games follow in the order of the jobs and not of their numbers:
    // 8 games in 3 jobs come out as 0, 3, 6, 1, 4, 7, 2, 5.
    std::ofstream joined(out);
    int written = 0;
    for (long job = 0; job < jobs; ++job) {
        // The part of a job that never started does not open; it reads as empty and adds no game.
        std::ifstream part(partName(out, job));
        for (std::string line; std::getline(part, line);) {
            joined << line << '\n';
            ++written;
        }
        std::remove(partName(out, job).c_str());
    }
    return joined ? written : -1;
}

int generate(int argc, char** argv) {
    const char* const command = "tovik55 tune generate";
    enum { GAMES, NODES, RANDOM_PLIES, MAX_PLIES, JOBS, SEED, WEIGHTS };
    const std::vector<option> longOptions = {
        {"games", required_argument, nullptr, GAMES},
        {"nodes", required_argument, nullptr, NODES},
        {"random-plies", required_argument, nullptr, RANDOM_PLIES},
        {"max-plies", required_argument, nullptr, MAX_PLIES},
        {"jobs", required_argument, nullptr, JOBS},
        {"seed", required_argument, nullptr, SEED},
        {"weights", required_argument, nullptr, WEIGHTS},
    };
    long games = 1000, jobs = 1, seed = 1;
    SelfPlaySettings settings;
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        command, GENERATE_USAGE, argc, argv, "", longOptions,
        [&](int code, const char* value) {
            // Takes the value of options whose setting is not a long, so that it can be limited
            // before the cast.
            long number = 0;
            switch (code) {
            case GAMES: return wholeNumber(command, "games", value, 1, games);
            case JOBS: return wholeNumber(command, "jobs", value, 1, jobs);
            // The lower bound LONG_MIN lets negative seeds through.
            case SEED: return wholeNumber(command, "seed", value, LONG_MIN, seed);
            case NODES:
                if (!wholeNumber(command, "nodes", value, 1, number)) return false;
                settings.nodes = static_cast<uint64_t>(number);
                return true;
            case RANDOM_PLIES:
                if (!wholeNumber(command, "random-plies", value, 0, number)) return false;
                // Values above 1000 are lowered to 1000 without a message, which also keeps the
                // cast to int in range.
                settings.randomPlies = static_cast<int>(std::min(number, 1000L));
                return true;
            case MAX_PLIES:
                if (!wholeNumber(command, "max-plies", value, 1, number)) return false;
                // Limited in the same way, here to 10000 plies.
                settings.maxPlies = static_cast<int>(std::min(number, 10000L));
                return true;
            // WEIGHTS is the only code left.
            default: return weightsOption(command, value);
            }
        },
        operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError(command, "missing OUT");
    if (operands.size() > 1) return usageError(command, "unexpected argument '" + operands[1] + "'");
    const std::string out = operands[0];
    {
        // Tries OUT before any game is played, so a bad path costs no time. This also empties an
        // existing file. The inner block closes the stream before joinParts opens the file again.
        std::ofstream probe(out);
        if (!probe) {
            std::fprintf(stderr, "%s: cannot write '%s'\n", command, out.c_str());
            return 2;
        }
    }
    // A job without a game would be a process for nothing: 8 jobs for 3 games become 3.
    if (jobs > games) jobs = games;
    consoleConfigure("off", false);
    // Done before the fork, so every job inherits the same keys.
    initHashKeys();

    // Each job plays every J-th game into a file of its own; the parent joins them.
    const bool played = playJobs(command, out, settings, games, jobs, seed);
    // Joined even when a job failed, so that the finished games are kept and the part files
    // removed.
    const int written = joinParts(out, jobs);
    if (!played || written < 0) {
        std::fprintf(stderr, "%s: a job failed; '%s' holds the %d games finished\n", command, out.c_str(),
                     std::max(written, 0));
        return 2;
    }
    std::fprintf(stderr, "%s: %d games written to %s\n", command, written, out.c_str());
    return 0;
}

// --fix NAMES: the weights (comma-separated) that the fit holds where they start.
bool fixOption(const char* command, const std::string& names, FitSettings& settings) {
    // Walks from comma to comma. With "A,,B" it takes "A", then an empty name that is skipped,
    // then "B", for which the end of the text stands in for the comma; `at` is then 5, past the
    // length 4, and the loop ends.
    for (size_t at = 0; at <= names.size();) {
        size_t comma = names.find(',', at);
        if (comma == std::string::npos) comma = names.size();
        const std::string name = names.substr(at, comma - at);
        at = comma + 1;
        if (name.empty()) continue;
        // A search through the names; `term` reaching STRONG_TERMS means that none matched, and
        // the message then lists the known ones with their default values.
        int term = 0;
        while (term < STRONG_TERMS && name != STRONG_TERM_NAMES[term]) ++term;
        if (term == STRONG_TERMS) {
            usageError(command, "--fix: '" + name + "' is no weight (" + strongWeightsText(StrongWeights()) + ")");
            return false;
        }
        settings.fixed[term] = true;
    }
    return true;
}

// The quiet positions of every DATA file, their games numbered on across the files.
bool readAllPositions(const char* command, const std::vector<std::string>& paths, int skip,
                      std::vector<TuningPosition>& all) {
    // The number of the first game of the file being read. If the first file's positions come from
    // games 0 to 9, game 0 of the second becomes 10, so that games of different files are never
    // taken for one when some are held out.
    int32_t gameBase = 0;
    for (const std::string& path : paths) {
        std::vector<TuningPosition> read;
        std::string error;
        if (!readTuningPositions(path, skip, read, error)) {
            std::fprintf(stderr, "%s: %s\n", command, error.c_str());
            return false;
        }
        int32_t games = 0;
        for (TuningPosition& p : read) {
            // Uses the number within the file, so it has to come before the shift. The count is
            // the highest number seen plus one.
            games = std::max(games, p.game + 1);
            p.game += gameBase;
            all.push_back(p);
        }
        gameBase += games;
    }
    return true;
}

// Each weight's start and end, the errors of the rounded weights, and the
// fitted list for EvalWeights.
void printFitted(const std::vector<TuningPosition>& training, const std::vector<TuningPosition>& heldOut,
                 const double* weights, const Logistic& logistic, double startError, double startHeldOut) {
    StrongWeights fitted;
    for (int term = 0; term < STRONG_TERMS; ++term) {
        // Rounded to the nearest whole number, since the weights are integers.
        fitted.value[term] = static_cast<int32_t>(std::lround(weights[term]));
        std::printf("%-15s %7d %7d\n", STRONG_TERM_NAMES[term], strongWeights.value[term], fitted.value[term]);
    }
    // The errors are worked out again from the rounded values, so they belong to the list printed
    // below and not to the fractional weights the fit ended with.
    double rounded[STRONG_TERMS];
    for (int term = 0; term < STRONG_TERMS; ++term) rounded[term] = fitted.value[term];
    std::printf("error %.6f -> %.6f, held out %.6f -> %.6f\n", startError, tuningError(training, rounded, logistic),
                startHeldOut, tuningError(heldOut, rounded, logistic));
    std::printf("%s\n", strongWeightsText(fitted).c_str());
}

int fit(int argc, char** argv) {
    const char* const command = "tovik55 tune fit";
    enum { SKIP, ITERATIONS, RATE, WEIGHTS, FIX, HOLDOUT };
    const std::vector<option> longOptions = {
        {"skip", required_argument, nullptr, SKIP}, {"iterations", required_argument, nullptr, ITERATIONS},
        {"rate", required_argument, nullptr, RATE}, {"weights", required_argument, nullptr, WEIGHTS},
        {"fix", required_argument, nullptr, FIX},   {"holdout", required_argument, nullptr, HOLDOUT},
    };
    long skip = 8, holdout = 10, iterations = 2000;
    FitSettings settings;
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        command, FIT_USAGE, argc, argv, "", longOptions,
        [&](int code, const char* value) {
            switch (code) {
            case SKIP: return wholeNumber(command, "skip", value, 0, skip);
            case HOLDOUT: return wholeNumber(command, "holdout", value, 0, holdout);
            case ITERATIONS: return wholeNumber(command, "iterations", value, 1, iterations);
            case RATE: {
                char* end = nullptr;
                settings.rate = std::strtod(value, &end);
                // Refuses text without a number (end == value), text after it such as "2x", and
                // infinity. Writing !(rate > 0) instead of rate <= 0 catches NaN too, for which
                // every comparison is false.
                if (end == value || *end != '\0' || !(settings.rate > 0) || !std::isfinite(settings.rate)) {
                    usageError(command, std::string("--rate '") + value + "' is not a number above 0");
                    return false;
                }
                return true;
            }
            case FIX: return fixOption(command, value, settings);
            default: return weightsOption(command, value);
            }
        },
        operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError(command, "missing DATA");
    // At most 1000000 iterations, which also keeps the cast to int in range.
    settings.iterations = static_cast<int>(std::min(iterations, 1000000L));
    consoleConfigure("off", false);
    initHashKeys();

    std::vector<TuningPosition> all;
    if (!readAllPositions(command, operands, static_cast<int>(skip), all)) return 2;
    // Split by game and not by position: with --holdout 10 games 9, 19, 29 and so on are held out
    // whole. Positions of one game are much alike, and having them on both sides would make the
    // held-out error look too good. The test holdout > 0 comes first because % 0 is undefined.
    std::vector<TuningPosition> training, heldOut;
    for (const TuningPosition& p : all)
        (holdout > 0 && p.game % holdout == holdout - 1 ? heldOut : training).push_back(p);
    std::fprintf(stderr, "%s: %zu quiet positions, %zu for the fit and %zu held out\n", command, all.size(),
                 training.size(), heldOut.size());
    if (training.empty()) {
        std::fprintf(stderr, "%s: no quiet position to fit\n", command);
        return 1;
    }

    // The fit works on this copy in double, so steps smaller than 1 are not lost and strongWeights
    // still holds the start for the final table.
    double weights[STRONG_TERMS];
    for (int term = 0; term < STRONG_TERMS; ++term) weights[term] = strongWeights.value[term];
    const Logistic start = fitLogistic(training, weights);
    // A second copy for the fit to work with; `start` is kept for the errors before it.
    Logistic logistic = start;
    // Both errors are taken before the weights change, to stand beside the final ones.
    const double startError = tuningError(training, weights, start);
    const double startHeldOut = tuningError(heldOut, weights, start);
    std::fprintf(stderr, "%s: scale %.6g, bias %.4f, error %.6f (held out %.6f)\n", command, start.scale, start.bias,
                 startError, startHeldOut);
    // The progress callback captures by reference, so the held-out error it prints is that of the
    // weights as they stand at that iteration. The held-out set is only measured here and is not
    // handed to the fit.
    fitWeights(training, logistic, settings, weights, [&](int iteration, double error) {
        std::fprintf(stderr, "%s: iteration %d of %d, error %.6f (held out %.6f), bias %.4f\n", command, iteration,
                     settings.iterations, error, tuningError(heldOut, weights, logistic), logistic.bias);
    });

    printFitted(training, heldOut, weights, logistic, startError, startHeldOut);
    return 0;
}

}  // namespace

// Here argv[0] is the subcommand's name. It is looked up in a table, so a further subcommand needs
// an entry there and a mention in the messages.
int commandTune(int argc, char** argv) {
    struct Subcommand {
        const char* name;
        int (*run)(int, char**);
    };
    static const Subcommand SUBCOMMANDS[] = {{"generate", generate}, {"fit", fit}};
    if (argc < 1) return usageError("tovik55 tune", "missing subcommand (generate or fit)");
    if (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0) {
        std::fputs(TUNE_USAGE, stdout);
        return 0;
    }
    // The name is taken off before the call, so each subcommand finds its own first argument at
    // argv[0].
    for (const Subcommand& subcommand : SUBCOMMANDS)
        if (std::strcmp(argv[0], subcommand.name) == 0) return subcommand.run(argc - 1, argv + 1);
    // Nothing matched; a leading '-' decides whether the message speaks of an option or a
    // subcommand.
    if (argv[0][0] == '-') return usageError("tovik55 tune", std::string("unknown option '") + argv[0] + "'");
    return usageError("tovik55 tune", std::string("unknown subcommand '") + argv[0] + "' (subcommands: generate, fit)");
}
