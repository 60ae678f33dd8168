"""Connections to nodes and services, and the wait between retries.

Heavy packages (web3, requests) are imported on first use so that a spawned
job reaches its first line quickly; the worker host imports them ahead.
"""
from . import clock

HTTP_TIMEOUT = 30   # seconds, every HTTP request of the worker
RPC_TIMEOUT = 30    # seconds, every JSON-RPC request
RETRY_FIRST = 1
RETRY_MAX = 30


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


def connect(rpc):
    w = web3()
    return w.Web3(w.Web3.HTTPProvider(rpc, request_kwargs={"timeout": RPC_TIMEOUT}))


def _requests():
    try:
        import requests
    except ImportError as e:
        raise RuntimeError("missing Python package requests (pip install -r requirements.txt): %s" % e)
    return requests


class _Http:
    """requests with a timeout on every call."""

    def __init__(self, requests):
        self._r = requests

    def get(self, url, **kw):
        kw.setdefault("timeout", HTTP_TIMEOUT)
        return self._r.get(url, **kw)

    def post(self, url, **kw):
        kw.setdefault("timeout", HTTP_TIMEOUT)
        return self._r.post(url, **kw)


def http():
    return _Http(_requests())


def not_found_error():
    from web3.exceptions import TransactionNotFound
    return TransactionNotFound


def to_hex(b):
    return W3().to_hex(b)


def zero_address():
    return web3().constants.ADDRESS_ZERO
