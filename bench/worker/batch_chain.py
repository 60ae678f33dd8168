"""The chain and the clocked node for the batch benchmark.

Starts anvil on 127.0.0.1 with base fee 0 and N funded wallets of its own,
the worker tests' contract call target (doThing(address,uint256)) with a fake
explorer serving its ABI, and a small JSON-RPC node that notes (monotonic
clock) when each path was first asked and keeps every job waiting for a lower
gas price.  Prints one JSON line {"rpc", "clocked", "accounts": [[address,
key], ...], "to", "target", "explorer"} and runs until its standard input
closes.
"""
import hashlib
import json
import os
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "worker"))

import requests  # noqa: E402
from eth_account import Account  # noqa: E402

from chain import TARGET, compile_contracts, find_anvil, free_port  # noqa: E402
from fakes import FakeExplorer  # noqa: E402


class Clocked(BaseHTTPRequestHandler):
    first = {}
    lock = threading.Lock()
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def _answer(self, obj):
        body = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with self.lock:
            self._answer(dict(self.first))

    def do_POST(self):
        at = time.monotonic()
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
        with self.lock:
            self.first.setdefault(self.path, at)
        # every fee far above any cap (a base fee too, as on a chain with EIP-1559): the job waits
        block = {"number": "0x1", "hash": "0x" + "11" * 32, "parentHash": "0x" + "00" * 32, "timestamp": "0x1",
                 "gasLimit": "0x1c9c380", "gasUsed": "0x0", "baseFeePerGas": hex(10 ** 13), "transactions": [],
                 "miner": "0x" + "00" * 20, "extraData": "0x", "difficulty": "0x0", "logsBloom": "0x" + "00" * 256}
        results = {"eth_gasPrice": hex(10 ** 13), "eth_getBalance": hex(10 ** 20), "eth_chainId": "0x1",
                   "eth_blockNumber": "0x1", "eth_getBlockByNumber": block, "eth_maxPriorityFeePerGas": hex(10 ** 9)}
        calls = body if isinstance(body, list) else [body]
        out = [{"jsonrpc": "2.0", "id": c.get("id"), "result": results.get(c.get("method"), "0x0")} for c in calls]
        self._answer(out if isinstance(body, list) else out[0])


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    port = free_port()
    url = "http://127.0.0.1:%d" % port
    anvil = subprocess.Popen([find_anvil(), "--host", "127.0.0.1", "--port", str(port), "--silent",
                              "--base-fee", "0", "--accounts", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 30
        while True:
            try:
                requests.post(url, json={"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []},
                              timeout=1).raise_for_status()
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        accounts = []
        for i in range(count):
            key = "0x" + hashlib.sha256(b"qor-bench-%d" % i).hexdigest()
            address = Account.from_key(key).address
            requests.post(url, json={"jsonrpc": "2.0", "id": 1, "method": "anvil_setBalance",
                                     "params": [address, hex(10 ** 21)]}, timeout=10).raise_for_status()
            accounts.append([address, key])
        target = compile_contracts()["Target"]
        requests.post(url, json={"jsonrpc": "2.0", "id": 1, "method": "anvil_setCode",
                                 "params": [TARGET, target["deployedBytecode"]]}, timeout=10).raise_for_status()
        explorer = FakeExplorer({TARGET.lower(): target["abi"]})
        server = ThreadingHTTPServer(("127.0.0.1", 0), Clocked)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(json.dumps({"rpc": url, "clocked": "http://127.0.0.1:%d" % server.server_address[1],
                          "accounts": accounts, "to": "0x000000000000000000000000000000000000dEaD",
                          "target": TARGET, "explorer": explorer.url + "/api"}), flush=True)
        sys.stdin.read()
    finally:
        anvil.terminate()
        anvil.wait(10)


if __name__ == "__main__":
    main()
