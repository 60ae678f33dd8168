"""Connections to nodes and services, and the wait between retries.

Heavy packages (web3, requests) are imported on first use so that a spawned
job reaches its first line quickly; the worker host imports them ahead.
"""
import functools
import inspect
import json

from . import clock
from .context import current

HTTP_TIMEOUT = 30   # seconds, every HTTP request of the worker
RPC_TIMEOUT = 30    # seconds, every JSON-RPC request
RETRY_FIRST = 1
RETRY_MAX = 30
HEX_DIGITS = frozenset("0123456789abcdefABCDEF")


def retry_pause(attempt):
    """The wait before try attempt+1: 1, 2, 4, ... seconds, at most 30."""
    return min(RETRY_MAX, RETRY_FIRST * 2 ** min(attempt, 10))


def retry_wait(attempt):
    clock.sleep(retry_pause(attempt))


def attempts(tries, deadline):
    """The tries of a retry loop: 0, 1, ... with retry_pause between them, at most `tries`, and none
    whose wait would end after `deadline` seconds from the first try began.  A loop over it that
    has not returned when it runs out has given up."""
    end = clock.now() + deadline
    for attempt in range(tries):
        if attempt:
            pause = retry_pause(attempt - 1)
            if clock.now() + pause > end:
                return
            clock.sleep(pause)
        yield attempt


def web3():
    try:
        import web3
    except ImportError as e:
        raise RuntimeError("missing Python package web3 (pip install -r requirements.txt): %s" % e)
    return web3


def W3():
    return web3().Web3


def _read_retries():
    """web3's retries of a request whose connection failed, for reads only: a transaction that
    may have reached the node is never sent again behind the worker's back (chain.send_signed
    decides, by the transaction's hash)."""
    requests = _requests()
    from web3.providers.rpc.utils import REQUEST_RETRY_ALLOWLIST, ExceptionRetryConfiguration
    reads = [m for m in REQUEST_RETRY_ALLOWLIST if m not in ("eth_sendRawTransaction", "eth_sendTransaction")]
    return ExceptionRetryConfiguration(errors=(ConnectionError, requests.HTTPError, requests.Timeout),
                                       method_allowlist=reads)


def _proxied(kw):
    """kw with the run's proxy (when it has one) for every request, which then never goes direct."""
    proxies = current().proxies()
    if proxies:
        kw["proxies"] = proxies
    return kw


SENDS = frozenset(("eth_sendRawTransaction", "eth_sendTransaction"))


def _rpc_read(request):
    """Whether a JSON-RPC request (one call or a batch) only reads: it holds no send."""
    try:
        body = request.body
        calls = json.loads(body.decode("utf-8") if isinstance(body, bytes) else body)
    except (AttributeError, TypeError, ValueError, UnicodeDecodeError):
        return False
    calls = calls if isinstance(calls, list) else [calls]
    return all(isinstance(c, dict) and isinstance(c.get("method"), str) and c["method"] not in SENDS
               for c in calls)


# What a connection shows when the other end (the proxy, the node) had closed it: the request
# went out on it and no answer came.
_CLOSED_CONNECTION = ("RemoteDisconnected", "ConnectionResetError", "ConnectionAbortedError", "BrokenPipeError")


def closed_connection(error, depth=0):
    """Whether a failed request's error comes from a connection closed under it (at any depth of
    the wrapping that requests and urllib3 put around it)."""
    if error is None or depth > 8:
        return False
    if type(error).__name__ in _CLOSED_CONNECTION:
        return True
    inner = [getattr(error, "reason", None), error.__cause__, error.__context__]
    inner += [a for a in getattr(error, "args", ()) if isinstance(a, BaseException)]
    return any(closed_connection(e, depth + 1) for e in inner if e is not error)


def _reconnecting_adapter(requests, is_read):
    """A requests transport that sends a read once more, on a new connection, when it failed on a
    kept-alive connection that the proxy or the node had closed in the meantime (a server may close
    an idle connection at any moment, also while the next request is on its way).  A request that
    is no read (a send of a transaction) is never sent again here: the caller decides (chain.send_signed)."""

    class Adapter(requests.adapters.HTTPAdapter):
        def __init__(self):
            super().__init__()
            self._kept = set()   # (proxy, scheme, host, port) whose last answer kept its connection open

        def send(self, request, **kw):
            from urllib.parse import urlsplit
            proxy = requests.utils.select_proxy(request.url, kw.get("proxies"))
            target = urlsplit(request.url)
            key = (proxy, target.scheme, target.hostname, target.port)
            try:
                response = super().send(request, **kw)
            except requests.exceptions.ConnectionError as e:
                if key not in self._kept or not closed_connection(e) or not is_read(request):
                    raise
                self._kept.discard(key)
                self.close()     # the pools go, and the request gets a connection of its own
                response = super().send(request, **kw)
            answer = getattr(response.raw, "_original_response", None)
            if answer is not None and not answer.will_close:
                self._kept.add(key)
            else:
                self._kept.discard(key)
            return response

    return Adapter()


def rpc_session():
    """The HTTP session of one chain client: kept-alive connections, and reads retried once on a
    new connection when the kept-alive one had been closed."""
    requests = _requests()
    session = requests.Session()
    adapter = _reconnecting_adapter(requests, _rpc_read)
    session.mount("http://", adapter)
    session.mount("https://", adapter)
    return session


def connect(rpc):
    w = web3()
    return w.Web3(w.Web3.HTTPProvider(rpc, request_kwargs=_proxied({"timeout": RPC_TIMEOUT}), session=rpc_session(),
                                      exception_retry_configuration=_read_retries()))


def _requests():
    try:
        import requests
    except ImportError as e:
        raise RuntimeError("missing Python package requests (pip install -r requirements.txt): %s" % e)
    return requests


def answer_lost(error):
    """Whether a failed request may have reached the node before its answer was lost (time-out,
    connection lost, a gateway's 5xx): what it asked for may have been done."""
    e = _requests().exceptions
    if isinstance(error, (e.Timeout, e.ConnectionError, e.ChunkedEncodingError, ConnectionError)):
        return True
    if isinstance(error, e.HTTPError):
        response = getattr(error, "response", None)
        return response is not None and response.status_code >= 500
    return False


def connection_failed(error):
    """Whether error is a connection that could not be made or was lost (the proxy's, when the run
    has one), or a proxy's refusal (407), rather than an answer of the service."""
    try:
        e = _requests().exceptions
    except RuntimeError:
        return isinstance(error, ConnectionError)
    if isinstance(error, e.HTTPError):
        response = getattr(error, "response", None)
        return response is not None and response.status_code == 407
    return isinstance(error, (e.ConnectionError, e.Timeout, ConnectionError))


def proxy_failed(error):
    """Whether error is the run's proxy failing (the run has one, and a connection through it could
    not be made, was lost, or was refused).  Every step of a job ends the job at once then, with
    the proxy named (proxy_failure): asking again through a proxy that fails only holds the job,
    and no request is ever tried directly instead."""
    return bool(current().proxy) and connection_failed(error)


def proxy_failure(error):
    """The words that put a failed connection of a run with a proxy on the proxy's account ("" for
    any other error)."""
    if proxy_failed(error):
        return "经代理 %s 的连接失败（未改用直连）: " % current().proxy_shown()
    return ""


def request_params():
    """Keyword arguments of every HTTP request of the run: the time-out, and the run's proxy."""
    return _proxied({"timeout": HTTP_TIMEOUT})


class _Http:
    """requests with a timeout and the run's proxy on every call."""

    def __init__(self, requests):
        self._r = requests

    def get(self, url, **kw):
        for k, v in request_params().items():
            kw.setdefault(k, v)
        return self._through(self._r.get(url, **kw))

    def post(self, url, **kw):
        for k, v in request_params().items():
            kw.setdefault(k, v)
        return self._through(self._r.post(url, **kw))

    @staticmethod
    def _through(response):
        """The response, unless it is the run's proxy refusing the request (407): that is the proxy
        failing, not an answer of the service."""
        if response.status_code == 407 and current().proxy:
            response.raise_for_status()
        return response


def http():
    return _Http(_requests())


def not_found_error():
    from web3.exceptions import TransactionNotFound
    return TransactionNotFound


def checksum_address(address, what="address"):
    """address in checksum form (web3 refuses any other); a text that is no
    address, or a mixed-case one whose checksum is wrong (a typing error), is
    refused with what it was meant to be."""
    w = W3()
    digits = address[2:] if isinstance(address, str) and address.startswith(("0x", "0X")) else ""
    one_case = digits in (digits.lower(), digits.upper())
    if not (len(digits) == 40 and all(c in HEX_DIGITS for c in digits)) \
            or not (one_case or w.is_checksum_address(address)):
        raise ValueError("%s is not a valid address: %r" % (what, address))
    return w.to_checksum_address(address)


def takes_addresses(*names):
    """A job method whose parameters `names` hold account or contract
    addresses: each reaches the method in checksum form, however the program
    stored it (wallets imported with all-lowercase addresses are valid)."""
    def wrap(method):
        signature = inspect.signature(method)
        params = list(signature.parameters)
        places = [(params.index(n), n) for n in names]

        @functools.wraps(method)
        def job(*args, **kw):
            try:
                signature.bind(*args, **kw)
            except TypeError:
                return method(*args, **kw)  # the method's own words on what it was called with
            args = list(args)
            for i, name in places:
                if i < len(args):
                    args[i] = checksum_address(args[i], name)
                elif name in kw:
                    kw[name] = checksum_address(kw[name], name)
            return method(*args, **kw)
        return job
    return wrap


def to_hex(b):
    return W3().to_hex(b)


def zero_address():
    return web3().constants.ADDRESS_ZERO
