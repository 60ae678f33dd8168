"""The real worker (the repository's worker package) with its clock sped up: every wait of the worker
goes through qorworker.clock, and here each sleep lasts at most SLEEP_CAP seconds, so that a wait of
minutes (a transfer's five minutes of receipt polls) passes in seconds in the program's tests.

Called like task.py: fast_worker.py <method> <arg> ... with the secret channel on standard input."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "worker"))

from qorworker import clock  # noqa: E402
from qorworker.entry import main  # noqa: E402

SLEEP_CAP = float(os.environ.get("QOR_TEST_SLEEP_CAP", "0.05"))
_real_sleep = time.sleep
clock.sleep = lambda seconds: _real_sleep(min(max(seconds, 0), SLEEP_CAP))

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], sys.stdin, sys.stderr))
