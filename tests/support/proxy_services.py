"""Local chain, recording proxies and an IP-echo fake for the C++ per-wallet proxy tests.

    python tests/support/proxy_services.py

Starts anvil (the standard accounts with 10000 ETH), a relay in front of it
("rpc": what the program is given as the chain's RPC URL), HTTP and SOCKS5
proxies that record every connection (tests/worker/proxies.py), a port where
no proxy listens, and an IP-echo service that answers
{"ip": <exit>} where <exit> names the proxy the request came through
("10.0.0.<n>" for proxies[n-1], "direct" when it came from none of them; it
knows by the port the request came from).
All on 127.0.0.1.  Prints one JSON line describing them, then answers one
JSON command per standard-input line with one JSON line; ends when its
standard input closes.

Commands ({"cmd": name, ...}):
  reset                   forget every recorded connection
  connections             {"proxies": [[record, ...] per proxy], "rpcPeers": [port, ...],
                           "echoPeers": [...], "upstreamPorts": [[port, ...] per proxy]}
  balance {address}       wei, decimal text
  snapshot / revert {id}  chain state
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "worker"))

from chain import CS, Chain  # noqa: E402
from proxies import Front, HttpProxy, Socks5Proxy, _Server, dead_port  # noqa: E402


class Echo(_Server):
    """An IP-echo service: answers {"ip": exit_of(peer port)} and closes (one request per connection)."""

    def __init__(self, exit_of):
        self.exit_of = exit_of
        super().__init__()
        self.url = "http://127.0.0.1:%d/ip" % self.port

    def serve(self, sock, record):
        f = sock.makefile("rb")
        while True:
            line = f.readline(65536)
            record.sent += line
            if line in (b"\r\n", b"\n", b""):
                break
        body = json.dumps({"ip": self.exit_of(int(record.client.rsplit(":", 1)[1]))}).encode()
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                     b"Connection: close\r\n\r\n" % len(body) + body)


def main():
    chain = Chain(place=False).start()
    proxies = [HttpProxy("alice-px", "Alice-pw-123"), Socks5Proxy("bob-px", "Bob-pw-456"),
               HttpProxy("carol-px", "Carol-pw-789"), Socks5Proxy("dave-px", "Dave-pw-000")]
    rpc = Front(chain.url)

    def exit_of(peer_port):
        for i, p in enumerate(proxies):
            if peer_port in p.upstream_ports():
                return "10.0.0.%d" % (i + 1)
        return "direct"

    echo = Echo(exit_of)
    dead = dead_port()
    try:
        info = chain.describe()
        info.update(rpc=rpc.url, echo=echo.url, deadPort=dead,
                    proxies=[{"scheme": p.scheme, "port": p.port, "user": p.user, "password": p.password,
                              "url": p.url()} for p in proxies])
        print(json.dumps(info), flush=True)
        w3 = chain.w3
        for line in sys.stdin:
            if not line.strip():
                continue
            c = json.loads(line)
            cmd = c["cmd"]
            out = {"ok": True}
            if cmd == "reset":
                for x in proxies + [rpc, echo]:
                    x.reset()
            elif cmd == "connections":
                out.update(proxies=[p.records() for p in proxies], rpcPeers=rpc.peers(), echoPeers=echo.peers(),
                           upstreamPorts=[sorted(p.upstream_ports()) for p in proxies])
            elif cmd == "balance":
                out["value"] = str(w3.eth.get_balance(CS(c["address"])))
            elif cmd == "snapshot":
                out["id"] = chain.snapshot()
            elif cmd == "revert":
                chain.revert(c["id"])
            else:
                out = {"ok": False, "error": "unknown command " + cmd}
            print(json.dumps(out), flush=True)
    finally:
        for x in proxies + [rpc, echo]:
            x.stop()
        chain.stop()


if __name__ == "__main__":
    sys.exit(main())
