"""The worker host with the stand-in worker as its job: the real host (forking, descriptors, report
channel as descriptor 3), each child running task_job.py instead of the worker's methods."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "worker"))
sys.path.insert(0, HERE)

import qorworker.entry  # noqa: E402
from qorworker.host import main  # noqa: E402


def stand_in(argv, stdin, stream, report=None):
    sys.argv = [os.path.join(HERE, "task_job.py")] + list(argv)
    import task_job  # in the child, on its own descriptors
    task_job.err = sys.stderr
    task_job.main()
    return 0


qorworker.entry.main = stand_in

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
