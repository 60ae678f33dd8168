"""QOR worker entry: python -u task.py <method> <arg> <arg> ...

The worker itself is the package qorworker next to this file (see
qorworker/entry.py for the output lines and the secret channel).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qorworker.entry import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], sys.stdin, sys.stderr))
