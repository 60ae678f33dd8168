"""The run context: one per run, never shared between runs.

A run's secrets, its endpoint table and its output stream live in a
RunContext that the frame makes current for the run (a context variable, so
runs in other threads or forked children never see each other's).  Every
output line goes through RunContext.line, which scrubs secrets first.
"""
import contextvars
import json
import sys
from urllib.parse import quote, unquote, urlsplit

from .report import Reporter

# Outside services.  Keys of the "endpoints" object of the secret channel.
# An explorer entry is the URL of an Etherscan-compatible API; it may carry
# its own query (a chain id, an API key); when it has no path, "/api" is used.
DEFAULT_ENDPOINTS = {
    "explorer/ETH": "https://api.etherscan.io/api",
    "explorer/ARB": "https://api.arbiscan.io/api",
    "explorer/OP": "https://api-optimistic.etherscan.io/api",
    "explorer/BSC": "https://api.bscscan.com/api",
    "explorer/Polygon": "https://api.polygonscan.com/api",
    "explorer/zkSync": "https://block-explorer-api.mainnet.zksync.io/api",
    "explorer/Avalanche": "https://api.routescan.io/v2/network/mainnet/evm/43114/etherscan/api",
    "explorer/Fantom": "https://api.ftmscan.com/api",
    "okx": "https://www.okx.com",
    "binance": "https://api.binance.com",
    "layerswapId": "https://identity-api.layerswap.io",
    "layerswapApi": "https://api.layerswap.io",
}

SECRET_ARG = "@secret"
_MIN_SECRET = 4

# The run's proxy ("proxy" in the secret channel): every connection of the run goes through it, none
# directly.  socks5 is handed to requests as socks5h, so the proxy also resolves the target's name.
PROXY_SCHEMES = {"http": "http", "https": "https", "socks5": "socks5h", "socks5h": "socks5h"}


def proxy_parts(url):
    """(scheme, host, port, user, password) of a proxy URL, or ValueError (whose text never holds the URL)."""
    try:
        parts = urlsplit(url)
        port = parts.port
    except ValueError:
        raise ValueError("\"proxy\" is not a proxy address") from None
    scheme = parts.scheme.lower()
    if scheme not in PROXY_SCHEMES or not parts.hostname or not port \
            or parts.path not in ("", "/") or parts.query or parts.fragment:
        raise ValueError("\"proxy\" must be an http, https or socks5 address with a host and a port")
    return scheme, parts.hostname, port, unquote(parts.username or ""), unquote(parts.password or "")


def proxy_shown(url):
    """scheme://host:port of a proxy, without its credentials."""
    scheme, host, port, _, _ = proxy_parts(url)
    if scheme == "socks5h":
        scheme = "socks5"
    return "%s://%s:%d" % (scheme, "[%s]" % host if ":" in host else host, port)


def _proxy_secrets(url):
    """The texts of a proxy address that are secrets: the address itself and its credentials."""
    if not url:
        return []
    _, _, _, user, password = proxy_parts(url)
    if not (user or password):
        return []  # scheme, host and port only: what the run may show
    items = [url]
    raw = urlsplit(url).netloc.rpartition("@")[0]
    items += [raw, user, password, "%s:%s" % (user, password), quote(password, safe=""), quote(user, safe="")]
    return [i for i in items if i and i != ":"]


def _scrub_items(secrets):
    """Texts to hide: each secret, and for a secret URL also its path and
    query (an API key often sits there and reappears alone in errors)."""
    items = set()
    for s in secrets:
        if len(s) < _MIN_SECRET:
            continue
        items.add(s)
        try:
            parts = urlsplit(s)
        except ValueError:
            continue
        if not (parts.scheme and parts.netloc):
            continue
        for piece in (parts.path.rstrip("/"), parts.query,
                      parts.path + ("?" + parts.query if parts.query else "")):
            if len(piece) >= _MIN_SECRET and piece.strip("/"):
                items.update({piece, unquote(piece), quote(piece, safe="/?&=")})
    return sorted((i for i in items if len(i) >= _MIN_SECRET), key=len, reverse=True)


class RunContext:
    """report: a Reporter for the run's report channel (none: reports are kept for the verdict but not
    written until set_report gives the run a channel)."""

    def __init__(self, stream=None, secrets=(), endpoints=None, report=None, proxy=None):
        self.stream = sys.stderr if stream is None else stream
        self.endpoints = dict(DEFAULT_ENDPOINTS)
        self.report = report if report is not None else Reporter(scrub=self.scrub)
        self.set_channel(secrets, endpoints or {}, proxy)

    def set_report(self, reporter):
        self.report = reporter

    def set_channel(self, secrets, endpoints, proxy=None):
        self.secrets = [s for s in secrets if s]
        self.endpoints.update(endpoints)
        self.proxy = proxy or None
        self._hide = _scrub_items(self.secrets + _proxy_secrets(self.proxy))

    def proxies(self):
        """The requests proxies mapping of the run (none: direct connections)."""
        if not self.proxy:
            return None
        scheme, _, _, _, _ = proxy_parts(self.proxy)
        url = PROXY_SCHEMES[scheme] + self.proxy[len(scheme):]
        return {"http": url, "https": url}

    def proxy_shown(self):
        return proxy_shown(self.proxy) if self.proxy else ""

    def scrub(self, text):
        for s in self._hide:
            if s in text:
                text = text.replace(s, "***")
        return text

    def line(self, message):
        text = self.scrub(str(message))
        self.report.said(text)
        try:
            self.stream.write(text + "\n")
            self.stream.flush()
        except (OSError, ValueError):
            pass  # the reader is gone; the run goes on to its end

    def endpoint(self, name):
        url = self.endpoints.get(name)
        if not url:
            raise ValueError("no endpoint configured for %s" % name)
        return url.rstrip("/")


_current = contextvars.ContextVar("qor_run_context")


def current():
    """The context of the run under way (outside a run: a fresh default one)."""
    ctx = _current.get(None)
    return RunContext() if ctx is None else ctx


class using:
    """with using(ctx): ... makes ctx the current run context."""

    def __init__(self, ctx):
        self.ctx = ctx

    def __enter__(self):
        self._token = _current.set(self.ctx)
        return self.ctx

    def __exit__(self, *exc):
        _current.reset(self._token)
        return False


def endpoint(name):
    return current().endpoint(name)


def report():
    """The report channel of the current run (see report.py)."""
    return current().report


class _Log:
    """log.info(text): one output line of the current run."""

    def info(self, message):
        current().line(message)

    warning = info


log = _Log()


def read_channel(stdin):
    """Reads the secret channel object; returns (secrets, endpoints, report
    descriptor or None, proxy URL or None)."""
    if stdin is None:
        return [], {}, None, None
    if not isinstance(stdin, str):
        try:
            if stdin.isatty():
                return [], {}, None, None
        except (AttributeError, ValueError):
            pass
        raw = stdin.buffer.read() if hasattr(stdin, "buffer") else stdin.read()
        stdin = raw.decode("utf-8") if isinstance(raw, bytes) else raw
    if not stdin.strip():
        return [], {}, None, None
    obj = json.loads(stdin)
    if not isinstance(obj, dict):
        raise ValueError("standard input must hold one JSON object")
    secrets = obj.get("secrets") or []
    endpoints = obj.get("endpoints") or {}
    if not isinstance(secrets, list) or not all(isinstance(s, str) for s in secrets):
        raise ValueError("\"secrets\" must be a list of texts")
    if not isinstance(endpoints, dict) or not all(isinstance(v, str) for v in endpoints.values()):
        raise ValueError("\"endpoints\" must map names to texts")
    report_fd = obj.get("reportFd")
    if report_fd is not None and (isinstance(report_fd, bool) or not isinstance(report_fd, int) or report_fd < 3):
        raise ValueError("\"reportFd\" must be a descriptor number above 2")
    proxy = obj.get("proxy") or None
    if proxy is not None:
        if not isinstance(proxy, str):
            raise ValueError("\"proxy\" must be a text")
        proxy_parts(proxy)
    return secrets, endpoints, report_fd, proxy
