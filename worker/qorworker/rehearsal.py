"""A rehearsal of the common job path, run by the worker host before it forks
any job.

The host runs a few whole jobs (a gas-token transfer, a token transfer, a
contract call) through the ordinary frame against a small node of canned
answers on a loopback port of its own, then shuts that node down.  Afterwards
the code on that path is specialised, and everything built lazily on the
first request of a process (the HTTP machinery, request and result
formatters, ABI codecs, the signing code) already exists in the host.  A
forked job then neither builds those again nor writes the pages of the code
objects while the interpreter specialises them: it copies fewer of the host's
pages and spends less CPU.

Nothing of a rehearsal reaches the program: its lines go to a buffer, its key
is a throw-away constant and its node answers only on 127.0.0.1.
"""
import io
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A throw-away key and addresses: the node below accepts anything.
_KEY = "0x" + "11" * 32
_SENDER = "0x19E7E376E7C213B7E7e7e46cc70A5dD086DAff2A"  # the address of _KEY
_RECIPIENT = "0x" + "22" * 20
_TOKEN = "0x" + "33" * 20
_HASH = "0x" + "ab" * 32

_RECEIPT = {
    "blockHash": "0x" + "01" * 32, "blockNumber": "0x1", "contractAddress": None, "cumulativeGasUsed": "0x5208",
    "effectiveGasPrice": "0x3b9aca00", "from": _SENDER, "gasUsed": "0x5208", "logs": [],
    "logsBloom": "0x" + "00" * 256, "status": "0x1", "to": _RECIPIENT, "transactionHash": _HASH,
    "transactionIndex": "0x0", "type": "0x2",
}
_BLOCK = {
    "number": "0x1", "hash": "0x" + "01" * 32, "parentHash": "0x" + "00" * 32, "timestamp": "0x1",
    "gasLimit": "0x1c9c380", "gasUsed": "0x0", "baseFeePerGas": "0x3b9aca00", "transactions": [],
    "miner": "0x" + "00" * 20, "extraData": "0x", "difficulty": "0x0", "logsBloom": "0x" + "00" * 256,
}
_ANSWERS = {
    "eth_chainId": "0x1",
    "eth_gasPrice": "0x3b9aca00",
    "eth_maxPriorityFeePerGas": "0x3b9aca00",
    "eth_getBlockByNumber": _BLOCK,
    "eth_getBalance": hex(10 ** 18),
    "eth_getTransactionCount": "0x0",
    "eth_estimateGas": "0x5208",
    "eth_call": "0x" + "00" * 31 + "12",  # balanceOf and decimals alike: 18
    "eth_sendRawTransaction": _HASH,
    "eth_getTransactionReceipt": _RECEIPT,
    "eth_blockNumber": "0x1",
}

# Jobs of the rehearsal, each run ROUNDS times: enough for the interpreter to
# specialise the code of the path.
ROUNDS = 3


def _jobs(url):
    return [
        ["sendGastoken", url, _SENDER, _RECIPIENT, _KEY, "0.001", "0", "0"],
        ["sendToken", url, _TOKEN, _SENDER, _RECIPIENT, _KEY, "0.001", "0", "0"],
    ]


class _CannedNode(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 0.25  # a connection a client left open ends its handler soon
    disable_nagle_algorithm = True  # headers and body leave at once, not after the client's delayed ACK

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
        calls = body if isinstance(body, list) else [body]
        answers = [{"jsonrpc": "2.0", "id": c.get("id"), "result": _ANSWERS.get(c.get("method"), "0x0")}
                   for c in calls]
        data = json.dumps(answers if isinstance(body, list) else answers[0]).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class _Node(ThreadingHTTPServer):
    daemon_threads = False
    block_on_close = True  # server_close() waits for every connection's handler


def rehearse(rounds=ROUNDS):
    """Runs the rehearsal jobs; returns the number of them that ended with a
    success line.  When the node can be set up no job's failure stops it:
    a rehearsal only prepares, it proves nothing."""
    import gc

    from .entry import main

    node = _Node(("127.0.0.1", 0), _CannedNode)
    serving = threading.Thread(target=node.serve_forever, name="rehearsal-node", daemon=True)
    serving.start()
    url = "http://127.0.0.1:%d" % node.server_address[1]
    succeeded = 0
    try:
        for _ in range(rounds):
            for argv in _jobs(url):
                out = io.StringIO()
                try:
                    main(argv, "", out)
                except Exception:
                    continue
                lines = out.getvalue().splitlines()
                succeeded += any(line.startswith(("完成转账", "完成tx")) for line in lines)
    finally:
        gc.collect()  # the jobs' clients and their connections go now
        node.shutdown()
        node.server_close()
        serving.join()
    return succeeded
