"""Speed-up and cancel of a pending transaction: one transaction for the nonce on the chain, both
hashes reported and linked."""
import pytest
from web3 import Web3

from chain import ACCOUNTS
from helpers import mine_after, receipt_of, tx_of

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]


def bumped(value):
    return -(-value * 11 // 10)


def statuses(r):
    return [(e["hash"], e["status"]) for e in r.events("txStatus")]


@pytest.fixture
def stuck(run):
    """stuck(chain): a gas-token transfer of 0.25 from WALLET to TO sent by the worker with mining
    paused, left unconfirmed; returns its hash.  Mining stays paused until the test ends."""
    paused = []

    def make(chain):
        chain.rpc("evm_setAutomine", False)
        paused.append(chain)
        r = run("sendGastoken", chain.url, WALLET, TO, "@secret", "0.25", "0", "0", secrets=[KEY])
        assert r.verdict[0] == "unconfirmed"
        return r.tx_hashes()[0]

    yield make
    for chain in paused:
        chain.rpc("evm_mine")
        chain.rpc("evm_setAutomine", True)


def only_transaction_of_the_nonce(chain, mined_hash):
    """The block of mined_hash holds it alone for the wallet, and the node forgot the other."""
    block = chain.w3.eth.get_block(receipt_of(chain, mined_hash)["blockNumber"], full_transactions=True)
    return [Web3.to_hex(t["hash"]) for t in block["transactions"] if t["from"] == WALLET] == [mined_hash]


@pytest.mark.parametrize("method, kind", [("speedUpTx", "speedUp"), ("cancelTx", "cancel")])
def test_a_replacement_takes_the_pending_transactions_place(env, run, stuck, method, kind):
    h0 = stuck(env)
    original = tx_of(env, h0)
    before = env.w3.eth.get_balance(TO)
    r = run(method, env.url, WALLET, "@secret", h0, "0", secrets=[KEY], on_sleep=mine_after(env, 0.5))
    (h1,) = r.tx_hashes()
    assert r.quiet == ["txHash: " + h1, "完成tx", "None"]
    new = tx_of(env, h1)
    assert new["nonce"] == original["nonce"] and only_transaction_of_the_nonce(env, h1)
    with pytest.raises(Exception):
        tx_of(env, h0)
    assert new["maxFeePerGas"] >= bumped(original["maxFeePerGas"])
    assert new["maxPriorityFeePerGas"] >= bumped(original["maxPriorityFeePerGas"])
    if kind == "speedUp":
        assert (new["to"], new["value"], new["gas"], new["input"]) == \
            (original["to"], original["value"], original["gas"], original["input"])
        assert env.w3.eth.get_balance(TO) == before + original["value"]
    else:
        assert (new["to"], new["value"], new["gas"]) == (WALLET, 0, 21000)
        assert env.w3.eth.get_balance(TO) == before
    (sent,) = r.events("tx")
    assert (sent["kind"], sent["replaces"], sent["nonce"]) == (kind, h0, original["nonce"])
    assert sent["fees"] == {"type": 2, "maxFeePerGas": str(new["maxFeePerGas"]),
                            "maxPriorityFeePerGas": str(new["maxPriorityFeePerGas"])}
    assert statuses(r) == [(h0, "dropped"), (h1, "success")]
    assert r.verdict == ("success", "")


def test_a_speed_up_stays_within_the_cap(env, run, stuck):
    h0 = stuck(env)
    original = tx_of(env, h0)
    cap = bumped(original["maxFeePerGas"]) + 10 ** 8
    r = run("speedUpTx", env.url, WALLET, "@secret", h0, str(Web3.from_wei(cap, "gwei")), secrets=[KEY],
            on_sleep=mine_after(env, 0.5))
    new = tx_of(env, r.tx_hashes()[0])
    assert bumped(original["maxFeePerGas"]) <= new["maxFeePerGas"] <= cap and r.verdict == ("success", "")


def test_the_original_may_still_win(env, services, run, stuck):
    h0 = stuck(env)
    proxy = services["proxy"]
    proxy.overrides["eth_sendRawTransaction"] = "0x" + "00" * 32  # the replacement never reaches the chain
    r = run("cancelTx", proxy.url, WALLET, "@secret", h0, "0", secrets=[KEY], on_sleep=mine_after(env, 0.5))
    (h1,) = r.tx_hashes()
    line = "原交易已先上链，替换未生效，tx hash：" + h0
    assert r.quiet == ["txHash: " + h1, line, "None"]
    assert statuses(r) == [(h1, "dropped"), (h0, "success")]
    assert r.verdict == ("fail", line)
    assert receipt_of(env, h0)["status"] == 1


def test_a_replacement_not_mined_in_time_is_unconfirmed(env, run, stuck):
    h0 = stuck(env)
    r = run("speedUpTx", env.url, WALLET, "@secret", h0, "0", secrets=[KEY])
    (h1,) = r.tx_hashes()
    assert r.lines[-2:] == ["gas过低，180s未被写入进区块，tx hash：" + h1 + "。", "None"] and sum(r.sleeps) == 180
    assert statuses(r) == [(h1, "unconfirmed")]
    assert r.verdict == ("unconfirmed", "交易已发送但未确认，txHash:" + h1)


def test_a_replacement_wait_on_a_slow_node_ends_by_its_deadline(env, run, stuck, task, monkeypatch):
    """Each poll takes 10 s more than its 1 s pause (a node that answers at the edge of its time-out):
    the wait ends after 360 s, not after 180 slow polls."""
    h0 = stuck(env)
    slept = []
    monkeypatch.setattr(task.clock, "now", lambda: 11 * len(slept))
    r = run("speedUpTx", env.url, WALLET, "@secret", h0, "0", secrets=[KEY],
            on_sleep=lambda seconds, count: slept.append(seconds))
    (h1,) = r.tx_hashes()
    assert len(r.sleeps) == 360 // 11 + 1
    assert r.lines[-2:] == ["gas过低，180s未被写入进区块，tx hash：" + h1 + "。", "None"]
    assert r.verdict == ("unconfirmed", "交易已发送但未确认，txHash:" + h1)


@pytest.mark.parametrize("case", ["mined", "unknown", "above the cap", "another wallet"])
def test_refusals_send_nothing(env, run, stuck, case):
    wallet, key, cap = WALLET, KEY, "0"
    if case == "mined":
        r = run("sendGastoken", env.url, WALLET, TO, "@secret", "0.25", "0", "0", secrets=[KEY])
        h0 = r.tx_hashes()[0]
        reason = "交易已上链，无需替换"
    elif case == "unknown":
        h0 = "0x" + "ab" * 32
        reason = "节点上找不到该交易"
    else:
        h0 = stuck(env)
        if case == "above the cap":
            cap = "1"
            least = bumped(tx_of(env, h0)["maxFeePerGas"])
            reason = "替换所需费用超过上限：至少需要 %s gwei" % format(Web3.from_wei(least, "gwei").normalize(), "f")
        else:
            wallet, key = ACCOUNTS[3]
            reason = "该交易不是此钱包发出的，无法替换"
    count = env.w3.eth.get_transaction_count(wallet, "pending")
    r = run("speedUpTx", env.url, wallet, "@secret", h0, cap, secrets=[key])
    assert r.lines == [reason] and r.verdict == ("fail", reason) and r.events("tx") == []
    assert env.w3.eth.get_transaction_count(wallet, "pending") == count
    if case == "mined":
        assert statuses(r) == [(h0, "success")]


def test_cancel_on_a_legacy_chain_raises_the_gas_price(legacy, run, stuck):
    h0 = stuck(legacy)
    original = tx_of(legacy, h0)
    assert original["type"] == 0
    r = run("cancelTx", legacy.url, WALLET, "@secret", h0, "0", secrets=[KEY], on_sleep=mine_after(legacy, 0.5))
    (h1,) = r.tx_hashes()
    new = tx_of(legacy, h1)
    assert new["type"] == 0 and new["gasPrice"] >= bumped(original["gasPrice"]) and new["nonce"] == original["nonce"]
    assert r.events("tx")[0]["fees"] == {"type": 0, "gasPrice": str(new["gasPrice"])}
    assert r.verdict == ("success", "")
