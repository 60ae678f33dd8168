"""The reference for the batch benchmark: the same worker methods run in one
Python process by 10 threads, each job with its own run context.

    python bench/worker/threads_reference.py [transfer|call] < chain.json   (batch_chain.py's line)

transfer: one gas-token transfer per wallet (what a wallet-page batch runs);
call: one contract call per wallet (what an "EVM链合约交互" task row runs),
with the explorer of batch_chain.py.

Prints "reference: <jobs> jobs in <s> s, <ok> done, <w> waited a receipt poll,
cpu <s> s".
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

# What the program passes for the benchmark's task rows (see bench_batch.cpp).
CALL_FUNCTION = "doThing"


def call_data(info):
    return "address,%s;uint256,60" % info["to"]


def job(kind, info, sender, key):
    out = io.StringIO()
    channel = {"secrets": [key], "endpoints": {"explorer/ETH": info["explorer"]}}
    if kind == "call":
        argv = ["evmContractinteract", info["rpc"], "ETH", info["target"], sender, "@secret", CALL_FUNCTION, "0", "0",
                "0", call_data(info)]
        marker = "完成tx"
    else:
        argv = ["sendGastoken", info["rpc"], sender, info["to"], "@secret", "0.001", "0", "0"]
        marker = "完成转账"
    entry.main(argv, json.dumps(channel), out)
    text = out.getvalue()
    return marker in text, "not found" in text


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "transfer"
    info = json.loads(sys.stdin.readline())
    from qorworker import host
    host.warm()  # the imports are not part of the batch, as in the warm host
    start = time.monotonic()
    cpu = time.process_time()
    with ThreadPoolExecutor(10) as pool:
        done = list(pool.map(lambda a: job(kind, info, a[0], a[1]), info["accounts"]))
    wall = time.monotonic() - start
    print("reference: %d jobs in %.3f s, %d done, %d waited a receipt poll, cpu %.2f s" % (
        len(done), wall, sum(d for d, _ in done), sum(w for _, w in done), time.process_time() - cpu), flush=True)


if __name__ == "__main__":
    main()
