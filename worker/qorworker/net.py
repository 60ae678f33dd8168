"""Connections to nodes and services, and the wait between retries.

Heavy packages (web3, requests) are imported on first use so that a spawned
job reaches its first line quickly; the worker host imports them ahead.
"""
import functools
import inspect

from . import clock
from .context import current

HTTP_TIMEOUT = 30   # seconds, every HTTP request of the worker
RPC_TIMEOUT = 30    # seconds, every JSON-RPC request
RETRY_FIRST = 1
RETRY_MAX = 30
HEX_DIGITS = frozenset("0123456789abcdefABCDEF")


def retry_wait(attempt):
    """Waits before try attempt+1: 1, 2, 4, ... seconds, at most 30."""
    clock.sleep(min(RETRY_MAX, RETRY_FIRST * 2 ** min(attempt, 10)))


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


def connect(rpc):
    w = web3()
    return w.Web3(w.Web3.HTTPProvider(rpc, request_kwargs=_proxied({"timeout": RPC_TIMEOUT}),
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
        return self._r.get(url, **kw)

    def post(self, url, **kw):
        for k, v in request_params().items():
            kw.setdefault(k, v)
        return self._r.post(url, **kw)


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
