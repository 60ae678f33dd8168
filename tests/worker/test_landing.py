"""Transactions that land: EIP-1559 fees under the cap, nonces that know what is pending, the
"unconfirmed" verdict of a transaction not mined in time, and no second send when the node's answer
is lost."""
import pytest
from web3 import Web3

from chain import ACCOUNTS, TARGET, USDC
from fakes import RpcProxy
from helpers import gwei, receipt_of, tx_of

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]
PENDING = "钱包有待确认的交易（nonce {}），为避免替换它，本任务未发送；请先加速或取消它"

# Every way a method builds a transaction: the gas-token transfer, a contract call (token transfer,
# contract interaction, Stargate), raw call data (syncswap) and a call built by hand (izumi).
JOBS = {
    "sendGastoken": lambda url, cap: ("sendGastoken", url, WALLET, TO, "@secret", "0.01", cap, "0"),
    "sendToken": lambda url, cap: ("sendToken", url, USDC, WALLET, TO, "@secret", "1", cap, "0"),
    "evmContractinteract": lambda url, cap: ("evmContractinteract", url, "ETH", TARGET, WALLET, "@secret", "doThing",
                                             cap, "0", "0", "address,%s;uint256,2" % WALLET),
    "syncswap": lambda url, cap: ("syncswap", url, "0.01", "1", WALLET, "@secret", cap, "0"),
    "izumi": lambda url, cap: ("izumi", url, WALLET, "@secret", cap, "0.01", "1", "0"),
    "stargateBridge": lambda url, cap: ("stargateBridge", url, "ARB", "OP", WALLET, "@secret", "0.01", cap, "ETH", "0"),
}


def job(name, url, cap):
    return JOBS[name](url, cap)


@pytest.fixture
def base_fee(env):
    """Sets the chain's base fee for a test; anvil's next base fee is put back after it (a reverted
    snapshot keeps it)."""
    yield env.set_base_fee
    env.set_base_fee(gwei(1))


@pytest.fixture
def pause(env):
    """pause() pauses mining: sent transactions stay pending until the test mines.  Mining goes on
    after the test."""
    yield lambda: env.rpc("evm_setAutomine", False)
    env.rpc("evm_mine")
    env.rpc("evm_setAutomine", True)


def fees_of(tx):
    return {"type": 2, "maxFeePerGas": str(tx["maxFeePerGas"]), "maxPriorityFeePerGas": str(tx["maxPriorityFeePerGas"])}


# -- fees ------------------------------------------------------------------------

@pytest.mark.parametrize("name", list(JOBS))
def test_every_method_sends_eip1559_within_the_cap(env, base_fee, run, name):
    env.mint(WALLET, 10 ** 6)
    base_fee(gwei(2))       # base 2 + priority 1 is within the cap of 4; twice the base + priority is not
    r = run(*job(name, env.url, "4"), secrets=[KEY])
    assert r.verdict == ("success", ""), r
    (h,) = r.tx_hashes()
    tx, receipt = tx_of(env, h), receipt_of(env, h)
    assert receipt["type"] == 2 and receipt["status"] == 1
    assert (tx["maxFeePerGas"], tx["maxPriorityFeePerGas"]) == (gwei(4), gwei(1))  # the cap bounds the max fee
    (sent,) = r.events("tx")
    assert sent["fees"] == fees_of(tx)


@pytest.mark.parametrize("name", ["sendGastoken", "evmContractinteract"])
def test_the_cap_is_compared_with_base_fee_plus_priority_fee(env, base_fee, run, name):
    base_fee(gwei(3.5))     # the base fee alone is within the cap of 4, with the priority fee it is not

    def fall(seconds, count):
        if count == 2:
            env.set_base_fee(gwei(1))

    r = run(*job(name, env.url, "4"), secrets=[KEY], on_sleep=fall)
    assert r.lines.count("当前gas高于设定gas，请等待") == 2 and r.index("当前gas高于设定gas，请等待") < r.index("txHash")
    tx = tx_of(env, r.tx_hashes()[0])
    assert tx["type"] == 2 and tx["maxFeePerGas"] <= gwei(4) and r.verdict == ("success", "")


def test_cap_zero_pays_what_the_chain_asks(env, services, run):
    services["layerswap"].statuses.append("completed")
    for argv in (job("sendGastoken", env.url, "0"),
                 ("layerswap", env.url, "ARB", "zkera", WALLET, TO, "0.01", "@secret", "false", "0")):  # no cap at all
        r = run(*argv, secrets=[KEY])
        tx = tx_of(env, r.tx_hashes()[0])
        parent = env.w3.eth.get_block(tx["blockNumber"] - 1)
        assert tx["type"] == 2 and tx["maxFeePerGas"] == 2 * parent["baseFeePerGas"] + tx["maxPriorityFeePerGas"]
        assert not r.has("当前gas高于设定gas，请等待")


def test_an_absurd_priority_fee_suggestion_is_bounded(env, services, run):
    proxy = services["proxy"]
    proxy.overrides["eth_maxPriorityFeePerGas"] = hex(gwei(5000))
    r = run(*job("sendGastoken", proxy.url, "0"), secrets=[KEY])
    tx = tx_of(env, r.tx_hashes()[0])
    assert tx["maxPriorityFeePerGas"] == gwei(50)


def test_no_suggested_priority_fee_falls_back_on_the_gas_price(env, services, run):
    # A chain that prices by the tip (base fee 0 on BSC) and a node that suggests no tip would leave a
    # transaction nobody mines: what the node's gas price asks above the base fee is offered instead.
    proxy = services["proxy"]
    proxy.overrides["eth_maxPriorityFeePerGas"] = "0x0"
    proxy.overrides["eth_gasPrice"] = hex(env.w3.eth.get_block("latest")["baseFeePerGas"] + gwei(3))
    r = run(*job("sendGastoken", proxy.url, "0"), secrets=[KEY])
    assert tx_of(env, r.tx_hashes()[0])["maxPriorityFeePerGas"] == gwei(3)


def test_estimated_gas_limits_get_a_margin(env, run):
    estimate = env.contract("Target", TARGET).functions.doThing(WALLET, 2).estimate_gas({"from": WALLET})
    r = run(*job("evmContractinteract", env.url, "0"), secrets=[KEY])
    assert tx_of(env, r.tx_hashes()[0])["gas"] == -(-estimate * 6 // 5)


def test_a_chain_without_base_fee_keeps_legacy_transactions(legacy, run):
    assert "baseFeePerGas" not in legacy.w3.eth.get_block("latest")
    r = run(*job("sendGastoken", legacy.url, "4"), secrets=[KEY])
    (h,) = r.tx_hashes()
    tx = tx_of(legacy, h)
    assert receipt_of(legacy, h)["type"] == 0 and tx["gasPrice"] <= gwei(4)
    assert r.events("tx")[0]["fees"] == {"type": 0, "gasPrice": str(tx["gasPrice"])}
    assert r.verdict == ("success", "")


# -- nonces ------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["sendGastoken", "sendToken", "evmContractinteract", "syncswap", "izumi"])
def test_a_wallet_with_a_pending_transaction_sends_nothing(env, pause, run, name):
    env.mint(WALLET, 10 ** 6)
    pause()
    earlier = env.w3.eth.send_transaction({"from": WALLET, "to": TO, "value": 1})
    r = run(*job(name, env.url, "0"), secrets=[KEY])
    assert r.last == PENDING.format(0) and not r.has("txHash")
    assert r.verdict == ("fail", PENDING.format(0)) and r.events("tx") == []
    assert env.w3.eth.get_block("pending")["transactions"] == [earlier]  # left alone
    env.rpc("evm_mine")
    assert receipt_of(env, earlier)["status"] == 1 and env.w3.eth.get_transaction_count(WALLET) == 1


def test_layerswap_with_a_pending_transaction_asks_the_service_nothing(env, services, pause, run):
    pause()
    env.w3.eth.send_transaction({"from": WALLET, "to": TO, "value": 1})
    r = run("layerswap", env.url, "ARB", "zkera", WALLET, TO, "0.01", "@secret", "false", "0", secrets=[KEY])
    assert r.lines == [PENDING.format(0)] and services["layerswap"].requests == []


def test_the_pending_refusal_names_the_first_pending_nonce(env, pause, run):
    pause()
    env.w3.eth.send_transaction({"from": WALLET, "to": TO, "value": 1})
    env.rpc("evm_mine")
    env.w3.eth.send_transaction({"from": WALLET, "to": TO, "value": 1})
    env.w3.eth.send_transaction({"from": WALLET, "to": TO, "value": 1})
    r = run(*job("sendGastoken", env.url, "0"), secrets=[KEY])
    assert r.lines == [PENDING.format(1)]


# -- not mined within the wait ---------------------------------------------------------

@pytest.mark.parametrize("name, line", [
    ("sendGastoken", "gas过低，检测5分钟未被写入进区块，转账hash：{}，请自行查询。"),
    ("sendToken", "gas过低，180s未被写入进区块，tx hash：{}。"),
    ("syncswap", "gas过低，180s未被写入进区块，tx hash：{}。"),
])
def test_a_transaction_not_mined_in_time_is_unconfirmed(env, pause, run, name, line):
    env.mint(WALLET, 10 ** 6)
    pause()
    r = run(*job(name, env.url, "0"), secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.lines[-2:] == [line.format(h), "None"]  # the visible lines stay
    assert [(e["hash"], e["status"]) for e in r.events("txStatus")] == [(h, "unconfirmed")]
    assert r.verdict == ("unconfirmed", "交易已发送但未确认，txHash:" + h)
    assert env.w3.eth.get_block("pending")["transactions"] == [Web3.to_bytes(hexstr=h)]


# -- the node's answer is lost ---------------------------------------------------------

LOSE, DROP, BAD_GATEWAY, NULL = RpcProxy.LOSE, RpcProxy.DROP, RpcProxy.BAD_GATEWAY, RpcProxy.NULL


@pytest.mark.parametrize("automine, faults, sends", [
    # taken, then the connection closed unanswered: found by its hash, not sent again
    (True, {"eth_sendRawTransaction": [DROP]}, 1),
    (False, {"eth_sendRawTransaction": [DROP]}, 1),
    (True, {"eth_sendRawTransaction": [BAD_GATEWAY]}, 1),
    # never arrived: the same signed bytes once more
    (True, {"eth_sendRawTransaction": [LOSE]}, 2),
    (True, {"eth_sendRawTransaction": [LOSE, LOSE, DROP]}, 3),
    # taken, but the node did not show it at once: the resend is refused ("nonce too low" once
    # mined, "already imported" while pending), and the hash settles it
    (True, {"eth_sendRawTransaction": [DROP], "eth_getTransactionByHash": [NULL],
            "eth_getTransactionReceipt": [NULL]}, 2),
    (False, {"eth_sendRawTransaction": [DROP], "eth_getTransactionByHash": [NULL],
             "eth_getTransactionReceipt": [NULL]}, 2),
])
def test_a_lost_answer_never_sends_a_second_transaction(env, services, run, automine, faults, sends):
    proxy = services["proxy"]
    proxy.faults.update({m: list(f) for m, f in faults.items()})
    before = env.w3.eth.get_balance(TO)
    env.rpc("evm_setAutomine", automine)
    try:
        on_sleep = None if automine else (lambda seconds, count: env.rpc("evm_mine"))
        r = run(*job("sendGastoken", proxy.url, "0"), secrets=[KEY], on_sleep=on_sleep)
    finally:
        env.rpc("evm_mine")
        env.rpc("evm_setAutomine", True)
    assert proxy.calls["eth_sendRawTransaction"] == sends
    (h,) = r.tx_hashes()
    assert env.w3.eth.get_transaction_count(WALLET) == 1 and receipt_of(env, h)["status"] == 1
    assert env.w3.eth.get_balance(TO) == before + 10 ** 16
    assert [e["hash"] for e in r.events("tx")] == [h] and r.verdict == ("success", "")


def test_a_send_that_stays_unanswered_ends_unconfirmed(env, services, run):
    proxy = services["proxy"]
    proxy.faults["eth_sendRawTransaction"] = [LOSE] * 4
    r = run(*job("sendGastoken", proxy.url, "0"), secrets=[KEY])
    assert proxy.calls["eth_sendRawTransaction"] == 4 and r.sleeps == [1, 2, 4]
    (sent,) = r.events("tx")
    h = sent["hash"]
    assert r.last.startswith("error info: 发送交易后节点无应答") and h in r.last
    assert [(e["hash"], e["status"]) for e in r.events("txStatus")] == [(h, "unconfirmed")]
    assert r.verdict == ("unconfirmed", "交易已发送但未确认，txHash:" + h)
    assert env.w3.eth.get_transaction_count(WALLET) == 0


def test_a_refused_send_is_not_repeated(env, services, run):
    # A plain refusal is the node's answer: nothing was taken, nothing is sent again.
    poor, poor_key = ACCOUNTS[4]
    env.rpc("anvil_setBalance", poor, hex(10 ** 15))
    proxy = services["proxy"]
    r = run("sendGastoken", proxy.url, poor, TO, "@secret", "0.01", "0", "0", secrets=[poor_key])
    assert r.last.startswith("error info: ") and "insufficient funds" in r.last.lower()
    assert proxy.calls["eth_sendRawTransaction"] == 1 and r.sleeps == []
    # Reported ahead of the send, then as never on the chain: nothing is left to follow.
    (sent,) = r.events("tx")
    assert r.verdict[0] == "fail" and r.events("txStatus") == [{"event": "txStatus", "hash": sent["hash"], "status": "dropped"}]

