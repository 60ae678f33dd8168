"""Stargate and Layerswap bridges against the local chain and the fake
Layerswap service."""
import json

import pytest
from web3 import Web3

from chain import ACCOUNTS, LZ_IDS, SG_ETH, SG_USDC
from helpers import gas_share, gwei, receipt_of, tx_of

WALLET, KEY = ACCOUNTS[1]
CS = Web3.to_checksum_address
ONE_ADDR = bytes(19) + b"\x01"


def fee(dst):
    return 10 ** 15 + LZ_IDS[dst] * 10 ** 9


def fee_text(dst):
    return str(Web3.from_wei(fee(dst), "ether"))


def stargate(env, address):
    return env.contract("StargateMock", address)


# -- Stargate ETH ----------------------------------------------------------------

@pytest.mark.parametrize("source, des, token", [("ARB", "OP", "ETH"), ("ETH", "ARB", "eth"), ("OP", "ETH", "Eth")])
def test_stargate_eth(env, services, run, source, des, token):
    router, quoter = SG_ETH[source]
    before = env.w3.eth.get_balance(router)
    r = run("stargateBridge", env.url, source, des, WALLET, "@secret", "0.1", "3", token, "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.quiet[-4:] == ["获取跨链所需费用：" + fee_text(des), "txHash: " + h, "完成tx", "None"]
    assert [q.query["address"] for q in services["explorer"].requests] == [router, quoter]
    tx = tx_of(env, h)
    value = 10 ** 17
    assert tx["to"] == router and tx["value"] == value + fee(des) and tx["gasPrice"] <= gwei(3)
    fn, args = stargate(env, router).decode_function_input(tx["input"])
    assert fn.fn_name == "swapETH"
    assert (args["_dstChainId"], args["_refundAddress"], args["_toAddress"], args["_amountLD"], args["_minAmountLD"]) \
        == (LZ_IDS[des], WALLET, bytes.fromhex(WALLET[2:]), value, int(value * 0.975))
    assert env.w3.eth.get_balance(router) == before + value + fee(des)


def test_stargate_eth_share_pays_the_fee_on_top(env, run):
    poor, poor_key = ACCOUNTS[4]
    env.rpc("anvil_setBalance", poor, hex(10 ** 18))
    r = run("stargateBridge", env.url, "ETH", "OP", poor, "@secret", "100%", "2", "ETH", "0", secrets=[poor_key])
    tx = tx_of(env, r.tx_hashes()[0])
    value = gas_share(10 ** 18, gwei(2), 1000000, 1.0, fee("OP"))
    assert tx["value"] == value + fee("OP")
    spent = receipt_of(env, tx["hash"])["gasUsed"] * tx["gasPrice"]
    assert abs(env.w3.eth.get_balance(poor) + spent - (gwei(2) * 1000000 + 10 ** 14)) <= 1


@pytest.mark.parametrize("source, token", [("Polygon", "ETH"), ("BSC", "usdc")])
def test_stargate_unknown_source_ends_before_the_fee_quote(env, services, run, source, token):
    r = run("stargateBridge", env.url, source, "ARB", WALLET, "@secret", "0.1", "0", token, "0", secrets=[KEY])
    assert len(r.lines) == 1 and r.last.startswith("error info: ") and source in r.last
    assert services["explorer"].requests == []


@pytest.mark.parametrize("token, des", [("ETH", "Polygon"), ("ETH", "Avalanche"), ("USDC", "Moon")])
def test_stargate_unknown_destination_is_refused_at_once(env, services, run, token, des):
    r = run("stargateBridge", env.url, "ARB", des, WALLET, "@secret", "0.1", "0", token, "0", secrets=[KEY])
    assert not r.stopped and r.sleeps == []
    assert r.lines == ["error info: Stargate %s does not bridge to %s" % (token, des)]
    assert services["explorer"].requests == []
    assert env.w3.eth.get_transaction_count(WALLET) == 0


@pytest.mark.parametrize("token", ["ETH", "USDC"])
def test_stargate_failing_fee_quote_gives_up(env, services, run, token):
    # every contract call answers nothing: the quote can never be read
    proxy = services["proxy"]
    proxy.overrides["eth_call"] = "0x"
    r = run("stargateBridge", proxy.url, "ARB", "OP", WALLET, "@secret", "0.1", "0", token, "0", secrets=[KEY])
    assert not r.stopped and r.sleeps == [1, 2, 4, 8]
    assert r.last.startswith("error info: 获取跨链所需费用失败5次，已放弃：")
    assert not r.has("获取跨链所需费用：")
    assert env.w3.eth.get_transaction_count(WALLET) == 0


def test_stargate_other_token_does_nothing(env, services, run):
    r = run("stargateBridge", env.url, "ARB", "OP", WALLET, "@secret", "0.1", "0", "dai", "0", secrets=[KEY])
    assert r.lines == ["None"] and services["explorer"].requests == []


# -- Stargate USDC ----------------------------------------------------------------

@pytest.mark.parametrize("source, des", [("Polygon", "ARB"), ("Avalanche", "ETH"), ("Fantom", "OP"), ("ARB", "Fantom")])
def test_stargate_usdc_approves_then_bridges(env, services, run, source, des):
    token_address, router = SG_USDC[source]
    token_address, router = CS(token_address), CS(router)
    env.send(stargate(env, router).functions.setToken(token_address))
    env.mint(WALLET, 10 * 10 ** 6, token=token_address)
    explorer = services["explorer"]
    r = run("stargateBridge", env.url, source, des, WALLET, "@secret", "2.5", "0", "USDC", "0", secrets=[KEY],
            endpoints={"explorer/" + source: explorer.url + "/" + source.lower() + "/api"})
    approve_hash, swap_hash = r.tx_hashes()
    assert r.quiet[2:] == ["获取跨链所需费用：" + fee_text(des) + "ETH", "正在授权USDC于stargate",
                           "txHash: " + approve_hash, "完成tx", "txHash: " + swap_hash, "完成tx", "None"]
    (req,) = explorer.requests
    assert req.path == "/%s/api" % source.lower() and req.query["address"] == router
    assert 5 in r.sleeps
    token = env.token(token_address)
    fn, args = token.decode_function_input(tx_of(env, approve_hash)["input"])
    assert (fn.fn_name, args["spender"], args["amount"]) == ("approve", router, 10 ** 27)
    tx = tx_of(env, swap_hash)
    assert tx["value"] == fee(des)
    fn, args = stargate(env, router).decode_function_input(tx["input"])
    assert fn.fn_name == "swap"
    assert (args["_dstChainId"], args["_srcPoolId"], args["_dstPoolId"], args["_refundAddress"], args["_amountLD"],
            args["_minAmountLD"], args["_to"], args["_payload"]) \
        == (LZ_IDS[des], 1, 1, WALLET, 2500000, 2437500, bytes.fromhex(WALLET[2:]), b"")
    assert tuple(dict(args["_lzTxParams"]).values()) == (0, 0, ONE_ADDR)
    assert token.functions.balanceOf(router).call() == 2500000
    assert receipt_of(env, approve_hash)["blockNumber"] < receipt_of(env, swap_hash)["blockNumber"]


def test_stargate_usdc_with_allowance_and_share(env, run):
    token_address, router = (CS(a) for a in SG_USDC["OP"])
    env.mint(WALLET, 1001, token=token_address)
    env.send(env.token(token_address).functions.approve(router, 10 ** 9), sender=WALLET)
    r = run("stargateBridge", env.url, "OP", "ETH", WALLET, "@secret", "50%", "0", "usdc", "0", secrets=[KEY])
    assert not r.has("正在授权USDC于stargate") and not r.has("等待授权USDC链上同步")
    (h,) = r.tx_hashes()
    fn, args = stargate(env, router).decode_function_input(tx_of(env, h)["input"])
    assert (args["_amountLD"], args["_minAmountLD"]) == (500, 487)


def test_stargate_usdc_reverted_approval_sends_no_bridge(env, services, run):
    proxy = services["proxy"]
    proxy.overrides["eth_estimateGas"] = hex(150000)
    token_address, router = (CS(a) for a in SG_USDC["ARB"])
    env.mint(WALLET, 10 ** 6, token=token_address)
    env.send(env.token(token_address).functions.setFailApprove(True))
    r = run("stargateBridge", proxy.url, "ARB", "OP", WALLET, "@secret", "1", "0", "USDC", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.quiet[-4:] == ["正在授权USDC于stargate", "txHash: " + h, "交易失败(reverted)，tx hash：" + h, "None"]
    assert env.w3.eth.get_transaction_count(WALLET) == 1


# -- Layerswap ----------------------------------------------------------------------

def layerswap(run, env, source="ARB", des="zkera", amount="0.01", refuel="false", wallet=WALLET, key=KEY, **kw):
    return run("layerswap", env.url, source, des, wallet, ACCOUNTS[2][0], amount, "@secret", refuel, "0",
               secrets=[key], **kw)


def test_layerswap_main_path(env, services, run):
    ls = services["layerswap"]
    ls.statuses.extend(["user_transfer_pending", "pending", "ls_transfer_pending", "completed"])
    r = layerswap(run, env, refuel="true")
    (h,) = r.tx_hashes()
    assert r.lines == [
        "0-layerswap,创建token成功",
        "1-layerswap,创建task成功，swapid为" + ls.swap_id,
        "2-layerswap,获取收款地址成功，deposit_address为" + ls.deposit_address,
        "3-layerswap,转账成功,hash:" + h,
        "开始监控跨链是否到账",
        "Layerswap已收到ETH",
        "Layerswap正在转出ETH",
        "跨链成功到账",
        "1",
    ]
    assert r.sleeps == [5, 5, 5, 5]
    assert env.w3.eth.get_balance(ls.deposit_address) == 10 ** 16
    tx = tx_of(env, h)
    assert tx["from"] == WALLET and tx["value"] == 10 ** 16 and tx["chainId"] == env.w3.eth.chain_id
    token, swap, deposit = ls.requests[:3]
    assert token.form() == {"client_id": "layerswap_bridge_ui", "grant_type": "credentialless"}
    assert swap.target == "//api/swaps" and json.loads(swap.body) == {
        "amount": 0.01, "deposit_type": 0, "source_exchange": None, "source_network": "ARBITRUM_MAINNET",
        "destination_network": "ZKSYNCERA_MAINNET", "destination_exchange": None, "asset": "ETH",
        "destination_address": ACCOUNTS[2][0], "refuel": "true"}
    assert deposit.method == "GET" and deposit.target == "//api/deposit_addresses/ARBITRUM_MAINNET?source=0"
    assert {q.target for q in ls.requests[3:]} == {"//api/swaps/" + ls.swap_id}
    agents = {q.headers["User-Agent"] for q in ls.requests}
    assert len(agents) == 1 and "Windows" in agents.pop()
    assert all(q.headers["authorization"] == "Bearer ls-token" for q in ls.requests[1:])


@pytest.mark.parametrize("source, des, source_net, des_net", [
    ("Polygon-zk", "Zksync-era", "POLYGONZK_MAINNET", "ZKSYNCERA_MAINNET"),
    ("eth", "StarkNet", "ETHEREUM_MAINNET", "STARKNET_MAINNET"),
    ("BSC", "polygonzk", "BSC_MAINNET", "POLYGONZK_MAINNET"),
    ("OP", "Polygon", "OPTIMISM_MAINNET", "POLYGON_MAINNET"),
])
def test_layerswap_networks(env, services, run, source, des, source_net, des_net):
    ls = services["layerswap"]
    ls.statuses.append("completed")
    r = layerswap(run, env, source, des)
    assert r.last == "1"
    body = json.loads(ls.requests[1].body)
    assert (body["source_network"], body["destination_network"]) == (source_net, des_net)


@pytest.mark.parametrize("source, des, missing", [("starknet", "ARB", "from starknet"), ("ARB", "solana", "to solana")])
def test_layerswap_unknown_network_is_refused_at_once(env, services, run, source, des, missing):
    r = layerswap(run, env, source, des)
    assert len(r.lines) == 1 and r.last.startswith("error info: ") and missing in r.last
    assert r.sleeps == [] and services["layerswap"].requests == []


@pytest.mark.parametrize("step, what, requests", [
    ("token", "0-layerswap,创建token失败", 5),
    ("swap", "1-layerswap,创建task失败", 1 + 5),
    ("deposit", "2-layerswap,获取收款地址失败", 2 + 5),
])
def test_layerswap_service_step_gives_up(env, services, run, step, what, requests):
    ls = services["layerswap"]
    ls.failures[step] = 1000
    r = layerswap(run, env)
    assert not r.stopped and r.sleeps == [1, 2, 4, 8]
    assert r.last.startswith("error info: %s5次，已放弃：" % what)
    assert r.verdict == ("fail", r.last)
    assert len(ls.requests) == requests
    assert env.w3.eth.get_transaction_count(WALLET) == 0


@pytest.mark.parametrize("amount, line", [
    ("1.00001", "超过可跨链限额（1ETH）！"),
    ("0.0039", "低于可跨链限额（0.004ETH）！"),
    ("1", None),
    ("0.004", None),
])
def test_layerswap_limits(env, services, run, amount, line):
    services["layerswap"].statuses.append("completed")
    r = layerswap(run, env, amount=amount)
    if line:
        assert r.lines == [line, "None"] and services["layerswap"].requests == []
    else:
        assert r.last == "1" and env.w3.eth.get_balance(services["layerswap"].deposit_address) == Web3.to_wei(amount, "ether")


def test_layerswap_share_reserves_gas(env, services, run):
    poor, poor_key = ACCOUNTS[4]
    env.rpc("anvil_setBalance", poor, hex(5 * 10 ** 17))
    price = env.w3.eth.gas_price
    services["layerswap"].statuses.append("completed")
    r = layerswap(run, env, amount="50%", wallet=poor, key=poor_key)
    tx = tx_of(env, r.tx_hashes()[0])
    assert tx["value"] == gas_share(5 * 10 ** 17, price, 1000000, 0.5)
    assert json.loads(services["layerswap"].requests[1].body)["amount"] == float(Web3.from_wei(tx["value"], "ether"))


def test_layerswap_service_steps_retry_with_growing_waits(env, services, run):
    ls = services["layerswap"]
    ls.failures.update(token=2, swap=1, deposit=1)
    ls.statuses.append("completed")
    r = layerswap(run, env)
    # each step waits 1 s, then 2 s, ... between its tries; the status poll waits 5 s
    assert r.last == "1" and r.sleeps == [1, 2, 1, 1, 5]
    steps = [line for line in r.lines if line[:2] in ("0-", "1-", "2-", "3-")]
    assert [s[:2] for s in steps] == ["0-", "1-", "2-", "3-"]
    assert len(r.lines) == 4 + 4 + 2 + 1  # four errors, four steps, watch + arrival, result
    assert len(ls.requests) == 3 + 2 + 2 + 1


def test_layerswap_failed_transfer_still_watches(env, services, run):
    ls = services["layerswap"]
    ls.deposit_address = "0x1234"
    r = layerswap(run, env)
    i = r.index("3-layerswap,转账失败")
    assert not r.lines[i - 1].startswith("3-") and r.lines[i + 1] == "开始监控跨链是否到账"
    assert r.lines[-2:] == ["超时未到账，请自行查询，转账未发送", "2"]
    assert r.sleeps == [5] * 100 and r.lines.count("Layerswap已收到ETH") == 100
    assert env.w3.eth.get_transaction_count(WALLET) == 0


def test_layerswap_timeout_names_the_hash_and_skips_failed_polls(env, services, run):
    ls = services["layerswap"]
    ls.statuses.extend([None, "ls_transfer_pending", None] + ["pending"] * 97)
    r = layerswap(run, env)
    (h,) = r.tx_hashes()
    assert r.lines[-2:] == ["超时未到账，请自行查询，hash:" + h, "2"]
    # a failed status poll waits like any other instead of asking again at once
    assert r.sleeps == [5] * 100 and r.lines.count("Layerswap正在转出ETH") == 1
    assert len(ls.requests) == 3 + 100


def _slow_service(task, monkeypatch, ls, seconds):
    """The job's clock as if every Layerswap request took `seconds` (a service at the edge of the
    time-out); returns the list the run's sleeps go to."""
    slept = []
    monkeypatch.setattr(task.clock, "now", lambda: sum(slept) + seconds * len(ls.requests))
    return slept


def test_layerswap_slow_failing_step_ends_by_its_deadline(env, services, run, task, monkeypatch):
    ls = services["layerswap"]
    ls.failures["token"] = 1000
    slept = _slow_service(task, monkeypatch, ls, 30)
    r = layerswap(run, env, on_sleep=lambda seconds, count: slept.append(seconds))
    # tries at 0, 31, 63, 97 s; a fifth would start at 135 s, past the 120 s deadline
    assert len(ls.requests) == 4 and r.sleeps == [1, 2, 4]
    assert r.last.startswith("error info: 0-layerswap,创建token失败4次，已放弃：")


def test_layerswap_watch_of_a_slow_service_ends_by_its_deadline(env, services, run, task, monkeypatch):
    ls = services["layerswap"]
    slept = _slow_service(task, monkeypatch, ls, 30)
    r = layerswap(run, env, on_sleep=lambda seconds, count: slept.append(seconds))
    (h,) = r.tx_hashes()
    polls = len(ls.requests) - 3
    assert polls < 100 and 35 * (polls - 1) <= 1000 < 35 * polls + 30 * 3
    assert r.lines[-2:] == ["超时未到账，请自行查询，hash:" + h, "2"] and r.verdict[0] == "fail"
