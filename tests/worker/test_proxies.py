"""A run with a proxy ("proxy" in the secret channel): every connection it
makes (JSON-RPC, explorer, exchanges) goes through that proxy and none
directly; a proxy that fails fails the run with the reason and no direct try;
the proxy's credentials never show."""
import json

import pytest

from chain import ACCOUNTS, TARGET
from conftest import WORKER, endpoints_for, python_for_subprocess
from proxies import Front, HttpProxy, Socks5Proxy, dead_port

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]
USER, PASSWORD = "wallet-one", "pr0xy-Pa55word"


@pytest.fixture(scope="module")
def proxies():
    made = {"http": HttpProxy(USER, PASSWORD), "socks5": Socks5Proxy(USER, PASSWORD)}
    yield made
    for p in made.values():
        p.stop()


@pytest.fixture(scope="module")
def fronts(chain, services):
    """Relays in front of the chain and the fakes: what reaches them, and from where."""
    made = {"rpc": Front(chain.url)}
    for name in ("okx", "binance", "explorer"):
        made[name] = Front(services[name].url)
    yield made
    for f in made.values():
        f.stop()


@pytest.fixture
def fresh(env, proxies, fronts):
    for x in list(proxies.values()) + list(fronts.values()):
        x.reset()
    return env


def channel(services, fronts, proxy, secrets):
    eps = endpoints_for(services)
    eps.update({"okx": fronts["okx"].url, "binance": fronts["binance"].url,
                "explorer/zkSync": fronts["explorer"].url + "/zksync/api?chainid=324"})
    return json.dumps({"secrets": secrets, "endpoints": eps, "proxy": proxy})


def jobs(fronts, services):
    """(front that must be reached, method and arguments, secrets, what tells success)"""
    okx, bn = services["okx"], services["binance"]
    return {
        "rpc": ("rpc", ["sendGastoken", fronts["rpc"].url, WALLET, TO, "@secret", "0.01", "0", "0"], [KEY]),
        "explorer": ("explorer", ["evmContractinteract", fronts["rpc"].url, "zkSync", TARGET, WALLET, "@secret",
                                  "doThing", "3", "0.01", "0", "address,%s;uint256,60" % TO], [KEY]),
        "okx": ("okx", ["okxApiwithdraw", "@secret", "@secret", "@secret", "USDT", "1", TO, "Arbitrum One", "0"],
                [okx.key, okx.passphrase, okx.secret]),
        "binance": ("binance", ["bnApiwithdraw", "@secret", "@secret", "USDT", TO, "1", "ARBITRUM", "0"],
                    [bn.key, bn.secret]),
    }


@pytest.mark.parametrize("kind", ["http", "socks5"])
@pytest.mark.parametrize("job", ["rpc", "explorer", "okx", "binance"])
def test_every_connection_of_the_run_goes_through_its_proxy(fresh, services, proxies, fronts, run, kind, job):
    services["okx"].currencies = [{"ccy": "USDT", "chain": "USDT-Arbitrum One", "minFee": "0.1"}]
    proxy = proxies[kind]
    front, argv, secrets = jobs(fronts, services)[job]
    r = run(*argv, stdin=channel(services, fronts, proxy.url(), secrets))
    assert r.verdict == ("success", ""), r.lines
    reached = [f for f in fronts.values() if f.peers()]
    assert fronts[front] in reached
    through = proxy.upstream_ports()
    for f in reached:  # nothing came from anywhere but the proxy
        assert set(f.peers()) <= through, (f.upstream, f.peers(), through)
    records = proxy.records()
    assert records and all(c["user"] == USER for c in records)
    text = "\n".join(r.lines) + json.dumps(r.reports)
    assert PASSWORD not in text and USER not in text


# The first request of these jobs: the node (a transfer), the explorer (a contract call fetches its ABI first).
FIRST_REQUEST = ["rpc", "explorer"]


@pytest.mark.parametrize("scheme", ["http", "socks5"])
@pytest.mark.parametrize("job", FIRST_REQUEST)
def test_a_dead_proxy_fails_the_run_at_once_with_the_reason_and_nothing_goes_direct(fresh, services, fronts, run,
                                                                                     scheme, job):
    port = dead_port()
    proxy = "%s://%s:%s@127.0.0.1:%d" % (scheme, USER, PASSWORD, port)
    before = fresh.w3.eth.get_transaction_count(WALLET)
    _, argv, secrets = jobs(fronts, services)[job]
    r = run(*argv, stdin=channel(services, fronts, proxy, secrets))
    outcome, reason = r.verdict
    assert outcome == "fail"
    assert ("经代理 %s://127.0.0.1:%d 的连接失败（未改用直连）" % (scheme, port)) in reason, reason
    assert r.sleeps == [] and not r.has("正在重新获取智能合约ABI")  # no second try
    assert all(f.peers() == [] for f in fronts.values())
    assert fresh.w3.eth.get_transaction_count(WALLET) == before
    text = "\n".join(r.lines) + json.dumps(r.reports)
    assert PASSWORD not in text and USER not in text


@pytest.mark.parametrize("kind", ["http", "socks5"])
@pytest.mark.parametrize("job", FIRST_REQUEST)
def test_wrong_proxy_credentials_fail_the_run_at_once(fresh, services, proxies, fronts, run, kind, job):
    proxy = proxies[kind].url().replace(PASSWORD, "not-the-password")
    _, argv, secrets = jobs(fronts, services)[job]
    r = run(*argv, stdin=channel(services, fronts, proxy, secrets))
    outcome, reason = r.verdict
    assert outcome == "fail" and "经代理 %s://127.0.0.1:%d" % (kind, proxies[kind].port) in reason, reason
    assert r.sleeps == [] and not r.has("正在重新获取智能合约ABI")
    assert all(f.peers() == [] for f in fronts.values())
    assert "not-the-password" not in "\n".join(r.lines) + json.dumps(r.reports)


def test_a_proxy_that_fails_after_the_send_ends_the_wait_at_once_unconfirmed(fresh, services, fronts, run):
    """The node took the transfer; then the proxy goes away while the job waits for the receipt."""
    proxy = HttpProxy(USER, PASSWORD)
    fresh.rpc("evm_setAutomine", False)
    try:
        r = run("sendGastoken", fronts["rpc"].url, WALLET, TO, "@secret", "0.01", "0", "0",
                stdin=channel(services, fronts, proxy.url(), [KEY]), on_sleep=lambda seconds, count: proxy.stop())
    finally:
        fresh.rpc("evm_mine")
        fresh.rpc("evm_setAutomine", True)
    (h,) = r.tx_hashes()
    outcome, reason = r.verdict
    assert (outcome, reason) == ("unconfirmed", "交易已发送但未确认，txHash:" + h)
    assert len(r.sleeps) == 1 and "经代理 http://127.0.0.1:%d 的连接失败（未改用直连）" % proxy.port in r.last
    assert fresh.w3.eth.get_transaction_count(WALLET) == 1  # sent once, mined once the node was asked to


@pytest.mark.parametrize("proxy", ["ftp://u:hidden-pw@h:1", "http://u:hidden-pw@h", 42, "http://h:1/hidden-path"])
def test_a_channel_proxy_that_is_no_proxy_ends_the_run_before_anything_is_sent(fresh, services, fronts, run, proxy):
    stdin = json.dumps({"secrets": [KEY], "endpoints": {}, "proxy": proxy})
    r = run("sendGastoken", fronts["rpc"].url, WALLET, TO, "@secret", "0.01", "0", "0", stdin=stdin)
    assert len(r.lines) == 1 and r.lines[0].startswith("error info: unreadable standard input: "), r.lines
    assert "hidden" not in r.lines[0]
    assert fronts["rpc"].peers() == []


def test_a_forked_job_uses_its_own_proxy_and_the_next_job_its_own(fresh, services, proxies, fronts):
    """Two jobs in one forked child of the warm worker host, each with another proxy: the second must
    not reuse the first one's connections."""
    from hostctl import HostClient
    client = HostClient()
    try:
        for kind in ("http", "socks5", "http"):
            for p in proxies.values():
                p.reset()
            fronts["rpc"].reset()
            stdin = channel(services, fronts, proxies[kind].url(), [KEY]).encode()
            code, out, lines = client.run(["sendGastoken", fronts["rpc"].url, WALLET, TO, "@secret", "0.01", "0", "0"],
                                          stdin, 60)
            assert any(line.startswith("完成转账") for line in lines), lines
            other = proxies["socks5" if kind == "http" else "http"]
            assert all(not c["sent"] for c in other.records())  # an idle connection of an earlier job may stay open
            assert set(fronts["rpc"].peers()) <= proxies[kind].upstream_ports()
    finally:
        client.close()


def test_spawned_worker_keeps_the_proxy_off_its_command_line(fresh, services, proxies, fronts):
    import subprocess
    argv = [python_for_subprocess(), "-u", str(WORKER / "task.py"), "sendGastoken", fronts["rpc"].url, WALLET, TO,
            "@secret", "0.01", "0", "0"]
    done = subprocess.run(argv, input=channel(services, fronts, proxies["socks5"].url(), [KEY]).encode(),
                          capture_output=True, timeout=60)
    lines = done.stderr.decode().splitlines()
    assert any(line.startswith("完成转账") for line in lines), lines
    assert set(fronts["rpc"].peers()) <= proxies["socks5"].upstream_ports() and fronts["rpc"].peers()
    assert PASSWORD not in " ".join(argv) + done.stderr.decode()


def test_a_proxy_that_fails_between_the_tries_of_a_service_step_ends_the_job_at_once(fresh, services, fronts, run):
    """The Layerswap sign-in fails once (the service's 500); the proxy goes away during the wait
    before its next try: that try fails on the proxy, and the job ends there, naming it."""
    ls = services["layerswap"]
    ls.failures["token"] = 1
    proxy = HttpProxy(USER, PASSWORD)
    eps = endpoints_for(services)
    r = run("layerswap", fronts["rpc"].url, "ARB", "zkera", WALLET, TO, "0.01", "@secret", "false", "0",
            stdin=json.dumps({"secrets": [KEY], "endpoints": eps, "proxy": proxy.url()}),
            on_sleep=lambda seconds, count: proxy.stop())
    outcome, reason = r.verdict
    assert outcome == "fail" and reason.startswith("error info: 经代理 http://127.0.0.1:%d 的连接失败（未改用直连）" % proxy.port)
    assert r.sleeps == [1] and len(ls.requests) == 1
    assert fresh.w3.eth.get_transaction_count(WALLET) == 0
