"""Transfers on the local chain and withdrawals from the fake exchanges."""
import json
from decimal import Decimal

import pytest
from web3 import Web3

from chain import ACCOUNTS, SINK, USDC
from helpers import fee_ceiling, gas_share, gwei, mine_after, receipt_of, tx_of

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]


def last_tx(chain):
    block = chain.w3.eth.get_block("latest")
    return tx_of(chain, block["transactions"][-1])


# -- sendGastoken ------------------------------------------------------------

def test_send_gas_token_fixed_amount(env, run):
    before = env.w3.eth.get_balance(TO)
    r = run("sendGastoken", env.url, WALLET, TO.lower(), "@secret", "0.5", "0", "0", secrets=[KEY])
    tx = last_tx(env)
    assert r.quiet == ["txHash: " + tx["hash"].to_0x_hex(), "完成转账，转账金额：0.5", "None"]
    assert (tx["from"], tx["to"], tx["value"], tx["gas"]) == (WALLET, TO, 5 * 10 ** 17, 600000)
    assert env.w3.eth.get_balance(TO) == before + 5 * 10 ** 17


def test_send_gas_token_all_keeps_the_reserve(env, run):
    poor, poor_key = ACCOUNTS[4]
    env.rpc("anvil_setBalance", poor, hex(10 ** 18))
    price = fee_ceiling(env)  # cap "0": the most the transaction may pay per gas
    r = run("sendGastoken", env.url, poor, TO, "@secret", "100%", "0", "0", secrets=[poor_key])
    value = gas_share(10 ** 18, price, 600000, 1.0)
    assert tx_of(env, last_tx(env)["hash"])["value"] == value
    expected = Decimal(1) - Decimal(price * 600000) / Decimal(10 ** 18) - Decimal("0.0001")
    assert r.quiet == ["txHash: " + last_tx(env)["hash"].to_0x_hex(), "完成转账，转账金额：" + str(expected), "None"]


def test_send_gas_token_range_shows_the_drawn_value(env, run):
    r = run("sendGastoken", env.url, WALLET, TO, "@secret", "0.5-0.8", "0", "0", secrets=[KEY])
    text = r.quiet[1].removeprefix("完成转账，转账金额：")
    value = Decimal(text)
    assert Decimal("0.5") <= value <= Decimal("0.8") and -value.as_tuple().exponent <= 5
    assert last_tx(env)["value"] == Web3.to_wei(value, "ether")


def test_send_gas_token_below_the_reserve_fails(env, run):
    poor, poor_key = ACCOUNTS[4]
    env.rpc("anvil_setBalance", poor, hex(10 ** 13))
    r = run("sendGastoken", env.url, poor, TO, "@secret", "100%", "0", "0", secrets=[poor_key])
    assert len(r.lines) == 1 and r.last.startswith("error info: ")
    assert env.w3.eth.get_transaction_count(poor) == 0


def test_send_gas_token_waits_for_the_cap_in_one_second_steps(env, run):
    env.set_base_fee(gwei(50))

    def lower(seconds, count):
        if count == 3:
            env.set_base_fee(gwei(1))

    r = run("sendGastoken", env.url, WALLET, TO, "@secret", "0.01", "4", "0", secrets=[KEY], on_sleep=lower)
    assert r.quiet == ["当前gas高于设定gas，请等待"] * 3 + ["txHash: " + last_tx(env)["hash"].to_0x_hex(),
                                                        "完成转账，转账金额：0.01", "None"]
    assert r.sleeps[:3] == [1, 1, 1]
    r.receipt_windows(5, skip=3)  # the receipt wait's pauses stay within its 5 s windows
    assert last_tx(env)["gasPrice"] <= gwei(4)


def test_gas_zero_follows_the_price_instead_of_waiting(legacy, run):
    # "0" is the chain's price whenever the job sends: a price that rose after the job first read it
    # must not hold the job back for ever.
    from fakes import RpcProxy
    asked = []

    def rising_price():
        asked.append(1)
        return hex(gwei(1) if len(asked) == 1 else gwei(2))

    proxy = RpcProxy(legacy.url)
    try:
        proxy.overrides["eth_gasPrice"] = rising_price
        r = run("sendGastoken", proxy.url, WALLET, TO, "@secret", "0.01", "0", "0", secrets=[KEY], max_sleeps=40)
    finally:
        proxy.stop()
    assert len(asked) >= 2
    assert "当前gas高于设定gas，请等待" not in r.lines
    assert r.has("完成转账，转账金额：0.01")
    assert last_tx(legacy)["gasPrice"] == gwei(2)


def test_gas_zero_follows_the_base_fee_instead_of_waiting(env, run):
    # The same on a chain with a base fee: the fees follow the base fee as it is when the job sends.
    env.set_base_fee(gwei(1))

    def rise(seconds, count):
        env.set_base_fee(gwei(40))

    try:
        r = run("sendGastoken", env.url, WALLET, TO, "@secret", "0.01", "0", "2", secrets=[KEY], on_sleep=rise)
    finally:
        env.set_base_fee(gwei(1))  # a reverted snapshot keeps anvil's next base fee
    assert "当前gas高于设定gas，请等待" not in r.lines
    assert r.has("完成转账，转账金额：0.01")
    tx = tx_of(env, r.tx_hashes()[0])
    assert tx["type"] == 2 and tx["maxFeePerGas"] == 2 * gwei(40) + tx["maxPriorityFeePerGas"]


@pytest.mark.parametrize("mined_at, asks", [
    (0.1, 2),    # mined during the first wait: seen by the next ask, 5 s after the first
    (6, 3),      # during the second wait
    (10, 3),     # just as the third ask comes
    (12.5, 4),
])
def test_send_gas_token_asks_for_its_receipt_once_every_five_seconds(env, services, run, mined_at, asks):
    node = services["proxy"]
    env.rpc("evm_setAutomine", False)
    try:
        r = run("sendGastoken", node.url, WALLET, TO, "@secret", "0.01", "0", "0", secrets=[KEY],
                on_sleep=mine_after(env, mined_at))
    finally:
        env.rpc("evm_setAutomine", True)
    assert r.lines[0] == "txHash: " + last_tx(env)["hash"].to_0x_hex()  # the hash on a line of its own
    polls = r.lines[1:]
    assert len(polls) == asks - 1 + 2 and all("not found" in line for line in polls[:asks - 1])
    assert polls[asks - 1:] == ["完成转账，转账金额：0.01", "None"]
    assert r.sleeps == [5] * (asks - 1) and r.said == list(range(2, asks + 1))  # one line per ask
    assert node.calls["eth_getTransactionReceipt"] == asks


def test_send_gas_token_timeout_after_sixty_polls(env, services, run):
    node = services["proxy"]
    env.rpc("evm_setAutomine", False)
    try:
        r = run("sendGastoken", node.url, WALLET, TO, "@secret", "0.01", "0", "0", secrets=[KEY])
        pending = env.w3.eth.get_block("pending")["transactions"]
    finally:
        env.rpc("evm_mine")
        env.rpc("evm_setAutomine", True)
    h = Web3.to_hex(pending[0])
    assert r.sleeps == [5] * 60 and node.calls["eth_getTransactionReceipt"] == 60  # five minutes, one ask per 5 s
    assert r.lines[0] == "txHash: " + h
    assert all("not found" in line for line in r.lines[1:61])
    assert r.lines[61:] == ["gas过低，检测5分钟未被写入进区块，转账hash：" + h + "，请自行查询。", "None"]
    assert not r.has("完成转账")


def test_send_gas_token_receipt_wait_has_a_deadline_when_the_node_answers_slowly(env, services, run, task,
                                                                                 monkeypatch):
    """Each ask for the receipt takes 30 s (a node at the edge of its time-out): the wait still ends
    after twice its five minutes, not after 60 slow asks."""
    node = services["proxy"]
    slept = []
    monkeypatch.setattr(task.clock, "now",
                        lambda: sum(slept) + 30 * node.calls.get("eth_getTransactionReceipt", 0))
    env.rpc("evm_setAutomine", False)
    try:
        r = run("sendGastoken", node.url, WALLET, TO, "@secret", "0.01", "0", "0", secrets=[KEY],
                on_sleep=lambda seconds, count: slept.append(seconds))
    finally:
        env.rpc("evm_mine")
        env.rpc("evm_setAutomine", True)
    asks = node.calls["eth_getTransactionReceipt"]
    assert asks < 60 and 5 * (asks - 1) + 30 * (asks - 1) <= 600 < 5 * asks + 30 * asks
    assert r.lines[-2].startswith("gas过低，检测5分钟未被写入进区块") and r.verdict[0] == "unconfirmed"


def test_send_gas_token_reverted_is_not_reported_done(env, run):
    env.send(env.contract("Recorder", SINK).functions.setReverting(True))
    r = run("sendGastoken", env.url, WALLET, SINK, "@secret", "0.01", "0", "0", secrets=[KEY])
    tx = last_tx(env)
    assert receipt_of(env, tx["hash"])["status"] == 0
    assert r.quiet == ["txHash: " + Web3.to_hex(tx["hash"]), "交易失败(reverted)，tx hash：" + Web3.to_hex(tx["hash"]),
                       "None"]


# -- sendToken -----------------------------------------------------------------

@pytest.mark.parametrize("balance, amount, sent", [
    (1001, "50%", 500),
    (1003, "50%", 502),
    (5 * 10 ** 6, "1.5", 1500000),
    (5 * 10 ** 6, "0.1234567", 123460),
])
def test_send_token(env, run, balance, amount, sent):
    env.mint(WALLET, balance)
    r = run("sendToken", env.url, USDC, WALLET, TO, "@secret", amount, "0", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.quiet == ["txHash: " + h, "完成tx", "None"]
    token = env.token()
    assert token.functions.balanceOf(TO).call() == sent
    assert token.functions.balanceOf(WALLET).call() == balance - sent


def test_send_token_reverted_is_not_reported_done(env, services, run):
    proxy = services["proxy"]
    proxy.overrides["eth_estimateGas"] = hex(100000)
    env.mint(WALLET, 10)
    r = run("sendToken", proxy.url, USDC, WALLET, TO, "@secret", "1", "0", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.quiet == ["txHash: " + h, "交易失败(reverted)，tx hash：" + h, "None"]


def test_send_token_more_than_the_balance_fails_in_estimation(env, run):
    r = run("sendToken", env.url, USDC, WALLET, TO, "@secret", "1", "0", "0", secrets=[KEY])
    assert len(r.lines) == 1 and "balance too low" in r.last


# -- addresses as the program stores them ---------------------------------------

# Wallets imported with all-lowercase addresses (valid, without a checksum) send and receive like any other.
def test_transfers_between_lowercase_wallets(env, run):
    token = env.token()
    env.mint(WALLET, 10 ** 6)
    before = env.w3.eth.get_balance(TO)
    r = run("sendGastoken", env.url, WALLET.lower(), TO.lower(), "@secret", "0.25", "0", "0", secrets=[KEY])
    assert r.quiet[-2:] == ["完成转账，转账金额：0.25", "None"]
    assert env.w3.eth.get_balance(TO) == before + 25 * 10 ** 16
    r = run("sendToken", env.url, USDC.lower(), WALLET.lower(), TO.lower(), "@secret", "0.5", "0", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.quiet == ["txHash: " + h, "完成tx", "None"]
    assert token.functions.balanceOf(TO).call() == 500000
    # and back, from the lowercase receiver
    back, back_key = ACCOUNTS[2]
    r = run("sendToken", env.url, USDC.lower(), back.lower(), WALLET.lower(), "@secret", "100%", "0", "0",
            secrets=[back_key])
    assert r.last == "None" and token.functions.balanceOf(back).call() == 0


@pytest.mark.parametrize("to, what", [
    ("0x70997970c51812dc3a010c7d01b50e0d17dc79c", "toAddr"),        # a digit short
    ("0x70997970C51812dc3A010C7d01b50e0d17dc79c8", "toAddr"),       # mixed case with a wrong checksum
    ("acct00003", "toAddr"),
])
def test_transfer_to_a_text_that_is_no_address_sends_nothing(env, run, to, what):
    r = run("sendGastoken", env.url, WALLET, to, "@secret", "0.1", "0", "30", secrets=[KEY])
    assert r.lines == ["error info: %s is not a valid address: %r" % (what, to)] and r.sleeps == []
    assert env.w3.eth.get_transaction_count(WALLET) == 0


# -- OKX ---------------------------------------------------------------------

CURRENCIES = [
    {"ccy": "USDT", "chain": "USDT-ERC20", "minFee": "2"},
    {"ccy": "USDT", "chain": "USDT-Arbitrum One", "minFee": "0.1"},
    {"ccy": "USDT", "chain": "USDT-ARBITRUM Nova", "minFee": "0.05"},
]


def okx_run(run, okx, amount, chain_name, token="USDT"):
    return run("okxApiwithdraw", "@secret", "@secret", "@secret", token, amount, TO, chain_name, "0",
               secrets=[okx.key, okx.passphrase, okx.secret])


@pytest.mark.parametrize("amount, chain_name, okx_chain, fee, amt", [
    ("1.5", "arbitrum one", "USDT-Arbitrum One", "0.1", "1.5"),
    ("1.5", "usdt-arbitrum one", "USDT-Arbitrum One", "0.1", "1.5"),
    ("0.1", "ARBITRUM nova", "USDT-ARBITRUM Nova", "0.05", "0.1"),
    ("2", "erc20", "USDT-ERC20", "2", "2.0"),
    ("0.1234567", "Arbitrum One", "USDT-Arbitrum One", "0.1", "0.12346"),
])
def test_okx_withdrawal(env, services, run, amount, chain_name, okx_chain, fee, amt):
    okx = services["okx"]
    okx.currencies = CURRENCIES
    r = okx_run(run, okx, amount, chain_name)
    assert r.last == "1" and okx.problems == []
    get, post = okx.requests
    assert get.method == "GET" and get.target == "/api/v5/asset/currencies?ccy=USDT" and get.body == ""
    assert post.method == "POST" and post.target == "/api/v5/asset/withdrawal"
    assert list(json.loads(post.body).items()) == [
        ("amt", amt), ("fee", fee), ("dest", "4"), ("ccy", "USDT"), ("chain", okx_chain), ("toAddr", TO)]
    assert r.lines[-2] == str({"code": "0", "msg": "", "data": [{"wdId": "67485", "amt": amt}]})
    assert all(s not in "\n".join(r.lines) for s in (okx.key, okx.secret, okx.passphrase))


def test_okx_refusal_gives_zero(env, services, run):
    okx = services["okx"]
    okx.currencies = CURRENCIES
    okx.withdraw_code = "58350"
    r = okx_run(run, okx, "1", "Arbitrum One")
    assert r.lines == [str({"code": "58350", "msg": "Insufficient balance", "data": []}), "0"]


@pytest.mark.parametrize("amount, chain_name, token", [
    ("1", "arbitrum", "DOGE"),
    ("40%", "arbitrum one", "USDT"),
])
def test_okx_without_withdrawal_request(env, services, run, amount, chain_name, token):
    okx = services["okx"]
    okx.currencies = CURRENCIES
    r = okx_run(run, okx, amount, chain_name, token)
    assert r.lines == ["0"]
    assert [q.method for q in okx.requests] == ["GET"]


@pytest.mark.parametrize("chain_name, currencies, line", [
    # a part of a name no longer picks the first network that contains it
    ("arbitrum", CURRENCIES, "未找到OKX提币网络：arbitrum，可选网络：ERC20、Arbitrum One、ARBITRUM Nova"),
    ("solana", CURRENCIES, "未找到OKX提币网络：solana，可选网络：ERC20、Arbitrum One、ARBITRUM Nova"),
    ("arbitrum one", CURRENCIES + [{"ccy": "USDT", "chain": "USDT-ARBITRUM ONE", "minFee": "9"}],
     "OKX提币网络不唯一：arbitrum one，候选网络：Arbitrum One、ARBITRUM ONE"),
])
def test_okx_network_must_match_exactly_once(env, services, run, chain_name, currencies, line):
    okx = services["okx"]
    okx.currencies = currencies
    r = okx_run(run, okx, "1", chain_name)
    assert r.lines == [line, "0"]
    assert [q.method for q in okx.requests] == ["GET"]


def test_okx_wrong_secret_is_refused_by_the_exchange(env, services, run):
    okx = services["okx"]
    okx.currencies = CURRENCIES
    r = run("okxApiwithdraw", okx.key, okx.passphrase, "wrong-secret", "USDT", "1", TO, "Arbitrum One", "0")
    assert r.lines == ["0"]
    assert okx.problems == ["sign"]


# -- Binance -----------------------------------------------------------------

def bn_run(run, bn, amount="1.5", coin="USDT", network="ARBITRUM"):
    return run("bnApiwithdraw", "@secret", "@secret", coin, TO, amount, network, "0", secrets=[bn.key, bn.secret])


def test_binance_withdrawal(env, services, run):
    bn = services["binance"]
    r = bn_run(run, bn)
    assert r.lines == ["BN提币Success," + str({"id": "7213fea8e94b4a5593d507237e5a555b"}), "1"]
    assert bn.problems == []
    (req,) = bn.requests
    form = req.form() if req.body else req.query
    assert (form["coin"], form["address"], form["amount"], form["network"]) == ("USDT", TO, "1.5", "ARBITRUM")


def test_binance_refusal_gives_zero(env, services, run):
    bn = services["binance"]
    bn.refuse = "Withdrawal amount must be greater than the minimum"
    r = bn_run(run, bn, amount="0.001")
    assert r.lines == ["APIError(code=-4026): Withdrawal amount must be greater than the minimum", "0"]


def test_binance_share_contacts_nothing(env, services, run):
    bn = services["binance"]
    r = bn_run(run, bn, amount="40%")
    assert r.lines == ["0"] and bn.requests == []


def test_binance_unreachable_is_an_error_line(env, services, run):
    bn = services["binance"]
    r = run("bnApiwithdraw", bn.key, bn.secret, "USDT", TO, "1", "BSC", "0", endpoints={"binance": "http://127.0.0.1:1"})
    assert len(r.lines) == 1 and r.last.startswith("error info: ")
