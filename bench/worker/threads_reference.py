"""The reference for the batch benchmark: the same worker methods run in one
Python process by 10 threads, each job with its own run context.

    python bench/worker/threads_reference.py < chain.json   (batch_chain.py's line)

Prints "reference: <jobs> jobs in <s> s, <ok> done" and the process CPU time.
"""
import io
import json
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "worker"))

from qorworker import entry  # noqa: E402


def job(rpc, sender, key, to):
    out = io.StringIO()
    entry.main(["sendGastoken", rpc, sender, to, "@secret", "0.001", "0", "0"],
               json.dumps({"secrets": [key], "endpoints": {}}), out)
    text = out.getvalue()
    return "完成转账" in text, "not found" in text


def main():
    info = json.loads(sys.stdin.readline())
    import web3  # noqa: F401  (the imports are not part of the batch, as in the warm host)
    start = time.monotonic()
    cpu = time.process_time()
    with ThreadPoolExecutor(10) as pool:
        done = list(pool.map(lambda a: job(info["rpc"], a[0], a[1], info["to"]), info["accounts"]))
    wall = time.monotonic() - start
    print("reference: %d jobs in %.3f s, %d done, %d waited a receipt poll, cpu %.2f s" % (
        len(done), wall, sum(d for d, _ in done), sum(w for _, w in done), time.process_time() - cpu), flush=True)


if __name__ == "__main__":
    main()
