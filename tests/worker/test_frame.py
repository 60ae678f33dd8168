"""The worker's frame: amount and delay syntax, dispatch, result and error
lines, the secret channel, the ERC-20 ABI and ABI fetching."""
import io
import json
import random

import pytest

from chain import ACCOUNTS


@pytest.mark.parametrize("text, expected", [
    ("40%", (1, 0.4)),
    ("12.5%", (1, 0.125)),
    ("150%", (1, 1.5)),
    ("0.23", (0, 0.23)),
    ("0.1234567", (0, 0.12346)),
    ("3", (0, 3.0)),
])
def test_deal_amount_fixed_and_share(task, text, expected):
    assert task.amounts.dealAmount(text) == expected


@pytest.mark.parametrize("text, low, high", [
    ("0.5-0.8", 0.5, 0.8),
    ("0.8-0.5", 0.5, 0.8),
    ("1-2-9", 1, 2),
])
def test_deal_amount_range(task, text, low, high):
    random.seed(7)
    for _ in range(50):
        flag, value = task.amounts.dealAmount(text)
        assert flag == 0 and low <= value <= high
        assert value == round(value, 5)


@pytest.mark.parametrize("text", ["-0.5", "1e-5", "10-20%", "abc", "", "1-x"])
def test_deal_amount_rejects(task, text):
    with pytest.raises(ValueError):
        task.amounts.dealAmount(text)


@pytest.mark.parametrize("text, waits", [
    ("0", []),
    ("2.5", [2]),
    ("3.5", [4]),
    ("10", [10]),
])
def test_deal_delay_fixed(task, monkeypatch, text, waits):
    slept = []
    monkeypatch.setattr(task.clock, "sleep", slept.append)
    task.amounts.dealdelay(text)
    assert slept == waits


def test_deal_delay_range_waits_whole_seconds(task, monkeypatch):
    slept = []
    monkeypatch.setattr(task.clock, "sleep", slept.append)
    for _ in range(40):
        task.amounts.dealdelay("10-100")
    assert all(isinstance(s, int) and 10 <= s <= 100 for s in slept)


@pytest.mark.parametrize("text", ["-5", "x", "1-y"])
def test_deal_delay_rejects(task, monkeypatch, text):
    monkeypatch.setattr(task.clock, "sleep", lambda s: None)
    with pytest.raises(ValueError):
        task.amounts.dealdelay(text)


def test_test_method_prints_progress_then_five(run):
    r = run("test")
    assert r.lines == ["当前进度-=-=: %d" % i for i in range(5)] + ["5"]
    assert r.sleeps == [2, 2, 2, 2]


@pytest.mark.parametrize("argv, last", [
    (["nosuch"], "Invalid function name"),
    ([], "Invalid function name"),
    (["main"], "Invalid function name"),
    (["test", "extra"], "error info: test() takes 0 positional arguments but 1 was given"),
    (["getGasBalance", "http://127.0.0.1:1", "0xabc"], "error info: 'str' object has no attribute 'eth'"),
    (["checkTokenbalance", "a", "b", "c"], "error info: 'str' object has no attribute 'eth'"),
])
def test_dispatch_errors(run, argv, last):
    r = run(*argv) if argv else run("")
    assert r.lines == [last]


def test_missing_argument_names_it_and_prints_no_result(run):
    r = run("syncswap1", "http://127.0.0.1:1", "0xabc", "key", "0", "1", "1")
    assert r.lines == ["error info: syncswap1() missing 1 required positional argument: 'delay'"]


def test_bad_amount_is_an_error_line_before_anything_is_sent(run):
    r = run("sendGastoken", "http://127.0.0.1:1", "0xabc", "0xdef", "k", "1e-5", "0", "0")
    assert len(r.lines) == 1 and r.last.startswith("error info: ")


def test_normal_abi(task):
    abi = json.loads(task.abi.normalABI())
    assert [f["name"] for f in abi] == ["transfer", "balanceOf", "decimals", "allowance", "approve"]
    assert all(f["type"] == "function" for f in abi)
    assert [f.get("payable") for f in abi] == [None, None, None, False, False]
    assert [f["stateMutability"] for f in abi] == ["nonpayable", "view", "view", "view", "nonpayable"]
    assert [i["name"] for i in abi[0]["inputs"]] == ["recipient", "amount"]
    assert abi[2]["outputs"] == [{"internalType": "uint8", "name": "", "type": "uint8"}]


# -- secret channel ---------------------------------------------------------

def test_secret_arguments_take_the_channel_values_in_order(task, monkeypatch):
    seen = {}

    def probe(a, b, c, d):
        seen["args"] = (a, b, c, d)
        return "ok"

    monkeypatch.setitem(task.entry.METHODS, "probe", probe)
    out = io.StringIO()
    stdin = json.dumps({"secrets": ["first-secret", "second-secret"], "endpoints": {}})
    task.entry.main(["probe", "@secret", "plain", "@secret", "@secretx"], stdin, out)
    assert seen["args"] == ("first-secret", "plain", "second-secret", "@secretx")
    assert out.getvalue() == "ok\n"


@pytest.mark.parametrize("stdin, line", [
    (json.dumps({"secrets": []}), "error info: no secret value given for argument 1"),
    ("{not json", "error info: unreadable standard input: "),
    (json.dumps(["a"]), "error info: unreadable standard input: standard input must hold one JSON object"),
    (json.dumps({"secrets": [1]}), "error info: unreadable standard input: \"secrets\" must be a list of texts"),
])
def test_secret_channel_errors(task, stdin, line):
    out = io.StringIO()
    assert task.entry.main(["sendGastoken", "@secret"], stdin, out) == 0
    assert out.getvalue().startswith(line)


@pytest.mark.parametrize("stdin", ["", "  \n", None])
def test_empty_channel_means_no_secrets_and_default_hosts(task, monkeypatch, stdin):
    seen = {}
    monkeypatch.setitem(task.entry.METHODS, "probe", lambda a: seen.update(a=a, eps=dict(task.context.current().endpoints)))
    out = io.StringIO()
    task.entry.main(["probe", "@secret"], stdin, out)
    assert out.getvalue() == "error info: no secret value given for argument 1\n"
    task.entry.main(["probe", "x"], stdin, out)
    assert seen["eps"]["okx"] == "https://www.okx.com"


def test_terminal_stdin_is_not_read(task, monkeypatch):
    class Tty(io.StringIO):
        def isatty(self):
            return True

        def read(self, *a):
            raise AssertionError("read from a terminal")

    monkeypatch.setitem(task.entry.METHODS, "probe", lambda: 1)
    out = io.StringIO()
    task.entry.main(["probe"], Tty(), out)
    assert out.getvalue() == "1\n"


def test_endpoints_override_for_one_run_only(task, monkeypatch):
    seen = []
    monkeypatch.setitem(task.entry.METHODS, "probe", lambda: seen.append(dict(task.context.current().endpoints)))
    default = dict(task.context.DEFAULT_ENDPOINTS)
    task.entry.main(["probe"], json.dumps({"endpoints": {"okx": "http://127.0.0.1:9"}}), io.StringIO())
    assert seen[0]["okx"] == "http://127.0.0.1:9"
    assert seen[0]["binance"] == default["binance"]
    assert task.context.current().endpoints == default


def test_secrets_never_reach_the_output(task, monkeypatch):
    key = "0x" + "ab" * 32

    def leaky(rpc, private_key):
        task.context.log.info("signing with " + private_key)
        raise ValueError("bad key %s for %s" % (private_key, rpc))

    monkeypatch.setitem(task.entry.METHODS, "leaky", leaky)
    out = io.StringIO()
    task.entry.main(["leaky", "http://127.0.0.1:1", "@secret"], json.dumps({"secrets": [key]}), out)
    assert out.getvalue() == "signing with ***\nerror info: bad key *** for http://127.0.0.1:1\n"


def test_a_real_failure_with_secret_arguments(run):
    key = "0x" + "ab" * 32
    r = run("sendGastoken", "http://127.0.0.1:1", "0x70997970C51812dc3A010C7d01b50e0d17dc79C8",
            "0x70997970C51812dc3A010C7d01b50e0d17dc79C8", "@secret", "0.1", "0", "0", secrets=[key])
    assert len(r.lines) == 1 and r.last.startswith("error info: ") and "Connection refused" in r.last
    assert "ab" * 32 not in r.last


@pytest.mark.parametrize("package, argv, line", [
    ("web3", ["sendGastoken", "http://127.0.0.1:1", "a", "b", "k", "1", "0", "0"], "missing Python package web3"),
    ("requests", ["evmContractinteract", "http://127.0.0.1:1", "ETH", "0x70997970C51812dc3A010C7d01b50e0d17dc79C8", "0x70997970C51812dc3A010C7d01b50e0d17dc79C8", "k", "f", "0", "0", "0", "uint,1"],
     "missing Python package requests"),
    ("requests", ["okxApiwithdraw", "k", "p", "s", "USDT", "1", "0x00", "erc20", "0"], "missing Python package requests"),
    ("binance", ["bnApiwithdraw", "k", "s", "USDT", "0x00", "1", "BSC", "0"], "missing Python package python-binance"),
    ("ua_generator", ["layerswap", "http://127.0.0.1:1", "ARB", "OP", "0x70997970C51812dc3A010C7d01b50e0d17dc79C8",
                      "0x70997970C51812dc3A010C7d01b50e0d17dc79C8", "0.01", "k", "false", "0"],
     "missing Python package ua-generator"),
])
def test_reports_a_missing_package_clearly(task, monkeypatch, package, argv, line):
    import builtins
    real_import = builtins.__import__

    def without(name, *args, **kwargs):
        if name == package or name.startswith(package + "."):
            raise ImportError("No module named %r" % package)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", without)
    monkeypatch.setattr(task.clock, "sleep", lambda s: None)
    out = io.StringIO()
    task.entry.main(argv, "", out)
    assert out.getvalue().startswith("error info: " + line), out.getvalue()


# -- getABI -----------------------------------------------------------------

@pytest.mark.parametrize("configured, expected", [
    ("http://h:1", "http://h:1/api?module=contract&action=getabi&address=0xAb"),
    ("http://h:1/", "http://h:1/api?module=contract&action=getabi&address=0xAb"),
    ("http://h:1/api", "http://h:1/api?module=contract&action=getabi&address=0xAb"),
    ("https://h/v2/api?chainid=324&apikey=K", "https://h/v2/api?chainid=324&apikey=K&module=contract&action=getabi&address=0xAb"),
])
def test_explorer_url(task, monkeypatch, configured, expected):
    with task.context.using(task.context.RunContext(endpoints={"explorer/zkSync": configured})):
        assert task.abi.explorer_url("zkSync", "0xAb") == expected


def test_every_chain_has_a_default_explorer(task):
    for chain in ["ETH", "ARB", "OP", "BSC", "Polygon", "zkSync", "Avalanche", "Fantom"]:
        assert task.context.DEFAULT_ENDPOINTS["explorer/" + chain].startswith("https://")


def test_get_abi_asks_again_waiting_longer_each_time(env, services, run, task, monkeypatch):
    from chain import TARGET
    explorer = services["explorer"]
    explorer.script.extend(["<html>busy</html>", {"status": "0", "message": "NOTOK", "result": "Max rate limit reached"},
                            {"status": "1"}] + ["<html>busy</html>"] * 5)
    seen = {}
    monkeypatch.setitem(task.entry.METHODS, "abi", lambda chain, address: seen.update(abi=task.abi.getABI(chain, address)))
    r = run("abi", "ARB", TARGET)
    assert "doThing" in seen["abi"] and json.loads(seen["abi"])
    # each try: its first line, then the answer or that it asks again
    assert r.lines[:6] == ["正在获取智能合约ABI", "正在重新获取智能合约ABI", "正在获取智能合约ABI",
                           "abi =: Max rate limit reached", "正在获取智能合约ABI", "正在重新获取智能合约ABI"]
    assert r.lines[-2].startswith("abi =: [") and r.last == "None"
    assert len(r.lines) == 2 * 9 + 1 and r.lines[0:-1:2] == ["正在获取智能合约ABI"] * 9
    assert r.sleeps == [1, 2, 4, 8, 16, 30, 30, 30]
    assert len(explorer.requests) == 9 and explorer.requests[-1].query["address"] == TARGET


@pytest.mark.parametrize("slow", [0, 30])
def test_an_explorer_that_fails_for_ever_ends_the_job_within_its_bound(env, services, run, task, monkeypatch, slow):
    """Answers 500 to every request, at once or after `slow` seconds (a request that times out)."""
    explorer = services["explorer"]
    explorer.broken = 500
    slept = []
    monkeypatch.setattr(task.clock, "now", lambda: sum(slept) + slow * len(explorer.requests))
    before = env.w3.eth.get_transaction_count(ACCOUNTS[1][0])
    r = run("evmContractinteract", env.url, "ARB", "0x" + "12" * 20, ACCOUNTS[1][0], "@secret", "f", "0", "0", "0",
            "uint,1", secrets=[ACCOUNTS[1][1]], on_sleep=lambda seconds, count: slept.append(seconds))
    tries = len(explorer.requests)
    outcome, reason = r.verdict
    assert not r.stopped and outcome == "fail"
    assert reason == r.last == "error info: 获取智能合约ABI失败%d次，已放弃：HTTP 500, Internal Server Error" % tries
    assert r.lines[:-1] == ["正在获取智能合约ABI", "正在重新获取智能合约ABI"] * tries
    assert tries <= task.abi.ABI_TRIES and len(r.sleeps) == tries - 1
    # no try starts after the deadline: the whole job ends within minutes
    assert sum(r.sleeps) + slow * (tries - 1) <= task.abi.ABI_DEADLINE
    assert env.w3.eth.get_transaction_count(ACCOUNTS[1][0]) == before


def test_explorer_that_never_verifies_ends_the_job_with_its_answer(env, services, run):
    explorer = services["explorer"]
    explorer.script.extend([{"status": "0", "message": "NOTOK", "result": "Contract source code not verified"}] * 3)
    r = run("evmContractinteract", env.url, "ARB", "0x" + "12" * 20, "0x70997970C51812dc3A010C7d01b50e0d17dc79C8",
            "@secret", "f", "0", "0", "0", "uint,1", secrets=["0x" + "ab" * 32])
    assert r.lines == ["正在获取智能合约ABI", "abi =: Contract source code not verified",
                       "error info: Contract source code not verified"]
    assert len(explorer.requests) == 1 and r.sleeps == []


def test_get_abi_of_an_unknown_chain(task):
    with pytest.raises(ValueError, match="no explorer for chain Moon"):
        task.abi.getABI("Moon", "0x00")


@pytest.mark.parametrize("secret, leaked", [
    ("https://rpc.example.org/v2/KEY123456", "request to rpc.example.org:443 path /v2/KEY123456 failed"),
    ("https://rpc.example.org/v2/KEY123456", "url: /v2/KEY123456?x=1"),
    ("https://node.example.org/?apikey=QUERYKEY99", "GET /?apikey=QUERYKEY99 refused"),
    ("https://node.example.org/?apikey=QUERYKEY99", "apikey=QUERYKEY99"),
])
def test_the_path_and_query_of_a_secret_url_are_scrubbed(task, monkeypatch, secret, leaked):
    monkeypatch.setitem(task.entry.METHODS, "leaky", lambda rpc: task.context.log.info(leaked))
    out = io.StringIO()
    task.entry.main(["leaky", "@secret"], json.dumps({"secrets": [secret]}), out)
    text = out.getvalue()
    assert "KEY123456" not in text and "QUERYKEY99" not in text and "***" in text


def test_runs_at_once_in_threads_keep_their_own_secrets_endpoints_and_lines(task, monkeypatch):
    import threading
    barrier = threading.Barrier(2)

    def probe(name):
        barrier.wait(5)  # both runs are under way at once
        ctx = task.context.current()
        task.context.log.info("me %s okx %s secret %s" % (name, ctx.endpoints["okx"], ctx.secrets[0]))
        barrier.wait(5)
        return name

    monkeypatch.setitem(task.entry.METHODS, "probe", probe)
    outs = {n: io.StringIO() for n in ("a", "b")}
    threads = [threading.Thread(target=task.entry.main, args=(
        ["probe", n], json.dumps({"secrets": ["secret-of-" + n], "endpoints": {"okx": "http://127.0.0.1:9/" + n}}),
        outs[n])) for n in outs]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    for n, other in (("a", "b"), ("b", "a")):
        assert outs[n].getvalue() == "me %s okx http://127.0.0.1:9/%s secret ***\n%s\n" % (n, n, n)
