"""Recording proxies and a recording front on 127.0.0.1 for the per-wallet proxy tests.

HttpProxy (CONNECT tunnels and absolute-form requests) and Socks5Proxy (CONNECT,
no-auth or user/password) record every connection they accept: the client's
address, the user it authenticated as, the target it asked for, the local port
of the connection it opened to the target, and the bytes the client sent
through it.  Front is a plain TCP relay in front of a service (anvil, a fake);
it records the peer of every connection, so a test can tell a connection that
came from one of the proxies (its peer port is a proxy's upstream port) from a
direct one.  dead_port() is a port nobody listens on.
"""
import base64
import select
import socket
import socketserver
import struct
import threading

_CAPTURE = 4 * 1024 * 1024


def dead_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Connection:
    def __init__(self, client):
        self.client = "%s:%d" % client
        self.user = None
        self.target = None       # "host:port"
        self.upstream_port = None
        self.refused = None      # why the proxy refused it
        self.sent = bytearray()  # client -> target
        self.closed = False

    def describe(self):
        return {"client": self.client, "user": self.user, "target": self.target,
                "upstreamPort": self.upstream_port, "refused": self.refused,
                "sent": self.sent.decode("latin-1")}


def _pipe(client, upstream, record):
    """Relays both ways until either side closes; what the client sends is recorded."""
    socks = [client, upstream]
    try:
        while True:
            readable, _, _ = select.select(socks, [], [], 60)
            if not readable:
                return
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                if s is client:
                    if len(record.sent) < _CAPTURE:
                        record.sent += data
                    upstream.sendall(data)
                else:
                    client.sendall(data)
    except OSError:
        return


class _Server:
    """A threading TCP server whose handler is self.serve(sock, connection)."""

    def __init__(self, user=None, password=None):
        self.user, self.password = user, password
        self.connections = []
        self.lock = threading.Lock()
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                record = Connection(self.client_address)
                with owner.lock:
                    owner.connections.append(record)
                try:
                    owner.serve(self.request, record)
                except OSError:
                    pass
                finally:
                    record.closed = True

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def reset(self):
        """Forgets what was recorded; a connection still open (a client keeps it alive for its next
        requests) stays listed, with nothing sent so far."""
        with self.lock:
            self.connections = [c for c in self.connections if not c.closed]
            for c in self.connections:
                c.sent = bytearray()

    def records(self):
        with self.lock:
            return [c.describe() for c in self.connections]

    def peers(self):
        """The client port of each connection that carried anything since the last reset."""
        with self.lock:
            return [int(c.client.rsplit(":", 1)[1]) for c in self.connections if c.sent]

    def upstream_ports(self):
        with self.lock:
            return {c.upstream_port for c in self.connections if c.upstream_port}

    @staticmethod
    def _open(target, record):
        host, _, port = target.rpartition(":")
        upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        upstream.settimeout(None)
        record.target = target
        record.upstream_port = upstream.getsockname()[1]
        return upstream


class HttpProxy(_Server):
    scheme = "http"

    def url(self, with_credentials=True):
        auth = "%s:%s@" % (self.user, self.password) if self.user and with_credentials else ""
        return "http://%s127.0.0.1:%d" % (auth, self.port)

    def _authorized(self, headers):
        if not self.user:
            return True
        want = "Basic " + base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()
        return headers.get("proxy-authorization", "").strip() == want

    def serve(self, sock, record):
        f = sock.makefile("rb")
        line = f.readline(65536).decode("latin-1")
        headers, raw = {}, [line.encode("latin-1")]
        while True:
            h = f.readline(65536)
            if h in (b"\r\n", b"\n", b""):
                break
            raw.append(h)
            name, _, value = h.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        parts = line.split()
        if len(parts) < 3:
            return
        method, target = parts[0], parts[1]
        if not self._authorized(headers):
            record.refused = "auth"
            sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        record.user = self.user
        if method == "CONNECT":
            upstream = self._open(target, record)
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            _pipe(sock, upstream, record)
            upstream.close()
            return
        # absolute form: one request per connection, passed on in origin form
        rest = target.split("://", 1)[1]
        hostport, _, path = rest.partition("/")
        if ":" not in hostport.rsplit("]", 1)[-1]:
            hostport += ":80"
        length = int(headers.get("content-length") or 0)
        body = f.read(length) if length else b""
        upstream = self._open(hostport, record)
        out = ["%s /%s HTTP/1.1\r\n" % (method, path)]
        for h in raw[1:]:
            name = h.decode("latin-1").partition(":")[0].strip().lower()
            if name in ("proxy-authorization", "proxy-connection", "connection", "keep-alive"):
                continue
            out.append(h.decode("latin-1"))
        out.append("Connection: close\r\n\r\n")
        request = "".join(out).encode("latin-1") + body
        record.sent += request
        upstream.sendall(request)
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            sock.sendall(data)
        upstream.close()


class Socks5Proxy(_Server):
    scheme = "socks5"

    def url(self, with_credentials=True):
        auth = "%s:%s@" % (self.user, self.password) if self.user and with_credentials else ""
        return "socks5://%s127.0.0.1:%d" % (auth, self.port)

    @staticmethod
    def _read(sock, n):
        data = b""
        while len(data) < n:
            piece = sock.recv(n - len(data))
            if not piece:
                raise OSError("closed")
            data += piece
        return data

    def serve(self, sock, record):
        version, count = self._read(sock, 2)
        methods = self._read(sock, count)
        if version != 5:
            return
        if self.user:
            if 2 not in methods:
                record.refused = "no user/password offered"
                sock.sendall(b"\x05\xff")
                return
            sock.sendall(b"\x05\x02")
            _, ulen = self._read(sock, 2)
            user = self._read(sock, ulen).decode()
            plen = self._read(sock, 1)[0]
            password = self._read(sock, plen).decode()
            if (user, password) != (self.user, self.password):
                record.refused = "auth"
                sock.sendall(b"\x01\x01")
                return
            sock.sendall(b"\x01\x00")
            record.user = user
        else:
            sock.sendall(b"\x05\x00")
        _, cmd, _, atyp = self._read(sock, 4)
        if atyp == 1:
            host = socket.inet_ntoa(self._read(sock, 4))
        elif atyp == 3:
            host = self._read(sock, self._read(sock, 1)[0]).decode()
        elif atyp == 4:
            host = "[%s]" % socket.inet_ntop(socket.AF_INET6, self._read(sock, 16))
        else:
            return
        port = struct.unpack(">H", self._read(sock, 2))[0]
        if cmd != 1:
            sock.sendall(b"\x05\x07\x00\x01" + b"\x00" * 6)
            return
        try:
            upstream = self._open("%s:%d" % (host, port), record)
        except OSError:
            record.target = "%s:%d" % (host, port)
            sock.sendall(b"\x05\x05\x00\x01" + b"\x00" * 6)
            return
        sock.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", record.upstream_port))
        _pipe(sock, upstream, record)
        upstream.close()


class Front(_Server):
    """A TCP relay in front of url's host and port; records the peer of each connection."""

    def __init__(self, upstream_url):
        rest = upstream_url.split("://", 1)[1].split("/", 1)[0]
        self.upstream = rest
        super().__init__()
        self.url = "http://127.0.0.1:%d" % self.port

    def serve(self, sock, record):
        upstream = self._open(self.upstream, record)
        _pipe(sock, upstream, record)
        upstream.close()
