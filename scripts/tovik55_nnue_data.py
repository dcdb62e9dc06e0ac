# SPDX-License-Identifier: GPL-3.0-or-later
"""Self-play records for the evaluation network on a Dask cluster.

`tovik55 nnue data OUT --scheduler tcp://HOST:PORT ...` runs this: the games
are cut into tasks of --chunk games (game numbers first-game .. first-game +
games - 1, so a task plays exactly the games a local run would), each task
runs `tovik55 nnue data` for its games on a worker (the program at the same
path there) and sends the records back, and they are appended to OUT as the
tasks finish. A task whose worker dies is run again on another (twice at
most); an interrupt stops the run and keeps the tasks finished.

Exit: 0 all games written, 1 stopped early or tasks lost (OUT holds the
rest), 2 bad usage or no scheduler at the address.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from tovik55_match import SetupError, dask_client, run_key


def play_chunk(program, first, games, options):
    """On a worker: the records of games first .. first + games - 1."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "chunk.bin")
        command = [program, "nnue", "data", out, "--first-game", str(first), "--games", str(games)] + options
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise RuntimeError("%s: exit %d: %s" % (" ".join(command), result.returncode,
                                                    result.stderr.decode(errors="replace")[-300:]))
        with open(out, "rb") as data:
            return {"first": first, "games": games, "records": data.read()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--program", required=True, help="the tovik55 program, at this path on every worker")
    parser.add_argument("--scheduler", required=True, metavar="tcp://HOST:PORT")
    parser.add_argument("--games", type=int, default=1000)
    parser.add_argument("--first-game", type=int, default=0)
    parser.add_argument("--chunk", type=int, default=50, help="games a task plays (default 50)")
    for name in ("--nodes", "--random-plies", "--max-plies", "--seed", "--evaluation", "--eval-file"):
        parser.add_argument(name)
    args = parser.parse_args()
    options = []
    for name in ("nodes", "random_plies", "max_plies", "seed", "evaluation", "eval_file"):
        value = getattr(args, name)
        if value is not None:
            options += ["--" + name.replace("_", "-"), value]
    try:
        out = open(args.out, "wb")
    except OSError as error:
        print("tovik55 nnue data: cannot write '%s': %s" % (args.out, error.strerror), file=sys.stderr)
        return 2
    try:
        client = dask_client(args.scheduler)
    except SetupError as error:
        print("tovik55 nnue data: %s" % error, file=sys.stderr)
        return 2
    from distributed import as_completed

    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    key = run_key("nnue-data", int(args.seed or 1))
    chunks = [(first, min(args.chunk, args.first_game + args.games - first))
              for first in range(args.first_game, args.first_game + args.games, args.chunk)]
    futures = [client.submit(play_chunk, args.program, first, games, options, key="%s-%d" % (key, first),
                             pure=False, retries=2) for first, games in chunks]
    start = time.time()
    played = positions = 0
    lost = []
    try:
        for future in as_completed(futures):
            if stop.is_set():
                break
            if future.status != "finished":
                lost.append(future.key)
                continue
            try:
                chunk = future.result()
            except Exception as error:  # noqa: BLE001 -- the task or its worker failed on every try
                lost.append("%s (%s)" % (future.key, error))
                continue
            out.write(chunk["records"])
            out.flush()
            played += chunk["games"]
            positions += len(chunk["records"]) // 32
            print("tovik55 nnue data: games %d..%d done, %d of %d games, %d positions (%.0f s)" % (
                chunk["first"] + 1, chunk["first"] + chunk["games"], played, args.games, positions,
                time.time() - start), file=sys.stderr, flush=True)
    finally:
        for future in futures:
            future.cancel()
        client.close()
        out.close()
    if lost:
        print("tovik55 nnue data: %d task(s) lost, first %s; '%s' holds %d positions" % (
            len(lost), lost[0], args.out, positions), file=sys.stderr)
        return 1
    if stop.is_set() or played < args.games:
        print("tovik55 nnue data: stopped early; %d positions written to %s" % (positions, args.out), file=sys.stderr)
        return 1
    print("tovik55 nnue data: %d positions written to %s" % (positions, args.out), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
