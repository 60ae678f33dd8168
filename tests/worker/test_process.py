"""The worker run exactly as the program runs it: `<python> -u task.py method
args...` with secret arguments replaced by "@secret" and one JSON object on
the standard input; plus open.py and the chain launcher."""
import json
import select
import subprocess
import sys
import time

import pytest

from chain import ACCOUNTS, SG_ETH, USDC
from conftest import HERE, WORKER, endpoints_for, load_module, python_for_subprocess

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]


@pytest.fixture(scope="module")
def host():
    from hostctl import HostClient
    h = HostClient()
    yield h
    h.close()


@pytest.fixture(params=["spawned", "forked"])
def worker(request):
    """Runs one job as the program does: a fresh interpreter per job, or a
    child forked by the warm worker host."""
    forked = request.param == "forked"
    client = request.getfixturevalue("host") if forked else None

    def _worker(method, *args, secrets=(), endpoints=None, stdin=True, timeout=60):
        channel = json.dumps({"secrets": list(secrets), "endpoints": endpoints or {}}).encode() if stdin else None
        if forked:
            return client.run([method, *args], channel, timeout)
        argv = [python_for_subprocess(), "-u", str(WORKER / "task.py"), method, *args]
        done = subprocess.run(argv, input=channel, stdin=None if stdin else subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode().splitlines()

    return _worker


def test_send_gas_token_as_the_program_runs_it(env, services, worker):
    before = env.w3.eth.get_balance(TO)
    code, out, lines = worker("sendGastoken", env.url, WALLET, TO, "@secret", "0.25", "0", "0", secrets=[KEY])
    assert (code, out) == (0, "")
    hash_line = lines[0]
    assert hash_line.startswith("txHash: 0x") and len(hash_line) == len("txHash: 0x") + 64
    assert [line for line in lines[1:] if "not found" not in line] == ["完成转账，转账金额：0.25", "None"]
    assert env.w3.eth.get_balance(TO) == before + 25 * 10 ** 16
    assert KEY[2:] not in "\n".join(lines)


def test_stargate_with_endpoints_from_stdin(env, services, worker):
    code, out, lines = worker("stargateBridge", env.url, "ARB", "OP", WALLET, "@secret", "0.01", "0", "ETH", "0",
                              secrets=[KEY], endpoints=endpoints_for(services))
    assert code == 0 and lines[-2:] == ["完成tx", "None"]
    assert [q.query["address"] for q in services["explorer"].requests] == list(SG_ETH["ARB"])


def test_okx_withdrawal_with_three_secrets(env, services, worker):
    okx = services["okx"]
    okx.currencies = [{"ccy": "USDC", "chain": "USDC-Optimism", "minFee": "0.2"}]
    code, out, lines = worker("okxApiwithdraw", "@secret", "@secret", "@secret", "USDC", "3", TO, "optimism", "0",
                              secrets=[okx.key, okx.passphrase, okx.secret], endpoints={"okx": okx.url})
    assert code == 0 and lines[-1] == "1" and okx.problems == []
    text = "\n".join(lines)
    assert okx.secret not in text and okx.passphrase not in text and okx.key not in text


def test_send_token_and_unknown_method(env, worker):
    env.mint(WALLET, 10 ** 6)
    code, out, lines = worker("sendToken", env.url, USDC, WALLET, TO, "@secret", "0.5", "0", "0", secrets=[KEY])
    assert code == 0 and lines[0].startswith("txHash: 0x") and lines[-2:] == ["完成tx", "None"]
    assert env.token().functions.balanceOf(TO).call() == 500000
    assert worker("nosuch", "a") == (0, "", ["Invalid function name"])


@pytest.mark.parametrize("stdin", [False, True])
def test_no_channel_means_default_hosts(worker, stdin):
    # A closed or empty standard input: no secrets; the wrong argument count is the only error.
    code, out, lines = worker("sendGastoken", "only-one", stdin=stdin)
    assert code == 0 and len(lines) == 1 and lines[0].startswith("error info: sendGastoken() missing 6")


def test_lines_arrive_while_the_worker_runs():
    proc = subprocess.Popen([python_for_subprocess(), "-u", str(WORKER / "task.py"), "test"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        ready, _, _ = select.select([proc.stderr], [], [], 15)
        assert ready, "no line within 15 s"
        assert proc.stderr.readline().decode() == "当前进度-=-=: 0\n"
        assert proc.poll() is None  # still sleeping towards the next line
    finally:
        proc.terminate()
        proc.wait(10)
        proc.stdout.close()
        proc.stderr.close()


# -- open.py -------------------------------------------------------------------

@pytest.fixture
def opener(monkeypatch):
    from fakes import FakeAds
    ads = FakeAds()
    module = load_module("qor_open", WORKER / "open.py")
    monkeypatch.setattr(module, "ADS_HOST", ads.url)
    drivers = []

    class FakeChrome:
        def __init__(self, service, options):
            self.path = service.path
            self.debugger = options.experimental_options["debuggerAddress"]
            drivers.append(self)

    monkeypatch.setattr(module.webdriver, "Chrome", FakeChrome)
    yield module, ads, drivers
    ads.stop()


@pytest.mark.parametrize("cache, clears", [("0", True), (0, True), ("1", False)])
def test_open_attaches_a_driver(opener, capsys, cache, clears):
    module, ads, drivers = opener
    driver, stop_url = module.adspower("12", cache)
    (d,) = drivers
    assert driver is d and (d.path, d.debugger) == ("/opt/chromedriver", "127.0.0.1:9222")
    assert stop_url == ads.url + "/api/v1/browser/stop?serial_number=12"
    (req,) = ads.requests
    assert req.path == "/api/v1/browser/start"
    expected = {"serial_number": "12", "open_tabs": "1", "launch_args": '["--disable-popup-blocking"]'}
    if clears:
        expected["clear_cache_after_closing"] = "1"
    assert req.query == expected
    assert capsys.readouterr().out.startswith("{'code': 0")


def test_open_gives_up_after_five_attempts(opener, capsys):
    module, ads, drivers = opener
    ads.answers.extend([{"code": -1, "msg": "profile not found"}] * 4 + ["not json"])
    assert module.adspower("7&x=1", 1) == ("err", "err")
    out = capsys.readouterr().out.splitlines()
    assert out.count("报错：profile not found") == 4 and out.count("报错：please check ads_serial_number") == 4
    assert out[-2:] == ["打开7&x=1号浏览器失败，正在重试", "报错：打开7&x=1号浏览器失败"]
    assert len(ads.requests) == 5 and all(q.query["serial_number"] == "7&x=1" for q in ads.requests)
    assert drivers == []


# -- the chain launcher -------------------------------------------------------

def test_chainctl_prints_its_chain_and_stops_on_sigterm():
    import requests
    proc = subprocess.Popen([sys.executable, str(HERE / "chainctl.py")], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        assert ready, "chainctl printed nothing"
        info = json.loads(proc.stdout.readline())
        chain_id = requests.post(info["rpc"], json={"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []})
        assert chain_id.json()["result"] == hex(info["chainId"])
        code = requests.post(info["rpc"], json={"jsonrpc": "2.0", "id": 1, "method": "eth_getCode",
                                                "params": [info["contracts"]["USDC"], "latest"]}).json()["result"]
        assert len(code) > 100
        abi = requests.get(info["endpoints"]["explorer/zkSync"], params={
            "module": "contract", "action": "getabi", "address": info["contracts"]["USDC"]}).json()["result"]
        assert "balanceOf" in abi
        assert len(info["accounts"]) >= 5 and info["accounts"][0]["privateKey"].startswith("0x")
    finally:
        proc.terminate()
        start = time.time()
        assert proc.wait(20) == 0 and time.time() - start < 20
        proc.stdout.close()
        proc.stderr.close()
