// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 nnue: the training data of the evaluation network, from the
// strong search's games against itself.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "nnue/network.h"
#include "nnue/record.h"
#include "notation/notation.h"
#include "paths/paths.h"
#include "platform/console.h"
#include "play/strong.h"
#include "position/hashkey.h"
#include "tune/tune.h"

namespace {

// Raised by SIGINT or SIGTERM: each job finishes the game it plays, and the
// data of the finished games is joined as usual.
volatile std::sig_atomic_t stopRequested = 0;
// The handler does nothing but set a flag, since little else may be done inside a signal handler.
// The job loops test the flag between games or records, and joinJobs tests it when a wait is
// interrupted.
void requestStop(int) { stopRequested = 1; }

const char* const NNUE_USAGE =
    "usage: tovik55 nnue data OUT [--games N] [--nodes N] [--random-plies P] [--max-plies P]\n"
    "                             [--jobs J] [--seed S] [--first-game G] [--scheduler tcp://HOST:PORT]\n"
    "                             [--evaluation network|linear] [--eval-file NET]\n"
    "       tovik55 nnue relabel IN OUT [--nodes N] [--jobs J] [--eval-file NET] [--cold]\n"
    "Run 'tovik55 nnue data --help' or 'tovik55 nnue relabel --help' for their options.\n";

// The defaults quoted here are set elsewhere, in data() and in SelfPlaySettings, so a change to
// either has to be made in both places.
const char* const DATA_USAGE =
    "usage: tovik55 nnue data OUT [--games N] [--nodes N] [--random-plies P] [--max-plies P]\n"
    "                             [--jobs J] [--seed S] [--first-game G] [--scheduler tcp://HOST:PORT]\n"
    "                             [--evaluation network|linear] [--eval-file NET]\n"
    "Plays N games (default 1000) of the strong search against itself, N nodes a\n"
    "move (default 5000), each from P random legal plies (default 6) drawn with\n"
    "seed S (default 1; game G's opening depends on S and G only), J games at\n"
    "once in as many processes (default 1), and writes every searched position\n"
    "to OUT as a 32-byte record (nnue/record.h): the position, the search's score\n"
    "and the game's result. Positions in check, positions with a mate score and\n"
    "positions a job has written before are left out. A game ends as in 'tovik55\n"
    "tune generate' (mate, fourfold repetition, or --max-plies, default 300).\n"
    "The search evaluates with the network built into the program (or the net\n"
    "file NET), or with the linear evaluation (--evaluation linear).\n"
    "--first-game G numbers the games from G (default 0), so that runs split\n"
    "over machines play different games. With --scheduler the games are played\n"
    "on that Dask cluster, in tasks of 50 games (tovik55-nnue-data --help, beside\n"
    "tovik55, tells more); each task leaves out the positions it has written\n"
    "before, as a job does here.\n"
    "A line per game on standard error shows the progress. An interrupt (SIGINT\n"
    "or SIGTERM) lets each job finish its game and writes what was played.\n"
    "Exit: 0 data written, 1 stopped early (the data so far written), 2 bad\n"
    "usage, OUT not writable or a job failed.\n";

// The game's result for the side to move of a record: 1 won, 0 drawn, -1 lost.
int resultFor(double senteResult, int side) {
    // The exact comparison with 1.0 and 0.0 leaves any other value a draw. The sign then turns to
    // the side to move: a game SENTE won (1.0) gives 1 for a record with SENTE to move and -1 for
    // one with GOTE to move.
    const int sente = senteResult == 1.0 ? 1 : senteResult == 0.0 ? -1 : 0;
    return side == SENTE ? sente : -sente;
}

// Hands the games to the cluster program beside tovik55, which runs this
// command on the workers, a task of games at a time.
int onCluster(const char* command, const std::string& out, const std::string& scheduler,
              const std::vector<std::string>& passed) {
    // OUT and the scheduler go in by hand here, while `passed` holds the remaining options as the
    // user typed them. --jobs is not among them, because it only splits the games over processes
    // of this machine. The cluster program's exit status becomes the command's.
    const std::string directory = programDirectory();
    std::vector<std::string> arguments{out, "--program", directory + "/tovik55", "--scheduler", scheduler};
    arguments.insert(arguments.end(), passed.begin(), passed.end());
    return runPythonProgram(command, "the cluster program", directory + "/tovik55-nnue-data", arguments);
}

// SIGINT and SIGTERM ask the jobs to stop after the record or game at hand
// (what was written is kept) instead of killing them.
void stopOnSignals() {
    // The flags stay zero, so SA_RESTART is not set and a signal makes a blocked waitpid return
    // with EINTR. joinJobs relies on this to notice a stop and pass it on; with restarting calls
    // it would sleep until a job ended by itself.
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A job's process: 0 in the job, its pid in the parent, or -1 (said on
// standard error) if it cannot be started.
pid_t startJob(const char* command) {
    // Flushes every stdio stream before the fork. Text still in a buffer would otherwise exist in
    // both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) std::fprintf(stderr, "%s: cannot start a job: %s\n", command, std::strerror(errno));
    return child;
}

// The file job `job` writes its records to; the parent joins them into `out`.
std::string partName(const std::string& out, long job) { return out + ".part" + std::to_string(job); }

// Waits for the jobs, passing on a stop asked of this process alone (a
// SIGTERM to the parent reaches the jobs too), then joins their files into
// `out` in job order and says so, `what` naming the records. A job exits 0
// when done and 3 when stopped early. Returns the command's status: 0 all
// done, 1 stopped early (what was written is kept), 2 a job failed.
int joinJobs(const char* command, const std::vector<pid_t>& children, const std::string& out, const char* what) {
    // `failed` and `stopped` gather over all the jobs, so one bad job does not keep the others
    // from being waited for and joined. `forwarded` makes sure the stop is sent to the jobs only
    // once.
    bool failed = false, stopped = false, forwarded = false;
    for (pid_t child : children) {
        int status = 0;
        pid_t waited;
        // Only an interrupted wait is repeated, for the same child. Any other error leaves
        // `waited` negative and counts as a failure below.
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
            // An interrupt typed at a terminal reaches the jobs directly as well. The extra
            // SIGTERM then does no harm, since it only sets the same flag again.
            if (stopRequested && !forwarded)
                for (pid_t job : children) kill(job, SIGTERM);
            forwarded = forwarded || stopRequested;
        }
        // A job ended by a signal has no exit status and counts as failed, as does any status
        // other than 0 and 3. These numbers must agree with the _exit calls at the end of the job
        // loops in data() and relabel().
        if (waited < 0 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) failed = true;
        stopped = stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 3);
    }
    // Opening truncates OUT, which so far was only probed. The parts are appended by job number
    // and not by the order in which the jobs ended, which is what keeps relabelled records in the
    // order of IN.
    std::ofstream joined(out, std::ios::binary);
    uint64_t bytes = 0;
    for (size_t job = 0; job < children.size(); ++job) {
        const std::string name = partName(out, static_cast<long>(job));
        std::ifstream part(name, std::ios::binary);
        char buffer[1 << 16];
        // The last block is usually short: read then reports failure although it delivered bytes,
        // so gcount decides whether there is something left to copy. A part of 100000 bytes comes
        // as 65536 and then 34464, and the next read delivers 0 and ends the loop.
        while (part.read(buffer, sizeof buffer) || part.gcount() > 0) {
            joined.write(buffer, part.gcount());
            bytes += static_cast<uint64_t>(part.gcount());
        }
        // The part is removed even when a job failed, so afterwards OUT is the only place that
        // holds its records.
        std::remove(name.c_str());
    }
    // Forces the buffered bytes out now, so that a full disk shows in the state of `joined` before
    // the outcome is decided.
    joined.flush();
    // Whole records only: the division rounds down if a failed job left a partial record at the
    // end of its part.
    const unsigned long long written = bytes / sizeof(PositionRecord);
    // Failure is tested before an early stop, so a run with both reports status 2.
    if (failed || !joined) {
        std::fprintf(stderr, "%s: a job failed; '%s' holds the %llu %s finished\n", command, out.c_str(), written,
                     what);
        return 2;
    }
    // The parent's own flag counts too, so a stop it received is reported even if every job ended
    // with 0.
    if (stopped || stopRequested) {
        std::fprintf(stderr, "%s: stopped early; %llu %s written to %s\n", command, written, what, out.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %llu %s written to %s\n", command, written, what, out.c_str());
    return 0;
}

// Parses the options, then either hands the run to the cluster or forks the jobs and joins their
// parts. Everything the jobs need (settings, network, hash keys, signal handlers) is set up before
// the forks, so each job starts with its own copy and shares nothing with the others while it
// plays.
int data(int argc, char** argv) {
    const char* const command = "tovik55 nnue data";
    // The order must match longOptions below: the option callback uses the code as an index into
    // that table to find the option's name.
    enum { GAMES, NODES, RANDOM_PLIES, MAX_PLIES, JOBS, SEED, FIRST_GAME, SCHEDULER, EVALUATION, EVAL_FILE };
    const std::vector<option> longOptions = {
        {"games", required_argument, nullptr, GAMES},
        {"nodes", required_argument, nullptr, NODES},
        {"random-plies", required_argument, nullptr, RANDOM_PLIES},
        {"max-plies", required_argument, nullptr, MAX_PLIES},
        {"jobs", required_argument, nullptr, JOBS},
        {"seed", required_argument, nullptr, SEED},
        {"first-game", required_argument, nullptr, FIRST_GAME},
        {"scheduler", required_argument, nullptr, SCHEDULER},
        {"evaluation", required_argument, nullptr, EVALUATION},
        {"eval-file", required_argument, nullptr, EVAL_FILE},
    };
    bool linear = false;
    // Owns the weights read by --eval-file. settings.network may point at them, so they have to
    // live until the last game is over.
    auto net = std::make_unique<NnueWeights>();
    bool netLoaded = false;
    long games = 1000, jobs = 1, seed = 1, firstGame = 0;
    std::string scheduler;
    // The options as given, for the cluster's program.
    std::vector<std::string> passed;
    SelfPlaySettings settings;
    // Set here because this command's default is its own; --random-plies replaces it.
    settings.randomPlies = 6;
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        command, DATA_USAGE, argc, argv, "", longOptions,
        [&](int code, const char* value) {
            long number = 0;
            // Each option is noted as a "--name value" pair, which works because every option of
            // this command takes a value. The scheduler is left out since onCluster passes it
            // separately, and the job count because it concerns this machine only.
            if (code != SCHEDULER && code != JOBS) {
                passed.push_back(std::string("--") + longOptions[static_cast<size_t>(code)].name);
                passed.push_back(value);
            }
            switch (code) {
            case SCHEDULER: scheduler = value; return true;
            case EVALUATION:
                if (std::strcmp(value, "network") != 0 && std::strcmp(value, "linear") != 0) {
                    usageError(command, std::string("--evaluation is network or linear, not '") + value + "'");
                    return false;
                }
                linear = std::strcmp(value, "linear") == 0;
                return true;
            case EVAL_FILE: {
                std::string error;
                // The net is read while the options are parsed, so an unreadable file ends the
                // command as bad usage before OUT is touched.
                if (!nnueLoadFile(value, *net, error)) {
                    usageError(command, "--eval-file: " + error);
                    return false;
                }
                netLoaded = true;
                return true;
            }
            case FIRST_GAME: return wholeNumber(command, "first-game", value, 0, firstGame);
            case GAMES: return wholeNumber(command, "games", value, 1, games);
            case JOBS: return wholeNumber(command, "jobs", value, 1, jobs);
            case SEED: return wholeNumber(command, "seed", value, LONG_MIN, seed);
            case NODES:
                if (!wholeNumber(command, "nodes", value, 1, number)) return false;
                settings.nodes = static_cast<uint64_t>(number);
                return true;
            case RANDOM_PLIES:
                if (!wholeNumber(command, "random-plies", value, 0, number)) return false;
                // The cap is applied while the number is still a long, so the cast to int cannot
                // overflow: 9999999999 becomes 1000. --max-plies is capped in the same way at
                // 10000.
                settings.randomPlies = static_cast<int>(std::min(number, 1000L));
                return true;
            // Only MAX_PLIES is left for this case. An option added to the enum needs a case of
            // its own above, or it would be read as --max-plies.
            default:
                if (!wholeNumber(command, "max-plies", value, 1, number)) return false;
                settings.maxPlies = static_cast<int>(std::min(number, 10000L));
                return true;
            }
        },
        operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError(command, "missing OUT");
    if (operands.size() > 1) return usageError(command, "unexpected argument '" + operands[1] + "'");
    const std::string out = operands[0];
    if (!scheduler.empty()) return onCluster(command, out, scheduler, passed);
    // A null network selects the linear evaluation. It takes precedence over a net file, so with
    // both options given the file is still read and checked but not used.
    settings.network = linear ? nullptr : netLoaded ? net.get() : &nnueBuiltIn();
    {
        // Tries OUT before any game is played, so that an unwritable path is reported at once and
        // not after hours of search. The probe empties an existing file.
        std::ofstream probe(out, std::ios::binary);
        if (!probe) {
            std::fprintf(stderr, "%s: cannot write '%s'\n", command, out.c_str());
            return 2;
        }
    }
    // A job without games would only add an empty part. Since --games is at least 1, at least one
    // job remains.
    if (jobs > games) jobs = games;
    consoleConfigure("off", false);
    initHashKeys();

    // Installed before the forks, so that each job inherits the handlers and a signal cannot kill
    // it before it has set up its own.
    stopOnSignals();
    // Each job plays every J-th game into a file of its own; the parent joins them.
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (long job = 0; job < jobs; ++job) {
        const pid_t child = startJob(command);
        if (child < 0) return 2;
        if (child > 0) {
            children.push_back(child);
            // The parent only collects pids here. The rest of the loop body runs in the job alone,
            // which leaves through _exit and never comes round to fork again.
            continue;
        }
        std::ofstream part(partName(out, job), std::ios::binary);
        // Keys of the positions this job has written, kept across its games. Each process has its
        // own set, so two jobs may both write the same position.
        std::unordered_set<uint64_t> seen;
        std::vector<PositionRecord> records;
        uint64_t written = 0;
        // With --first-game 100, --games 5 and 2 jobs, job 0 plays games 100, 102 and 104, and job
        // 1 plays 101 and 103. The stop flag is tested between games, so a game once begun is
        // finished and gets its result.
        for (long g = firstGame + job; g < firstGame + games && !stopRequested; g += jobs) {
            // The generator is seeded anew for every game from the seed and the game number, so
            // the opening does not depend on the number of jobs or on the games played before.
            // Seed 1 and game 7 give 1000010. The unsigned arithmetic makes a negative seed wrap
            // in a defined way.
            std::mt19937_64 random(static_cast<uint64_t>(seed) * 1000003u + static_cast<uint64_t>(g));
            records.clear();
            std::vector<int> sides;
            // The callback sees each searched position while the game is still running, when the
            // winner is not yet known. It therefore stores the record without a result and notes
            // the side to move in `sides`, whose entries must stay in step with `records`.
            const TuningGame game = playSelfPlayGame(settings, random, [&](const Game& at, const Result& result) {
                if (at.position.checkMask(at.side) != 0 || result.info.mate || result.best.isNull()) return;
                // Mixing in a constant for GOTE keeps apart two positions with equal board and
                // hands but a different side to move, which have different scores and are both
                // wanted.
                const uint64_t key = at.position.fullKey.value() ^ (at.side == GOTE ? 0x9E3779B97F4A7C15ull : 0);
                // insert reports false for a key already present, so the first occurrence is kept
                // with its score and the result of its game. The filter above runs first, so
                // positions left out there do not enter the set.
                if (!seen.insert(key).second) return;
                records.push_back(
                    makePositionRecord(at.position, at.side, result.info.score, result.best.capture != EMPTY));
                sides.push_back(at.side);
            });
            // The game is over and its result known, so each record now gets it from the view of
            // its own side to move.
            for (size_t i = 0; i < records.size(); ++i) setRecordResult(records[i], resultFor(game.result, sides[i]));
            part.write(reinterpret_cast<const char*>(records.data()),
                       static_cast<std::streamsize>(records.size() * sizeof(PositionRecord)));
            // Writes out each finished game at once, so that a job that dies later loses only the
            // game it was playing. It also brings a write error to light before the exit status is
            // chosen.
            part.flush();
            written += records.size();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "%s: game %ld of %ld: %s in %zu plies, %zu positions (job %ld: %llu, %.0f s)\n",
                         command, g - firstGame + 1, games,
                         game.result == 1.0   ? "1-0"
                         : game.result == 0.0 ? "0-1"
                                              : "1/2-1/2",
                         game.moves.size(), records.size(), job + 1, static_cast<unsigned long long>(written), seconds);
        }
        // _exit ends the job without running the exit handlers and destructors it inherited from
        // the parent, and does not flush streams, which is why the part was flushed above. A write
        // error gives 1, which joinJobs takes as a failure, and 3 marks an early stop.
        _exit(!part ? 1 : stopRequested ? 3 : 0);
    }
    return joinJobs(command, children, out, "positions");
}

const char* const RELABEL_USAGE =
    "usage: tovik55 nnue relabel IN OUT [--nodes N] [--jobs J] [--eval-file NET] [--cold]\n"
    "Searches the position of every record of IN (records of 'tovik55 nnue data')\n"
    "with the strong search for N nodes (default 5000) and writes the record to\n"
    "OUT with the search's score and whether its move captures; the position and\n"
    "the game's result stay as they were, and so does the order of the records.\n"
    "A record whose search finds a mate (or no move) is left out, as 'nnue data'\n"
    "leaves such positions out. The search evaluates with the network built into\n"
    "the program, or with the net file NET.\n"
    "J jobs (default 1) in as many processes each take a slice of IN in order.\n"
    "Each job keeps its table and move statistics from one record to the next,\n"
    "as a game's thinks do, so that neighbouring positions of one game share\n"
    "them; --cold clears them before every record instead.\n"
    "IN must hold whole 32-byte records of legal positions: a truncated or\n"
    "corrupt file is refused before anything is searched.\n"
    "A line on standard error per job every 10 000 records shows the progress.\n"
    "An interrupt (SIGINT or SIGTERM) lets each job finish its record, and OUT\n"
    "gets the records relabelled so far (each job's slice up to where it\n"
    "stopped).\n"
    "Exit: 0 all relabelled, 1 stopped early (the records so far written), 2 bad\n"
    "usage, IN unreadable or refused, OUT not writable or a job failed.\n";

// The position of a record as a root for the search, or an error naming
// what makes it no minishogi position.
std::string recordRoot(const PositionRecord& record, RootPosition& root) {
    RecordPosition decoded;
    std::string error = decodePositionRecord(record, decoded);
    if (!error.empty()) return error;
    // sfenIllegality takes a Sfen, so the decoded fields are copied into one just for that check.
    Sfen sfen;
    std::memcpy(sfen.board, decoded.board, sizeof(sfen.board));
    std::memcpy(sfen.hand, decoded.hand, sizeof(sfen.hand));
    sfen.side = decoded.side;
    error = sfenIllegality(sfen);
    if (!error.empty()) return error;
    std::memcpy(root.board, decoded.board, sizeof(root.board));
    std::memcpy(root.hand, decoded.hand, sizeof(root.hand));
    root.side = decoded.side;
    const Kyokumen position(decoded.side == SENTE ? 0 : 1, root.board, root.hand);
    // Such a position cannot arise in play, since the side that has just moved would have left its
    // own king in check.
    if (position.checkMask(opponent(decoded.side)) != 0) return "the side not to move is in check";
    return "";
}

// Reads and checks the whole of IN in the parent, then forks jobs that each search one slice.
// Unlike data(), it plays no games: every record is a root of its own, and only its score and
// capture flag change.
int relabel(int argc, char** argv) {
    const char* const command = "tovik55 nnue relabel";
    enum { NODES, JOBS, EVAL_FILE, COLD };
    const std::vector<option> longOptions = {
        {"nodes", required_argument, nullptr, NODES},
        {"jobs", required_argument, nullptr, JOBS},
        {"eval-file", required_argument, nullptr, EVAL_FILE},
        {"cold", no_argument, nullptr, COLD},
    };
    auto net = std::make_unique<NnueWeights>();
    bool netLoaded = false, cold = false;
    // The same defaults are quoted in RELABEL_USAGE and must change together with it.
    long nodes = 5000, jobs = 1;
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        command, RELABEL_USAGE, argc, argv, "", longOptions,
        [&](int code, const char* value) {
            switch (code) {
            case NODES: return wholeNumber(command, "nodes", value, 1, nodes);
            case JOBS: return wholeNumber(command, "jobs", value, 1, jobs);
            case COLD: cold = true; return true;
            default: {
                std::string error;
                if (!nnueLoadFile(value, *net, error)) {
                    usageError(command, "--eval-file: " + error);
                    return false;
                }
                netLoaded = true;
                return true;
            }
            }
        },
        operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.size() < 2) return usageError(command, operands.empty() ? "missing IN and OUT" : "missing OUT");
    if (operands.size() > 2) return usageError(command, "unexpected argument '" + operands[2] + "'");
    const std::string in = operands[0], out = operands[1];
    const NnueWeights* network = netLoaded ? net.get() : &nnueBuiltIn();

    std::vector<PositionRecord> records;
    {
        // Opened at the end, so that tellg gives the file's size; seekg goes back to the start
        // before reading.
        std::ifstream input(in, std::ios::binary | std::ios::ate);
        if (!input) {
            std::fprintf(stderr, "%s: cannot read '%s': %s\n", command, in.c_str(), std::strerror(errno));
            return 2;
        }
        const auto size = static_cast<uint64_t>(input.tellg());
        // A remainder means that the file was cut or is something else: 100 bytes would be 3
        // records and 4 bytes over. An empty file passes as zero records.
        if (size % sizeof(PositionRecord) != 0) {
            std::fprintf(stderr, "%s: '%s' holds %llu bytes, not whole 32-byte records (truncated?)\n", command,
                         in.c_str(), static_cast<unsigned long long>(size));
            return 2;
        }
        records.resize(size / sizeof(PositionRecord));
        input.seekg(0);
        if (!input.read(reinterpret_cast<char*>(records.data()), static_cast<std::streamsize>(size))) {
            std::fprintf(stderr, "%s: cannot read '%s'\n", command, in.c_str());
            return 2;
        }
    }
    // Writing OUT truncates it first: were it IN under another name, the data would be lost.
    struct stat inStat = {}, outStat = {};
    // Device and inode together identify a file, so links and different spellings of one path are
    // caught too. If OUT does not exist yet, its stat fails and there is nothing to compare. The
    // test has to come before the probe below, which truncates.
    if (stat(in.c_str(), &inStat) == 0 && stat(out.c_str(), &outStat) == 0 && inStat.st_dev == outStat.st_dev &&
        inStat.st_ino == outStat.st_ino)
        return usageError(command, "OUT must not be IN");
    {
        std::ofstream probe(out, std::ios::binary);
        if (!probe) {
            std::fprintf(stderr, "%s: cannot write '%s'\n", command, out.c_str());
            return 2;
        }
    }
    consoleConfigure("off", false);
    initHashKeys();
    // Every record is checked before any search, so that a bad file costs no time.
    for (size_t i = 0; i < records.size(); ++i) {
        RootPosition root;
        const std::string error = recordRoot(records[i], root);
        if (!error.empty()) {
            // Records are counted from 1 and bytes from 0, so the third record is reported as
            // record 3 at byte 64.
            std::fprintf(stderr, "%s: '%s': record %zu (byte %zu) is no position: %s\n", command, in.c_str(), i + 1,
                         i * sizeof(PositionRecord), error.c_str());
            // The probe has already created or emptied OUT, so the empty file is taken away again
            // when nothing will be written to it.
            std::remove(out.c_str());
            return 2;
        }
    }
    // No more jobs than records, but at least one: an empty IN then runs a single job with an
    // empty slice and ends normally with an empty OUT.
    if (jobs > static_cast<long>(records.size())) jobs = std::max<long>(1, static_cast<long>(records.size()));

    stopOnSignals();
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (long job = 0; job < jobs; ++job) {
        const pid_t child = startJob(command);
        if (child < 0) return 2;
        if (child > 0) {
            children.push_back(child);
            continue;
        }
        // Job j takes the j-th of J equal slices, in order.
        const size_t first = records.size() * static_cast<size_t>(job) / static_cast<size_t>(jobs);
        // The end of one slice is computed exactly as the start of the next, so the slices neither
        // overlap nor leave gaps even when the division is uneven. Ten records over 3 jobs give 0
        // to 3, 3 to 6 and 6 to 10, the end not included.
        const size_t last = records.size() * static_cast<size_t>(job + 1) / static_cast<size_t>(jobs);
        std::ofstream part(partName(out, job), std::ios::binary);
        // One thinker serves the whole slice, which is what carries its table and statistics from
        // record to record.
        StrongThinker thinker;
        thinker.setHashMiB(4);  // as the self-play games that made the records
        // The work is spread over processes, so each job searches with a single thread.
        thinker.setThreads(1);
        thinker.setNetwork(network);
        // A signal that is not raised: a search once begun runs to its limit, and a stop takes
        // effect only in the condition of the loop below. A score from a search cut short would
        // otherwise end up in the data.
        const StopSignal never;
        Limits limits;
        limits.maxNodes = static_cast<uint64_t>(nodes);
        // The score has to come from a search of N nodes, so a move from the opening book would be
        // of no use here.
        limits.book = false;
        std::vector<PositionRecord> batch;
        uint64_t dropped = 0;
        auto report = [&](size_t done) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "%s: job %ld: %zu of %zu records, %llu left out (%.0f/s, %.0f s)\n", command, job + 1,
                         done, last - first, static_cast<unsigned long long>(dropped),
                         seconds > 0 ? static_cast<double>(done) / seconds : 0.0, seconds);
        };
        size_t i = first;
        for (; i < last && !stopRequested; ++i) {
            RootPosition root;
            // The returned error is ignored because the parent ran the same check on every record
            // before the fork.
            recordRoot(records[i], root);
            Game game;
            int badMove = -1;
            // The game starts at the record's position with no moves played, so `badMove` has
            // nothing to report.
            buildGame(&root, {}, game, badMove);
            if (cold) thinker.clear();
            const Result result = thinker.think(game, limits, never, nullptr);
            if (result.info.mate || result.best.isNull()) {
                ++dropped;
            } else {
                // Starts from a copy of the old record, so that the position and the game's result
                // carry over unchanged.
                PositionRecord relabelled = records[i];
                setRecordScore(relabelled, result.info.score, result.best.capture != EMPTY);
                batch.push_back(relabelled);
            }
            // Counts the records searched, including those left out. In a slice starting at 25000
            // the first report comes after i = 34999. Writing the batch here bounds the memory it
            // takes and limits what a failed job loses.
            if ((i + 1 - first) % 10000 == 0) {
                part.write(reinterpret_cast<const char*>(batch.data()),
                           static_cast<std::streamsize>(batch.size() * sizeof(PositionRecord)));
                part.flush();
                batch.clear();
                report(i + 1 - first);
            }
        }
        // Writes what has gathered since the last full 10000, also after a stop.
        part.write(reinterpret_cast<const char*>(batch.data()),
                   static_cast<std::streamsize>(batch.size() * sizeof(PositionRecord)));
        part.flush();
        report(i - first);
        // Here the position in the slice decides and not the stop flag, so a signal that arrives
        // during the last record still counts as done.
        _exit(!part ? 1 : i < last ? 3 : 0);
    }
    // The jobs work on their own copies since the fork, so the parent gives up its memory before
    // the long wait.
    records.clear();
    records.shrink_to_fit();
    return joinJobs(command, children, out, "records");
}

}  // namespace

// argv[0] is the subcommand's name here and not the program's. Each subcommand gets the arguments
// after it, and its return value becomes the exit status.
int commandNnue(int argc, char** argv) {
    if (argc < 1) return usageError("tovik55 nnue", "missing subcommand (data, relabel)");
    if (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0) {
        std::fputs(NNUE_USAGE, stdout);
        return 0;
    }
    if (std::strcmp(argv[0], "data") == 0) return data(argc - 1, argv + 1);
    if (std::strcmp(argv[0], "relabel") == 0) return relabel(argc - 1, argv + 1);
    // Anything else that starts with a dash is reported as an option, so that a mistyped flag is
    // not called a subcommand.
    if (argv[0][0] == '-') return usageError("tovik55 nnue", std::string("unknown option '") + argv[0] + "'");
    return usageError("tovik55 nnue", std::string("unknown subcommand '") + argv[0] + "' (subcommands: data, relabel)");
}
