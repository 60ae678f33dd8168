"""The chain client's connections: a request that fails on a kept-alive connection the server had
closed is sent once more on a new connection when it only reads, never when it sends."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
import requests


class ClosingNode:
    """A JSON-RPC node on 127.0.0.1 that keeps connections alive and answers `answered(n, i)`
    requests: n counts every request it got, i the requests on the connection so far.  A request it
    does not answer is read and its connection closed: what a client sees when the server closed
    a kept-alive connection while the request was on its way."""

    def __init__(self, answered):
        self.seen = []   # (method, index on its connection, answered)
        lock = threading.Lock()
        node = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                self.on_connection = 0

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with lock:
                    n = len(node.seen)
                    ok = answered(n, self.on_connection)
                    node.seen.append((json.loads(body)["method"], self.on_connection, ok))
                self.on_connection += 1
                if not ok:
                    self.close_connection = True
                    return
                data = json.dumps({"jsonrpc": "2.0", "id": json.loads(body)["id"], "result": "0x1"}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def call(session, url, method):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": []})
    return session.post(url, data=body, headers={"Content-Type": "application/json"}, timeout=10).json()["result"]


# answered(n, i): which requests the node answers
def FIRST_ON_EACH_CONNECTION(n, i):
    return i == 0


def ONLY_THE_FIRST(n, i):
    return n == 0


@pytest.mark.parametrize("answered, method, ends, seen", [
    # a read lost on the kept-alive connection goes again, on a new one
    (FIRST_ON_EACH_CONNECTION, "eth_getTransactionReceipt", "0x1",
     [("eth_blockNumber", 0, True), ("eth_getTransactionReceipt", 1, False), ("eth_getTransactionReceipt", 0, True)]),
    # once only: lost again on the new connection, it fails
    (ONLY_THE_FIRST, "eth_call", requests.exceptions.ConnectionError,
     [("eth_blockNumber", 0, True), ("eth_call", 1, False), ("eth_call", 0, False)]),
    # a send is never sent again here (send_signed decides by the transaction's hash)
    (FIRST_ON_EACH_CONNECTION, "eth_sendRawTransaction", requests.exceptions.ConnectionError,
     [("eth_blockNumber", 0, True), ("eth_sendRawTransaction", 1, False)]),
])
def test_a_request_lost_on_a_closed_kept_alive_connection(task, answered, method, ends, seen):
    node = ClosingNode(answered)
    try:
        session = task.net.rpc_session()
        assert call(session, node.url, "eth_blockNumber") == "0x1"
        if isinstance(ends, str):
            assert call(session, node.url, method) == ends
        else:
            with pytest.raises(ends):
                call(session, node.url, method)
        assert node.seen == seen
    finally:
        node.stop()


def test_a_request_lost_on_a_new_connection_is_not_sent_again(task):
    node = ClosingNode(lambda n, i: False)
    try:
        with pytest.raises(requests.exceptions.ConnectionError):
            call(task.net.rpc_session(), node.url, "eth_blockNumber")
        assert node.seen == [("eth_blockNumber", 0, False)]
    finally:
        node.stop()
