"""Fake outside services on 127.0.0.1 for the worker tests: an Etherscan-like
explorer, OKX v5, Binance, Layerswap (identity and API), the Adspower local
API, and a JSON-RPC proxy in front of anvil."""
import base64
import hashlib
import hmac
import json
import re
import threading
from collections import deque
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import requests


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target            # the request target exactly as sent
        self.path = urlsplit(target).path
        self.query = {k: v[0] for k, v in parse_qs(urlsplit(target).query, keep_blank_values=True).items()}
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)

    def form(self):
        return {k: v[0] for k, v in parse_qs(self.body, keep_blank_values=True).items()}


class FakeService:
    """An HTTP server in a thread; subclasses answer with handle()."""

    def __init__(self, port=0):
        self.requests = []
        self.lock = threading.Lock()
        service = self

        class Handler(BaseHTTPRequestHandler):
            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8") if length else ""
                target = self.requestline.split(" ")[1]
                req = Request(self.command, target, dict(self.headers), body)
                with service.lock:
                    service.requests.append(req)
                status, answer = service.handle(req)
                if status is None:
                    self.close_connection = True
                    return  # the connection closes without an answer
                data = answer if isinstance(answer, (bytes, str)) else json.dumps(answer)
                data = data.encode("utf-8") if isinstance(data, str) else data
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = _serve

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def reset(self):
        with self.lock:
            self.requests.clear()

    def handle(self, req):
        return 404, {"error": "not found"}


class FakeExplorer(FakeService):
    """Etherscan-family getabi.  `abis` maps lower-case addresses to ABIs;
    `script` holds answers served (once each) before the real ones; `broken`, when set, is the
    HTTP status of every answer (an explorer that fails for ever)."""

    def __init__(self, abis, port=0):
        self.abis = abis
        self.script = deque()
        self.broken = None
        super().__init__(port)

    def reset(self):
        super().reset()
        self.script.clear()
        self.broken = None

    def handle(self, req):
        q = req.query
        if self.broken:
            return self.broken, "<html><h1>%d Internal Server Error</h1></html>" % self.broken
        if not req.path.endswith("/api") or q.get("module") != "contract" or q.get("action") != "getabi":
            return 404, {"status": "0", "message": "NOTOK", "result": "bad request"}
        if self.script:
            answer = self.script.popleft()
            return 200, answer
        abi = self.abis.get(q.get("address", "").lower())
        if abi is None:
            return 200, {"status": "0", "message": "NOTOK", "result": "Contract source code not verified"}
        return 200, {"status": "1", "message": "OK", "result": json.dumps(abi)}


OKX_TS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
OKX_BODY_KEYS = ["amt", "fee", "dest", "ccy", "chain", "toAddr"]


class FakeOkx(FakeService):
    def __init__(self, key="okx-key-123", passphrase="okx-pass-456", secret="okx-secret-789"):
        self.key, self.passphrase, self.secret = key, passphrase, secret
        self.currencies = []
        self.withdraw_code = "0"
        self.problems = []
        super().__init__()

    def reset(self):
        super().reset()
        self.problems = []
        self.withdraw_code = "0"

    def _check(self, req):
        h = req.headers
        ts = h.get("OK-ACCESS-TIMESTAMP", "")
        expected = base64.b64encode(hmac.new(self.secret.encode(), (ts + req.method + req.target + req.body).encode(),
                                             hashlib.sha256).digest()).decode()
        checks = {
            "key": h.get("OK-ACCESS-KEY") == self.key,
            "passphrase": h.get("OK-ACCESS-PASSPHRASE") == self.passphrase,
            "timestamp": bool(OKX_TS.match(ts)),
            "sign": h.get("OK-ACCESS-SIGN") == expected,
            "accept": h.get("Accept") == "application/json",
            "content-type": h.get("Content-Type") == "application/json",
        }
        bad = [k for k, ok in checks.items() if not ok]
        self.problems.extend(bad)
        return not bad

    def handle(self, req):
        if not self._check(req):
            return 401, {"code": "50113", "msg": "Invalid Sign", "data": []}
        if req.method == "GET" and req.path == "/api/v5/asset/currencies":
            return 200, {"code": "0", "msg": "", "data": [c for c in self.currencies if c["ccy"] == req.query.get("ccy")]}
        if req.method == "POST" and req.path == "/api/v5/asset/withdrawal":
            if list(json.loads(req.body).keys()) != OKX_BODY_KEYS:
                self.problems.append("body keys")
                return 400, {"code": "50000", "msg": "body"}
            if self.withdraw_code != "0":
                return 200, {"code": self.withdraw_code, "msg": "Insufficient balance", "data": []}
            return 200, {"code": "0", "msg": "", "data": [{"wdId": "67485", "amt": req.json()["amt"]}]}
        return 404, {"code": "404", "msg": "not found"}


class FakeBinance(FakeService):
    def __init__(self, key="bn-key-123", secret="bn-secret-456"):
        self.key, self.secret = key, secret
        self.refuse = None
        self.problems = []
        super().__init__()

    def reset(self):
        super().reset()
        self.refuse = None
        self.problems = []

    def handle(self, req):
        if req.path != "/sapi/v1/capital/withdraw/apply" or req.method != "POST":
            return 404, {"code": -1, "msg": "not found"}
        raw = req.body or urlsplit(req.target).query
        unsigned, _, signature = raw.rpartition("&signature=")
        expected = hmac.new(self.secret.encode(), unsigned.encode(), hashlib.sha256).hexdigest()
        if req.headers.get("X-MBX-APIKEY") != self.key or signature != expected:
            self.problems.append("signature")
            return 401, {"code": -1022, "msg": "Signature for this request is not valid."}
        if self.refuse:
            return 400, {"code": -4026, "msg": self.refuse}
        return 200, {"id": "7213fea8e94b4a5593d507237e5a555b"}


class FakeLayerswap(FakeService):
    """Identity service and bridge API on one port (their paths differ)."""

    def __init__(self):
        super().__init__()
        self.reset()

    def reset(self):
        super().reset()
        self.deposit_address = "0x00000000000000000000000000000000000DE905"
        self.statuses = deque()
        self.failures = {"token": 0, "swap": 0, "deposit": 0}
        self.swap_id = "d7f1c3e0-swap"

    def _fail(self, step):
        if self.failures[step] > 0:
            self.failures[step] -= 1
            return True
        return False

    def handle(self, req):
        if req.method == "POST" and req.target == "/connect/token":
            if self._fail("token"):
                return 500, "oops"
            form = req.form()
            if form != {"client_id": "layerswap_bridge_ui", "grant_type": "credentialless"}:
                return 400, {"error": "invalid_client"}
            return 200, {"access_token": "ls-token", "expires_in": 3600}
        if req.headers.get("authorization") != "Bearer ls-token":
            return 401, {"error": "unauthorized"}
        if req.method == "POST" and req.target == "//api/swaps":
            if self._fail("swap"):
                return 500, {"error": "busy"}
            return 200, {"data": {"swap_id": self.swap_id}}
        if req.method == "GET" and req.target.startswith("//api/deposit_addresses/"):
            if self._fail("deposit"):
                return 200, {"data": None}
            return 200, {"data": {"address": self.deposit_address}}
        if req.method == "GET" and req.target == "//api/swaps/" + self.swap_id:
            status = self.statuses.popleft() if self.statuses else "user_transfer_pending"
            if status is None:
                return 500, "down"
            return 200, {"data": {"status": status}}
        return 404, {"error": "not found"}


class FakeAds(FakeService):
    def __init__(self):
        self.answers = deque()
        super().__init__()

    def handle(self, req):
        if req.path == "/api/v1/browser/start":
            if self.answers:
                return 200, self.answers.popleft()
            return 200, {"code": 0, "msg": "success",
                         "data": {"webdriver": "/opt/chromedriver", "ws": {"selenium": "127.0.0.1:9222"}}}
        return 200, {"code": 0, "msg": "success"}


class RpcProxy(FakeService):
    """Forwards JSON-RPC to anvil; `overrides` maps a method to a fixed result
    (used to let a transaction that will revert past gas estimation), or to a
    function that gives the result of each call.  `faults` maps a method to the
    faults of its next calls, one per call, in order: LOSE (the request never
    reaches anvil, the connection closes unanswered), DROP (forwarded to
    anvil, then the connection closes unanswered), BAD_GATEWAY (forwarded, then
    answered 502), NULL (not forwarded, answered with a null result: "not
    found"); `calls` counts the calls of each method."""

    LOSE, DROP, BAD_GATEWAY, NULL = "lose", "drop", "502", "null"

    def __init__(self, upstream):
        self.upstream = upstream
        self.overrides = {}
        self.faults = {}
        self.calls = {}
        self.session = requests.Session()
        super().__init__()

    def reset(self):
        super().reset()
        self.faults.clear()
        self.calls.clear()

    def handle(self, req):
        call = json.loads(req.body)
        method = call.get("method") if isinstance(call, dict) else None
        with self.lock:
            self.calls[method] = self.calls.get(method, 0) + 1
            pending = self.faults.get(method)
            fault = pending.pop(0) if pending else None
        if method in self.overrides:
            result = self.overrides[method]
            return 200, {"jsonrpc": "2.0", "id": call.get("id"), "result": result() if callable(result) else result}
        if fault == self.LOSE:
            return None, None
        if fault == self.NULL:
            return 200, {"jsonrpc": "2.0", "id": call.get("id"), "result": None}
        answer = self.session.post(self.upstream, data=req.body, headers={"Content-Type": "application/json"})
        if fault == self.DROP:
            return None, None
        if fault == self.BAD_GATEWAY:
            return 502, "<html>502 Bad Gateway</html>"
        return answer.status_code, answer.content
