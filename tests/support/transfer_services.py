"""Local chain and exchange fakes for the C++ transfer and withdrawal tests.

    python tests/support/transfer_services.py

Starts anvil (test contracts in place, the standard accounts with 10000 ETH),
a JSON-RPC proxy in front of it whose gas estimation always passes (so a
token transfer that will revert is really sent), and fake OKX and Binance
services, all on 127.0.0.1.  Prints one JSON line describing them, then
answers one JSON command per standard-input line with one JSON line.  Ends
when its standard input closes.

Commands ({"cmd": name, ...}):
  snapshot / revert {id}        chain state
  reset                         fakes: forget requests, accept everything
  bnRefuse {addresses}          Binance refuses withdrawals to these addresses
  okxCode {code}                OKX answers withdrawals with this code
  requests {service}            recorded requests of "okx" or "binance"
  balance {address}             wei, decimal text
  tokenBalance {address}        USDC raw units, decimal text
  mint {to, amount}             USDC raw units
  nonce {address}
  txs {address}                 mined transactions sent by address:
                                [{nonce, to, value, block, status}]
"""
import json
import sys
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "worker"))

from chain import ACCOUNTS, CS, USDC, Chain  # noqa: E402
from fakes import FakeBinance, FakeOkx, RpcProxy  # noqa: E402

CURRENCIES = [
    {"ccy": "USDT", "chain": "USDT-ERC20", "minFee": "2"},
    {"ccy": "USDT", "chain": "USDT-Arbitrum One", "minFee": "0.1"},
]


class TimedOkx(FakeOkx):
    """Records when each request started and ended; withdrawals take a while,
    so runs that overlap would show."""

    def handle(self, req):
        req.start = time.time()
        if req.method == "POST":
            time.sleep(0.3)
        status, answer = super().handle(req)
        req.end = time.time()
        return status, answer


class PickyBinance(FakeBinance):
    """Refuses withdrawals to the addresses in `refused`."""

    def __init__(self):
        self.refused = set()
        super().__init__()

    def reset(self):
        super().reset()
        self.refused = set()

    def handle(self, req):
        req.start = time.time()
        raw = req.body or urlsplit(req.target).query
        address = (parse_qs(raw).get("address") or [""])[0]
        if address.lower() in self.refused:
            req.end = time.time()
            return 400, {"code": -4026, "msg": "Refused by the test"}
        status, answer = super().handle(req)
        req.end = time.time()
        return status, answer


def describe_request(r):
    return {"method": r.method, "path": r.path, "target": r.target, "body": r.body,
            "query": r.query, "form": {k: v[0] for k, v in parse_qs(r.body or "").items()} if r.method == "POST" else {},
            "start": getattr(r, "start", 0), "end": getattr(r, "end", 0)}


def main():
    chain = Chain().start()
    okx, binance = TimedOkx(), PickyBinance()
    proxy = RpcProxy(chain.url)
    proxy.overrides["eth_estimateGas"] = hex(100000)
    okx.currencies = CURRENCIES
    services = {"okx": okx, "binance": binance}
    try:
        info = chain.describe()
        info.update(proxy=proxy.url, endpoints={"okx": okx.url, "binance": binance.url},
                    okx={"key": okx.key, "passphrase": okx.passphrase, "secret": okx.secret},
                    binance={"key": binance.key, "secret": binance.secret}, usdc=USDC)
        print(json.dumps(info), flush=True)
        w3 = chain.w3
        for line in sys.stdin:
            if not line.strip():
                continue
            c = json.loads(line)
            cmd = c["cmd"]
            out = {"ok": True}
            if cmd == "snapshot":
                out["id"] = chain.snapshot()
            elif cmd == "revert":
                chain.revert(c["id"])
            elif cmd == "reset":
                for s in services.values():
                    s.reset()
                okx.currencies = CURRENCIES
            elif cmd == "bnRefuse":
                binance.refused = {a.lower() for a in c["addresses"]}
            elif cmd == "okxCode":
                okx.withdraw_code = c["code"]
            elif cmd == "requests":
                with services[c["service"]].lock:
                    out["requests"] = [describe_request(r) for r in services[c["service"]].requests]
            elif cmd == "balance":
                out["value"] = str(w3.eth.get_balance(CS(c["address"])))
            elif cmd == "tokenBalance":
                out["value"] = str(chain.token().functions.balanceOf(CS(c["address"])).call())
            elif cmd == "mint":
                chain.mint(c["to"], int(c["amount"]))
            elif cmd == "automine":  # mining paused (False) or on (True)
                chain.rpc("evm_setAutomine", bool(c["on"]))
            elif cmd == "mine":
                chain.rpc("evm_mine")
            elif cmd == "nonce":
                out["value"] = w3.eth.get_transaction_count(CS(c["address"]))
            elif cmd == "txs":
                sender = c["address"].lower()
                txs = []
                for n in range(w3.eth.block_number + 1):
                    block = w3.eth.get_block(n, full_transactions=True)
                    for tx in block.transactions:
                        if tx["from"].lower() == sender:
                            receipt = w3.eth.get_transaction_receipt(tx["hash"])
                            txs.append({"nonce": tx["nonce"], "to": tx["to"], "value": str(tx["value"]),
                                        "block": n, "status": receipt["status"]})
                out["txs"] = txs
            else:
                out = {"ok": False, "error": "unknown command " + cmd}
            print(json.dumps(out), flush=True)
    finally:
        for s in list(services.values()) + [proxy]:
            s.stop()
        chain.stop()


if __name__ == "__main__":
    sys.exit(main())
