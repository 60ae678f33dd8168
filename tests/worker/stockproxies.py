"""Stock proxy servers from Debian, run on 127.0.0.1 for the worker's proxy tests: tinyproxy (HTTP,
BasicAuth) and microsocks (SOCKS5, user/password).  Each gets a port of its own and, for tinyproxy, a
generated configuration; both are stopped with the fixture that started them.

tinyproxy answers a request in absolute form without "Connection: close" and then closes the
client's connection anyway, and it closes an idle one after `idle` seconds: a client that keeps
connections alive finds them closed by the proxy, now and then while it is already sending on one."""
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path


def _free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _wait_listening(port, process, what, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("%s ended at once (status %s)" % (what, process.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("%s does not listen on %d" % (what, port))


class _Stock:
    program = None

    def __init__(self, user, password):
        if shutil.which(self.program) is None:
            raise RuntimeError("%s is not installed (scripts/deps.sh --test installs it)" % self.program)
        self.user, self.password = user, password
        self.port = _free_port()
        self.dir = Path(tempfile.mkdtemp(prefix="qor-%s-" % self.program))
        self.log = open(self.dir / "log", "wb")
        self.process = subprocess.Popen(self.argv(), stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        _wait_listening(self.port, self.process, self.program)

    def url(self):
        return "%s://%s:%s@127.0.0.1:%d" % (self.scheme, self.user, self.password, self.port)

    def output(self):
        return (self.dir / "log").read_text(errors="replace")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Tinyproxy(_Stock):
    program = "tinyproxy"
    scheme = "http"

    def __init__(self, user, password, idle=1):
        self.idle = idle
        super().__init__(user, password)

    def argv(self):
        conf = self.dir / "tinyproxy.conf"
        conf.write_text("\n".join([
            "Port %d" % self.port,
            "Listen 127.0.0.1",
            "Timeout %d" % self.idle,          # closes a connection idle this long
            "MaxClients 64",
            "LogLevel Info",
            "DisableViaHeader Yes",
            "BasicAuth %s %s" % (self.user, self.password),
        ]) + "\n")
        return ["tinyproxy", "-d", "-c", str(conf)]


class Microsocks(_Stock):
    program = "microsocks"
    scheme = "socks5"

    def argv(self):
        return ["microsocks", "-i", "127.0.0.1", "-p", str(self.port), "-u", self.user, "-P", self.password]


class SlowClose:
    """A TCP relay in front of a service that, once the service has closed a connection, keeps its
    own side open a little longer (`linger` seconds) before it closes it too.  Behind tinyproxy it
    widens the moment in which the proxy has answered a request but not yet closed the client's
    connection: a client that sends its next request on that connection at once loses it when the
    proxy closes."""

    def __init__(self, upstream_url, linger=0.05):
        import threading
        self.upstream = upstream_url.split("://", 1)[1].split("/", 1)[0]
        self.linger = linger
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        import threading
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        import select
        host, _, port = self.upstream.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            client.close()
            return
        try:
            socks = [client, upstream]
            while True:
                readable, _, _ = select.select(socks, [], [], 60)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        if s is upstream:
                            time.sleep(self.linger)
                        return
                    (upstream if s is client else client).sendall(data)
        except OSError:
            return
        finally:
            client.close()
            upstream.close()

    def stop(self):
        self.stopped = True
        self.listener.close()
