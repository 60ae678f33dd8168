"""Jobs through stock proxy servers (tinyproxy with BasicAuth, microsocks with user/password) that
close connections the worker keeps alive: every job ends as it would without the proxy, and none
sends its transaction twice."""
import json
import time
from collections import Counter

import pytest

from chain import ACCOUNTS, TARGET
from conftest import endpoints_for
from stockproxies import Microsocks, SlowClose, Tinyproxy

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]
USER, PASSWORD = "wallet-one", "pr0xy-Pa55word"
JOBS = 30
IDLE = 1.5  # seconds; tinyproxy closes a connection idle for 1 s


class _Behind:
    """A stock proxy reached through a SlowClose link: the proxy's close of a connection reaches
    the worker a little late, so the worker sends its next request on a connection the proxy has
    already closed (as on a busy machine or a slow network, now and then; here every time)."""

    def __init__(self, proxy):
        self.proxy = proxy
        self.link = SlowClose("http://127.0.0.1:%d" % proxy.port, linger=0.05)

    def url(self):
        return self.proxy.url().replace(":%d" % self.proxy.port, ":%d" % self.link.port)

    def output(self):
        return self.proxy.output()

    # A job's own waits (before it sends a transaction again, between receipt asks) last long
    # enough for a close to arrive; only its requests in a row find the connection closed under them.
    pause = 0.2

    def stop(self):
        self.link.stop()
        self.proxy.stop()


@pytest.fixture(scope="module", params=["tinyproxy", "tinyproxy-slow-close", "microsocks"])
def stock(request):
    if request.param == "microsocks":
        proxy = Microsocks(USER, PASSWORD)
        proxy.pause = 0
    else:
        proxy = Tinyproxy(USER, PASSWORD, idle=1)
        proxy.pause = IDLE  # real pauses, so that kept-alive connections sit idle past the proxy's idle time
        if request.param.endswith("slow-close"):
            proxy = _Behind(proxy)
    yield proxy
    proxy.stop()


def test_thirty_jobs_through_a_stock_proxy_all_succeed(env, services, run, stock):
    eps = endpoints_for(services)
    outcomes, failures = Counter(), []
    nonce = env.w3.eth.get_transaction_count(WALLET)
    for i in range(JOBS):
        if i % 3 == 2:  # a contract call: the explorer and the node through the proxy
            argv = ["evmContractinteract", env.url, "ARB", TARGET, WALLET, "@secret", "doThing", "0", "0", "0",
                    "address,%s;uint256,%d" % (TO, i)]
        else:
            argv = ["sendGastoken", env.url, WALLET, TO, "@secret", "0.001", "0", "0"]
        r = run(*argv, on_sleep=lambda seconds, count: time.sleep(min(seconds, stock.pause)),
                stdin=json.dumps({"secrets": [KEY], "endpoints": eps, "proxy": stock.url()}))
        outcome = r.verdict[0]
        outcomes[outcome] += 1
        if outcome != "success":
            failures.append(r.lines)
    assert outcomes == Counter(success=JOBS), (failures, stock.output()[-3000:])
    assert env.w3.eth.get_transaction_count(WALLET) == nonce + JOBS  # one transaction a job
