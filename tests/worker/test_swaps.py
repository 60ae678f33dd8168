"""Swap and contract-call methods against the local chain."""
import io

import pytest
from web3 import Web3

from chain import ACCOUNTS, ROUTERS, SYNC_FACTORY, SYNC_POOL, TARGET, USDC, WETH
from helpers import addr, gas_share, gwei, mine_after, receipt_of, tx_of, words

WALLET, KEY = ACCOUNTS[1]
NOW = 1_700_000_000.25
ZERO = "0x0000000000000000000000000000000000000000"


@pytest.fixture(autouse=True)
def fixed_clock(task, monkeypatch):
    monkeypatch.setattr(task.clock, "now", lambda: NOW)


def nonce(chain):
    return chain.w3.eth.get_transaction_count(WALLET)


def weth(chain):
    return chain.contract("WETH9", WETH)


# -- syncswap: ETH <-> WETH ------------------------------------------------

def test_syncswap_wraps_a_fixed_amount(env, run):
    r = run("syncswap", env.url, "0.5", "1", WALLET, "@secret", "3", "0", secrets=[KEY])
    assert r.last == "None" and r.has("完成tx")
    (h,) = r.tx_hashes()
    assert r.lines[0] == "txHash:" + h
    tx = tx_of(env, h)
    assert tx["to"] == WETH and tx["value"] == 5 * 10 ** 17 and tx["gas"] == 2168979
    assert bytes(tx["input"]).hex() == "d0e30db0"
    assert weth(env).functions.balanceOf(WALLET).call() == 5 * 10 ** 17


def test_syncswap_share_keeps_the_gas_reserve(env, run):
    balance = env.w3.eth.get_balance(WALLET)
    r = run("syncswap", env.url, "100%", "1", WALLET, "@secret", "3", "0", secrets=[KEY])
    tx = tx_of(env, r.tx_hashes()[0])
    assert tx["value"] == gas_share(balance, gwei(3), 2168979, 1.0)
    # what stays: the reserve for 2168979 gas at the cap and 0.0001, less the gas actually spent
    spent = receipt_of(env, tx["hash"])["gasUsed"] * tx["gasPrice"]
    left = env.w3.eth.get_balance(WALLET)
    assert abs(left + spent - (gwei(3) * 2168979 + 10 ** 14)) <= 1


@pytest.mark.parametrize("x", ["2", "0", "9"])
def test_syncswap_other_x_unwraps(env, run, x):
    env.send(weth(env).functions.deposit(), sender=WALLET, value=10 ** 18)
    eth_before = env.w3.eth.get_balance(WALLET)
    r = run("syncswap", env.url, "50%", x, WALLET, "@secret", "0", "0", secrets=[KEY])
    tx = tx_of(env, r.tx_hashes()[0])
    sel, w = words(tx["input"])
    assert (sel, w, tx["value"], tx["gas"]) == ("0x2e1a7d4d", [5 * 10 ** 17], 0, 2168979)
    assert weth(env).functions.balanceOf(WALLET).call() == 5 * 10 ** 17
    spent = receipt_of(env, tx["hash"])["gasUsed"] * tx["gasPrice"]
    assert env.w3.eth.get_balance(WALLET) == eth_before + 5 * 10 ** 17 - spent


def test_syncswap_share_below_the_reserve_sends_nothing(env, run):
    poor, poor_key = ACCOUNTS[4]
    env.rpc("anvil_setBalance", poor, hex(10 ** 13))
    r = run("syncswap", env.url, "100%", "1", poor, "@secret", "3", "0", secrets=[poor_key])
    assert len(r.lines) == 1 and r.last.startswith("error info: ")
    assert env.w3.eth.get_transaction_count(poor) == 0


# -- the four DEX swaps ------------------------------------------------------

def expected_words(method, x, wallet, amount, pool_quote=None):
    w, u, a, d_ms, d_s = addr(WETH), addr(USDC), addr(wallet), int(NOW * 1000) + 1800000, int(NOW) + 1800
    if method == "velocore":
        if x == "1":
            return "0x67ffb66a", [0, 0x80, a, d_ms, 1, w, u, 0]
        return "0x18a13086", [amount, 0, 0xa0, a, d_ms, 1, u, w, 0]
    if method == "spacefi":
        if x == "1":
            return "0x7ff36ab5", [0, 0x80, a, d_s, 2, w, u]
        return "0x18cbafe5", [amount, 0, 0xa0, a, d_s, 2, u, w]
    if method == "syncswap1":
        quote = amount * 3 + 7
        return "0x2cc4081e", [0x60, int(quote * 0.99), d_s, 1, 0x20, 0x60, 0 if x == "1" else u, amount, 1, 0x20,
                              addr(SYNC_POOL), 0x80, 0, 0x100, 0x60, w if x == "1" else u, a, 2 if x == "1" else 1, 0]
    raise AssertionError(method)


def izumi_swap_words(x, wallet, amount):
    path_in, path_out = (WETH, USDC) if x == "1" else (USDC, WETH)
    path = bytes.fromhex(path_in[2:] + "0007d0" + path_out[2:]) + bytes(21)
    return [0x20, 0xa0, addr(wallet) if x == "1" else 0, amount, 0, int(NOW) + 1800, 0x2b,
            int.from_bytes(path[:32], "big"), int.from_bytes(path[32:], "big")]


def decode_izumi(chain, data):
    router = chain.w3.eth.contract(abi=[{"inputs": [{"name": "data", "type": "bytes[]"}], "name": "multicall",
                                         "outputs": [], "stateMutability": "payable", "type": "function"}])
    fn, args = router.decode_function_input(data)
    assert fn.fn_name == "multicall"
    return [bytes(b) for b in args["data"]]


# amount word offset in the call data, for the router to pull the USDC
PULL_OFFSET = {"velocore": 4, "spacefi": 4, "izumi": 264, "syncswap1": 228}
DEX = ["velocore", "spacefi", "izumi", "syncswap1"]


@pytest.mark.parametrize("method", DEX)
def test_dex_eth_in(env, run, method):
    router = ROUTERS[method]
    r = run(method, env.url, WALLET, "@secret", "3", "0.25", "1", "0", secrets=[KEY])
    assert r.last == "None" and r.has("完成tx"), r
    (h,) = r.tx_hashes()
    assert r.lines[0] == ("eth换usdc" if method == "velocore" else "txHash:" + h)
    assert not (method != "velocore" and r.has("eth换usdc"))
    tx = tx_of(env, h)
    amount = Web3.to_wei("0.25", "ether")
    assert tx["to"] == router and tx["value"] == amount
    assert 2361235 + 10000 <= tx["gas"] <= 2361235 + 20000
    assert tx["gasPrice"] <= gwei(3)
    if method == "izumi":
        swap, second = decode_izumi(env, tx["input"])
        assert "0x" + swap[:4].hex() == "0x75ceafe6"
        assert words(swap)[1] == izumi_swap_words("1", WALLET, amount)
        assert second.hex() == "12210e8a"
    else:
        assert words(tx["input"]) == expected_words(method, "1", WALLET, amount)
    assert env.w3.eth.get_balance(router) == amount
    assert env.contract("Recorder", router).functions.calls().call() == 1


@pytest.mark.parametrize("method", DEX)
def test_dex_usdc_in_approves_first(env, run, method):
    router = ROUTERS[method]
    env.mint(WALLET, 10 * 10 ** 6)
    env.send(env.contract("Recorder", router).functions.setPull(USDC, PULL_OFFSET[method]))
    r = run(method, env.url, WALLET, "@secret", "0", "1.5", "2", "0", secrets=[KEY])
    assert r.last == "None", r
    approve_hash, swap_hash = r.tx_hashes()
    order = [r.index("正在授权USDC"), r.index("txHash: " + approve_hash), r.index("完成tx"),
             r.index("等待授权USDC链上同步"), r.index("txHash:" + swap_hash)]
    assert order == sorted(order)
    assert r.lines.count("完成tx") == 2
    approve = tx_of(env, approve_hash)
    token = env.token()
    fn, args = token.decode_function_input(approve["input"])
    assert (fn.fn_name, args["spender"], args["amount"], approve["to"]) == ("approve", router, 10 ** 27, USDC)
    swap = tx_of(env, swap_hash)
    assert receipt_of(env, approve_hash)["blockNumber"] < receipt_of(env, swap_hash)["blockNumber"]
    assert swap["value"] == 0
    if method == "izumi":
        s, second = decode_izumi(env, swap["input"])
        assert words(s)[1] == izumi_swap_words("2", WALLET, 1500000)
        assert words(second) == ("0x49404b7c", [0, addr(WALLET)])
    else:
        assert words(swap["input"]) == expected_words(method, "2", WALLET, 1500000)
    assert token.functions.balanceOf(router).call() == 1500000
    assert token.functions.balanceOf(WALLET).call() == 8500000
    assert 5 in r.sleeps


@pytest.mark.parametrize("method", ["velocore", "syncswap1"])
def test_dex_usdc_in_with_allowance_sends_no_approval(env, run, method):
    env.mint(WALLET, 10 ** 6)
    env.send(env.token().functions.approve(ROUTERS[method], 10 ** 30), sender=WALLET)
    r = run(method, env.url, WALLET, "@secret", "0", "40%", "2", "0", secrets=[KEY])
    assert not r.has("正在授权USDC") and not r.has("等待授权USDC链上同步")
    (h,) = r.tx_hashes()
    assert words(tx_of(env, h)["input"]) == expected_words(method, "2", WALLET, 400000)


def test_dex_usdc_range_amount(env, run):
    env.mint(WALLET, 10 ** 6)
    env.send(env.token().functions.approve(ROUTERS["spacefi"], 10 ** 30), sender=WALLET)
    r = run("spacefi", env.url, WALLET, "@secret", "0", "0.5-0.8", "2", "0", secrets=[KEY])
    amount = words(tx_of(env, r.tx_hashes()[0])["input"])[1][0]
    assert 500000 <= amount <= 800000 and amount % 10 == 0


@pytest.mark.parametrize("method", DEX)
def test_dex_share_of_eth_uses_the_reserve(env, run, method):
    balance = env.w3.eth.get_balance(WALLET)
    r = run(method, env.url, WALLET, "@secret", "4", "40%", "1", "0", secrets=[KEY])
    tx = tx_of(env, r.tx_hashes()[0])
    reserve_gas = 1000000 if method == "izumi" else tx["gas"]
    assert tx["value"] == gas_share(balance, gwei(4), reserve_gas, 0.4)


@pytest.mark.parametrize("method", DEX)
def test_dex_rejects_other_x_before_sending(env, run, method):
    r = run(method, env.url, WALLET, "@secret", "0", "0.1", "3", "0", secrets=[KEY])
    assert len(r.lines) == 1 and r.last.startswith("error info: ")
    assert nonce(env) == 0


def test_syncswap1_without_pool_sends_nothing(env, run):
    env.send(env.contract("SyncFactory", SYNC_FACTORY).functions.setPool(WETH, USDC, ZERO))
    r = run("syncswap1", env.url, WALLET, "@secret", "0", "0.1", "1", "0", secrets=[KEY])
    assert r.lines == ["无池子信息", "None"]
    assert nonce(env) == 0


def test_gas_above_the_cap_waits_until_it_falls(env, run):
    env.set_base_fee(gwei(100))
    assert env.w3.eth.gas_price > gwei(5)

    def lower(seconds, count):
        if count == 2:
            env.set_base_fee(gwei(1))

    r = run("spacefi", env.url, WALLET, "@secret", "5", "0.01", "1", "0", secrets=[KEY], on_sleep=lower)
    assert r.lines[:2] == ["当前gas高于设定gas，请等待"] * 2
    assert r.sleeps[:2] == [5, 5]
    tx = tx_of(env, r.tx_hashes()[0])
    assert tx["gasPrice"] <= gwei(5)
    assert r.has("完成tx")


def test_reverted_swap_is_not_reported_done(env, run):
    env.send(env.contract("Recorder", ROUTERS["velocore"]).functions.setReverting(True))
    r = run("velocore", env.url, WALLET, "@secret", "0", "0.01", "1", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert receipt_of(env, h)["status"] == 0
    assert not r.has("完成tx")
    assert r.lines[-2:] == ["交易失败(reverted)，tx hash：" + h, "None"]


def test_reverted_approval_ends_before_the_swap(env, services, run):
    proxy = services["proxy"]
    proxy.overrides["eth_estimateGas"] = hex(200000)
    env.mint(WALLET, 10 ** 6)
    env.send(env.token().functions.setFailApprove(True))
    r = run("izumi", proxy.url, WALLET, "@secret", "0", "1", "2", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert receipt_of(env, h)["status"] == 0
    assert r.quiet == ["正在授权USDC", "txHash: " + h, "交易失败(reverted)，tx hash：" + h, "None"]
    assert nonce(env) == 1


@pytest.mark.parametrize("mined_at, polls_said, slept", [
    (0.1, 1, None),     # a moment after the first ask: found well within the first second
    (1, 1, 1),          # as the second window opens
    (2.5, 3, 3),
])
def test_receipt_wait_ends_once_mined(env, run, mined_at, polls_said, slept):
    env.rpc("evm_setAutomine", False)
    try:
        r = run("syncswap", env.url, "0.01", "1", WALLET, "@secret", "0", "0", secrets=[KEY],
                on_sleep=mine_after(env, mined_at))
    finally:
        env.rpc("evm_setAutomine", True)
    assert r.lines[1:] == ["gas过低,等待写入区块中。。。"] * polls_said + ["完成tx", "None"]
    assert sum(r.sleeps) == slept if slept is not None else mined_at <= sum(r.sleeps) < 0.5
    ends, _ = r.receipt_windows(1)
    assert all(b - a == 1 for a, b in zip(ends, ends[1:]))  # one pending line per 1 s window


def test_receipt_timeout_after_180_polls(env, run):
    env.rpc("evm_setAutomine", False)
    try:
        r = run("syncswap", env.url, "0.01", "1", WALLET, "@secret", "0", "0", secrets=[KEY])
    finally:
        env.rpc("evm_mine")
        env.rpc("evm_setAutomine", True)
    (h,) = r.tx_hashes()
    assert r.lines.count("gas过低,等待写入区块中。。。") == 180 and sum(r.sleeps) == 180
    ends, partial = r.receipt_windows(1)
    assert ends == list(range(2, 182)) and partial == 0  # after the hash, one pending line per window
    assert r.lines[-2:] == ["gas过低，180s未被写入进区块，tx hash：" + h + "。", "None"]
    assert not r.has("完成tx")


# -- evmContractinteract -------------------------------------------------------

def test_contract_call_main_path(env, services, run):
    other = ACCOUNTS[3][0]
    explorer = services["explorer"]
    r = run("evmContractinteract", env.url, "zkSync", TARGET, WALLET.lower(), "@secret", "doThing", "3", "0.01",
            "0", "address,%s;uint256,60" % other, secrets=[KEY],
            endpoints={"explorer/zkSync": explorer.url + "/zksync/api?chainid=324"})
    assert r.lines[0] == "正在获取智能合约ABI" and r.lines[1].startswith("abi =: [")
    (h,) = r.tx_hashes()
    assert r.quiet[2:] == ["txHash: " + h, "完成tx", "None"]
    target = env.contract("Target", TARGET)
    assert target.functions.lastWho().call() == other
    assert target.functions.lastN().call() == 60
    assert target.functions.lastValue().call() == 10 ** 16
    (req,) = explorer.requests
    assert req.path == "/zksync/api" and req.query["chainid"] == "324" and req.query["address"] == TARGET
    assert tx_of(env, h)["gasPrice"] <= gwei(3)


@pytest.mark.parametrize("data, args", [
    ("address,0x46F8B3e60dcdE68553be074274b6f23123456789;int,60", ["0x46F8B3e60dcdE68553be074274b6f23123456789", 60]),
    # an address argument in lower case reaches the contract in checksum form
    ("address,0x46f8b3e60dcde68553be074274b6f23123456789", ["0x46F8B3e60dcdE68553be074274b6f23123456789"]),
    ("uint256,5", [5]),
    ("bool,true", ["bool,true"]),
    ("string,hello,world", ["hello"]),
    ("address[],0x1", ["0x1"]),
    ("int8,-3;str,x", [-3, "x"]),
])
def test_contract_call_data_input(task, monkeypatch, run, data, args):
    seen = []
    monkeypatch.setattr(task.swaps, "getABI", lambda chain, address: "[]")
    monkeypatch.setattr(task.swaps, "callcontract", lambda *a: seen.append(list(a[8:])))
    r = run("evmContractinteract", "http://127.0.0.1:1", "ETH", TARGET, WALLET, "k", "f", "0", "0", "0", data)
    assert r.last == "None" and seen == [args]


@pytest.mark.parametrize("data", ["int,abc", "address", "uint256",
                                  # a mixed-case address whose checksum is wrong: a typing error
                                  "address,0x46f8B3E60DCDE68553be074274B6F23123456789"])
def test_contract_call_bad_data_ends_before_the_delay(run, data):
    r = run("evmContractinteract", "http://127.0.0.1:1", "ETH", TARGET, WALLET, "k", "f", "0", "0", "30", data)
    assert len(r.lines) == 1 and r.last.startswith("error info: ") and r.sleeps == []


@pytest.mark.parametrize("value", ["1%", "0.1-0.2", "x"])
def test_contract_call_value_must_be_a_number(env, run, value):
    r = run("evmContractinteract", env.url, "ETH", TARGET, WALLET, "@secret", "doThing", "0", value, "0",
            "uint256,1", secrets=[KEY])
    assert len(r.lines) == 1 and r.last.startswith("error info: ")


def test_contract_call_that_would_revert_fails_in_estimation(env, run):
    r = run("evmContractinteract", env.url, "ARB", TARGET, WALLET, "@secret", "doThing", "0", "0", "0",
            "address,%s;uint256,13" % WALLET, secrets=[KEY])
    assert r.last.startswith("error info: ") and "unlucky number" in r.last
    assert nonce(env) == 0


def test_contract_call_waits_for_the_cap(env, run):
    env.set_base_fee(gwei(60))

    def lower(seconds, count):
        env.set_base_fee(gwei(1))

    r = run("evmContractinteract", env.url, "ETH", TARGET, WALLET, "@secret", "doThing", "2", "0", "0",
            "address,%s;uint256,2" % WALLET, secrets=[KEY], on_sleep=lower)
    i = r.index("当前gas高于设定gas，请等待")
    assert i < r.index("txHash: ") and r.sleeps[0] == 5 and max(r.sleeps[1:], default=0) <= 1 and r.has("完成tx")


def test_approval_not_mined_in_time_ends_the_job_with_its_hash(env, services, run):
    # The node never reports a receipt: the approval is not mined within its polls.
    proxy = services["proxy"]
    proxy.overrides["eth_getTransactionReceipt"] = None
    env.mint(WALLET, 10 ** 6)
    r = run("spacefi", proxy.url, WALLET, "@secret", "0", "1", "2", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.lines[-2] == "gas过低，180s未被写入进区块，tx hash：" + h + "。"
    assert r.last == "error info: 授权交易未写入区块，授权tx hash：" + h
    assert not r.has("等待授权USDC链上同步") and sum(r.sleeps) == 180
    assert nonce(env) == 1  # the approval only; no swap was sent


# -- the receipt wait against a scripted node ------------------------------------

class ScriptedNode:
    """Stands in for a client: each receipt request takes the next answer of the
    script ("missing", "error", or a receipt status); past its end, "missing"."""

    def __init__(self, not_found, script):
        self.eth, self.not_found, self.script, self.asks = self, not_found, list(script), 0

    def get_transaction_receipt(self, tx_hash):
        self.asks += 1
        what = self.script.pop(0) if self.script else "missing"
        if what == "missing":
            raise self.not_found("Transaction with hash: '%s' not found." % tx_hash)
        if what == "error":
            raise ConnectionError("node hiccup")
        return {"status": what}


HASH = "0x" + "ab" * 32
PENDING = "gas过低,等待写入区块中。。。"


@pytest.mark.parametrize("gastoken, script, lines, outcome", [
    # a contract call: a node error on an extra ask inside a window does not end the wait
    (False, ["missing", "error", "error", 1], [PENDING, "done"], True),
    (False, ["missing"] * 7 + [0], [PENDING] * 2 + ["交易失败(reverted)，tx hash：" + HASH], False),
    # a gas-token transfer: the node's error, once per window, then the time-out
    (True, ["error", "missing", "error"], ["node hiccup", "not found", "not found", "late " + HASH], None),
])
def test_receipt_wait_says_one_line_per_window(task, monkeypatch, gastoken, script, lines, outcome):
    slept = []
    monkeypatch.setattr(task.chain.clock, "sleep", slept.append)
    node = ScriptedNode(task.net.not_found_error(), script)
    how = task.chain.Receipts(polls=3, interval=5 if gastoken else 1, pending=None if gastoken else PENDING,
                              mined="done", timeout="late {hash}", log_errors=gastoken)
    out = io.StringIO()
    ctx = task.context.RunContext(out)
    with task.context.using(ctx):
        assert task.chain.wait_receipt(node, HASH, how) is outcome
    said = [("not found" if "not found" in line else line) for line in out.getvalue().splitlines()]
    assert said == lines and node.asks > len(lines)
    if outcome is None:
        assert sum(slept) == 15  # the three windows in full


def test_receipt_wait_node_error_at_a_window_start_ends_a_contract_call(task, monkeypatch):
    # The first window asks six times (its start and five short pauses); the second opens with the error.
    monkeypatch.setattr(task.chain.clock, "sleep", lambda s: None)
    node = ScriptedNode(task.net.not_found_error(), ["missing"] * 6 + ["error"])
    with task.context.using(task.context.RunContext(io.StringIO())):
        with pytest.raises(ConnectionError):
            task.chain.wait_receipt(node, HASH)
