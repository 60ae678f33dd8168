"""Bridges: Stargate (LayerZero) and the Layerswap service."""
from . import clock
from .abi import getABI
from .amounts import dealAmount, dealdelay, share_of_gas, to_wei
from .chain import approve, call_tx, cap_of, getGasBalance, send, send_and_wait, token_input
from .context import endpoint, log, report
from .fees import current_fees, next_nonce, with_margin
from .report import KIND_DEPOSIT, JobRefused, SendOutcomeUnknown
from .net import W3, attempts, connect, http, proxy_failed, proxy_failure, takes_addresses

STARGATE_ETH = {
    "ETH": ("0x150f94B44927F078737562f0fcF3C95c01Cc2376", "0x8731d54E9D02c286767d56ac03e8037C07e01e98"),
    "ARB": ("0xbf22f0f184bCcbeA268dF387a49fF5238dD23E40", "0x53Bf833A5d6c4ddA888F69c22C88C9f356a41614"),
    "OP": ("0xB49c4e680174E331CB0A7fF3Ab58afC9738d5F8b", "0xB0D502E938ed5f4df2E681fE6E419ff29631d62b"),
}
STARGATE_USDC = {
    "ETH": ("0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", "0x8731d54E9D02c286767d56ac03e8037C07e01e98"),
    "ARB": ("0xff970a61a04b1ca14834a43f5de4533ebddb5cc8", "0x53Bf833A5d6c4ddA888F69c22C88C9f356a41614"),
    "OP": ("0x7f5c764cbc14f9669b88837ca1490cca17c31607", "0xB0D502E938ed5f4df2E681fE6E419ff29631d62b"),
    "Avalanche": ("0xB97EF9Ef8734C71904D8002F8b6Bc66Dd9c48a6E", "0x45A01E4e04F14f7A4a6702c74187c5F6222033cd"),
    "Polygon": ("0x2791bca1f2de4661ed88a30c99a7a9449aa84174", "0x45A01E4e04F14f7A4a6702c74187c5F6222033cd"),
    "Fantom": ("0x04068da6c83afcfa0e13ba15a6696662335d5b75", "0xAf5191B0De278C7286d6C7CC6ab6BB8A73bA2Cd6"),
}
LZ_CHAIN_ID = {"ETH": 101, "ARB": 110, "OP": 111, "Avalanche": 106, "Polygon": 109, "Fantom": 112}
LZ_ETH_DESTINATIONS = ("ETH", "ARB", "OP")
BRIDGE_RESERVE_GAS = 1000000
LAYERSWAP_POLL_INTERVAL = 5
LAYERSWAP_POLLS = 100
# The watch ends after its polls or this many seconds, whichever comes first (a service that answers
# slowly cannot stretch 100 polls into an hour).
LAYERSWAP_WATCH_DEADLINE = 2 * LAYERSWAP_POLLS * LAYERSWAP_POLL_INTERVAL


# A service step (a fee quote, a Layerswap request) is tried this often, waiting 1, 2, 4, 8 s in between,
# and no try starts later than STEP_DEADLINE seconds after the first; a step that still fails then ends
# the job instead of holding it for ever.
STEP_TRIES = 5
STEP_DEADLINE = 120


class StepGaveUp(Exception):
    pass


def retry(step, failed):
    """step() until it returns, at most STEP_TRIES times; each failed try says its error in one line
    and waits longer before the next.  A failing proxy ends the job at once.  After the last failed
    try the job ends with `failed` (what failed, in the words of the step's own lines), the number
    of tries and the last error."""
    last, tries = None, 0
    for tries in attempts(STEP_TRIES, STEP_DEADLINE):
        try:
            return step()
        except Exception as e:
            if proxy_failed(e):
                raise
            last = e
            log.info(str(e))
    raise StepGaveUp("%s%d次，已放弃：%s" % (failed, tries + 1, last))


def _quote_fee(quoter, dst, wallet, suffix=""):
    def quote():
        fee = quoter.functions.quoteLayerZeroFee(dst, 1, wallet, "0x", (0, 0, "0x")).call()[0]
        log.info("获取跨链所需费用：" + str(W3().from_wei(fee, "ether")) + suffix)
        return fee
    return retry(quote, "获取跨链所需费用失败")


@takes_addresses("fromAddr")
def stargateBridge(RPC, source, des, fromAddr, privKey, amount, gas, token_name, delay):
    token = token_name.lower()
    # A route outside the tables is refused before anything is asked of the chain or the explorer.
    if token == "eth":
        if source not in STARGATE_ETH:
            raise ValueError("Stargate ETH has no router on %s" % source)
        if des not in LZ_ETH_DESTINATIONS:
            raise ValueError("Stargate ETH does not bridge to %s" % des)
    elif token == "usdc":
        if source not in STARGATE_USDC:
            raise ValueError("Stargate USDC has no router on %s" % source)
        if des not in LZ_CHAIN_ID:
            raise ValueError("Stargate USDC does not bridge to %s" % des)
    dealdelay(delay)
    w3 = connect(RPC)
    w = W3()
    flag, amt = dealAmount(amount)
    cap = cap_of(w3, gas)
    if token == "eth":
        router_address, quoter_address = (w.to_checksum_address(a) for a in STARGATE_ETH[source])
        dst = LZ_CHAIN_ID[des]
        wallet = w.to_checksum_address(fromAddr)
        balance = getGasBalance(w3, wallet)
        router = w3.eth.contract(address=router_address, abi=getABI(source, router_address))
        quoter = w3.eth.contract(address=quoter_address, abi=getABI(source, quoter_address))
        fee = _quote_fee(quoter, dst, wallet)
        if flag == 1:
            amt = share_of_gas(balance, cap, BRIDGE_RESERVE_GAS, amt, w.from_wei(fee, "ether"))
        value = to_wei(amt)
        tx = call_tx(w3, router_address, router.abi, "swapETH", wallet, gas, value + fee,
                     dst, wallet, wallet, value, int(value * 0.975))
        send_and_wait(w3, tx, privKey)
    elif token == "usdc":
        token_address, router_address = (w.to_checksum_address(a) for a in STARGATE_USDC[source])
        dst = LZ_CHAIN_ID[des]
        wallet = w.to_checksum_address(fromAddr)
        router = w3.eth.contract(address=router_address, abi=getABI(source, router_address))
        fee = _quote_fee(router, dst, wallet, "ETH")
        value = token_input(w3, token_address, wallet, amount)
        if not approve(w3, token_address, router_address, wallet, privKey, gas, value,
                       first_line="正在授权USDC于stargate", log_each_wait=True):
            return
        tx = call_tx(w3, router_address, router.abi, "swap", wallet, gas, fee,
                     dst, 1, 1, wallet, value, int(value * 0.975),
                     (0, 0, "0x0000000000000000000000000000000000000001"), wallet, "0x")
        send_and_wait(w3, tx, privKey)


LAYERSWAP_NETWORKS = {
    "eth": "ETHEREUM_MAINNET",
    "op": "OPTIMISM_MAINNET",
    "arb": "ARBITRUM_MAINNET",
    "polygon": "POLYGON_MAINNET",
    "polygonzk": "POLYGONZK_MAINNET",
    "polygon-zk": "POLYGONZK_MAINNET",
    "bsc": "BSC_MAINNET",
    "zkera": "ZKSYNCERA_MAINNET",
    "zksync-era": "ZKSYNCERA_MAINNET",
}
LAYERSWAP_DESTINATIONS = dict(LAYERSWAP_NETWORKS, starknet="STARKNET_MAINNET")


def _user_agent():
    try:
        import ua_generator
    except ImportError as e:
        raise RuntimeError("missing Python package ua-generator (pip install -r requirements.txt): %s" % e)
    return ua_generator.generate(device="desktop", platform="windows").text


@takes_addresses("fromAddr", "toAddr")
def layerswap(RPC, source, des, fromAddr, toAddr, amount, privKey, refuel, delay):
    source_net = LAYERSWAP_NETWORKS.get(source.lower())
    des_net = LAYERSWAP_DESTINATIONS.get(des.lower())
    if source_net is None:
        raise ValueError("Layerswap does not bridge from %s" % source)
    if des_net is None:
        raise ValueError("Layerswap does not bridge to %s" % des)
    dealdelay(delay)
    w3 = connect(RPC)
    w = W3()
    ua = _user_agent()
    flag, amt = dealAmount(amount)
    balance = getGasBalance(w3, fromAddr)
    price = w3.eth.gas_price
    if flag == 1:
        amt = share_of_gas(balance, price, BRIDGE_RESERVE_GAS, amt)
    value = to_wei(amt)
    if amt > 1:
        log.info("超过可跨链限额（1ETH）！")
        return
    if amt < 0.004:
        log.info("低于可跨链限额（0.004ETH）！")
        return
    next_nonce(w3, fromAddr)  # a wallet with a pending transaction asks the service for nothing
    id_host, api_host = endpoint("layerswapId"), endpoint("layerswapApi")
    client = http()

    def token_step():
        answer = client.post(id_host + "/connect/token", headers={"User-Agent": ua},
                             data={"client_id": "layerswap_bridge_ui", "grant_type": "credentialless"})
        token = answer.json()["access_token"]
        log.info("0-layerswap,创建token成功")
        return token

    token = retry(token_step, "0-layerswap,创建token失败")
    headers = {"User-Agent": ua, "authorization": "Bearer " + token}
    body = {
        "amount": float(amt),
        "deposit_type": 0,
        "source_exchange": None,
        "source_network": source_net,
        "destination_network": des_net,
        "destination_exchange": None,
        "asset": "ETH",
        "destination_address": toAddr,
        "refuel": refuel,
    }

    def swap_step():
        swap_id = client.post(api_host + "//api/swaps", headers=headers, json=body).json()["data"]["swap_id"]
        log.info("1-layerswap,创建task成功，swapid为" + str(swap_id))
        return swap_id

    swap_id = retry(swap_step, "1-layerswap,创建task失败")

    def deposit_step():
        address = client.get(api_host + "//api/deposit_addresses/" + source_net + "?source=0",
                             headers=headers).json()["data"]["address"]
        log.info("2-layerswap,获取收款地址成功，deposit_address为" + str(address))
        return address

    deposit_address = retry(deposit_step, "2-layerswap,获取收款地址失败")

    tx_hash = None
    try:
        to = w.to_checksum_address(deposit_address)
        estimate = w3.eth.estimate_gas({"from": fromAddr, "to": to, "value": value})
        tx = {
            "from": fromAddr,
            "nonce": next_nonce(w3, fromAddr),
            "to": to,
            "value": value,
            "gas": with_margin(estimate),
            **current_fees(w3).fields(),
            "chainId": w3.eth.chain_id,
        }
        try:
            tx_hash = send(w3, tx, privKey, KIND_DEPOSIT, announce="3-layerswap,转账成功,hash:")
        except SendOutcomeUnknown as e:
            tx_hash = e.tx_hash  # it may well have arrived: the service's watch below tells
            log.info(str(e))
    except JobRefused:
        raise
    except Exception as e:
        log.info(str(e))
        log.info("3-layerswap,转账失败")

    log.info("开始监控跨链是否到账")
    end = clock.now() + LAYERSWAP_WATCH_DEADLINE
    for _ in range(LAYERSWAP_POLLS):
        if clock.now() > end:
            break
        try:
            status = client.get(api_host + "//api/swaps/" + str(swap_id), headers=headers).json()["data"]["status"]
        except Exception as e:
            if proxy_failed(e):  # the watch ends now; what was sent stays named below
                log.info(proxy_failure(e) + str(e))
                break
            clock.sleep(LAYERSWAP_POLL_INTERVAL)
            continue
        clock.sleep(LAYERSWAP_POLL_INTERVAL)
        if status == "completed":
            log.info("跨链成功到账")
            report().succeed()
            return 1
        if status == "user_transfer_pending":
            log.info("Layerswap已收到ETH")
        elif status == "ls_transfer_pending":
            log.info("Layerswap正在转出ETH")
    if tx_hash is None:
        log.info("超时未到账，请自行查询，转账未发送")
    else:
        log.info("超时未到账，请自行查询，hash:" + tx_hash)
    report().fail(report().last_line)
    return 2
