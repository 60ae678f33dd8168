"""Start-to-first-line of the worker against a bare interpreter start.

    python bench/worker/bench_start.py [--runs 10] [--python PATH]

Measures, as the program starts a job (`<python> -u task.py method args`):
  bare      `python -c pass` until it exits
  test      `task.py test` until its first output line
  web3      `task.py sendGastoken ...` (imports web3, connects to a closed
            port on 127.0.0.1) until its first output line
  binance   `task.py bnApiwithdraw ...` (imports the Binance client, asks a
            closed port on 127.0.0.1) until its first output line
and prints median, minimum and maximum in milliseconds.
"""
import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TASK = ROOT / "worker" / "task.py"
CLOSED = "http://127.0.0.1:9"
ADDRESS = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8"


def first_line_ms(argv, channel=None):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        if channel is not None:
            proc.stdin.write(json.dumps(channel).encode())
        proc.stdin.close()
        ready, _, _ = select.select([proc.stderr], [], [], 60)
        if not ready or not proc.stderr.readline():
            raise RuntimeError("no output line from %s" % argv)
        return (time.perf_counter() - start) * 1000
    finally:
        proc.kill()
        proc.wait()
        proc.stderr.close()


def exit_ms(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True)
    return (time.perf_counter() - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    venv = os.environ.get("QOR_VENV")
    parser.add_argument("--python", default=str(Path(venv) / "bin" / "python") if venv else sys.executable)
    args = parser.parse_args()
    py = args.python
    cases = {
        "bare (python -c pass, to exit)": lambda: exit_ms([py, "-c", "pass"]),
        "task.py test, first line": lambda: first_line_ms([py, "-u", str(TASK), "test"]),
        "task.py sendGastoken (web3), first line": lambda: first_line_ms(
            [py, "-u", str(TASK), "sendGastoken", CLOSED, ADDRESS, ADDRESS, "@secret", "0.1", "0", "0"],
            {"secrets": ["0x" + "11" * 32]}),
        "task.py bnApiwithdraw (binance), first line": lambda: first_line_ms(
            [py, "-u", str(TASK), "bnApiwithdraw", "@secret", "@secret", "USDT", ADDRESS, "1", "BSC", "0"],
            {"secrets": ["key", "secret"], "endpoints": {"binance": CLOSED}}),
    }
    for fn in cases.values():  # warm the file cache
        fn()
    print("worker start-up, %d runs each, milliseconds (median / min / max):" % args.runs)
    for name, fn in cases.items():
        times = [fn() for _ in range(args.runs)]
        print("  %-45s %7.1f / %7.1f / %7.1f" % (name, statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main()
