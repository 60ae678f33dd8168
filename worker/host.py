"""QOR worker host entry: python host.py <control fd> (see qorworker/host.py)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qorworker.host import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
