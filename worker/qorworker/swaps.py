"""Swaps and contract calls (zkSync Era exchanges, any contract)."""
import json

from . import clock
from .abi import getABI
from .amounts import dealdelay, number
from .chain import (approve, callcontract, cap_of, eth_input, send_and_wait, swap_gas, token_input,
                    transfercontract, wait_for_cap)
from .context import log
from .fees import next_nonce
from .net import W3, checksum_address, connect, takes_addresses, zero_address

WETH = "0x5AEa5775959fBC2557Cc8789bC1bf90A239D9a91"
USDC = "0x3355df6D4c9C3035724Fd0e3914dE96A5a83aaf4"
VELOCORE_ROUTER = "0xd999E16e68476bC749A28FC14a0c3b6d7073F50c"
SPACEFI_ROUTER = "0xbE7D1FD1f6748bbDefC4fbaCafBb11C6Fc506d1d"
IZUMI_ROUTER = "0x9606eC131EeC0F84c95D82c9a63959F2331cF2aC"
SYNCSWAP_ROUTER = "0x2da10A1e27bF85cEdD8FFb1AbBe97e53391C0295"
SYNCSWAP_FACTORY = "0xf2DAd89f2788a8CD54625C60b55cD3d2D0ACa7Cb"

SYNCSWAP_GAS = 2168979
SWAP_GAS_BASE = 2361235
IZUMI_RESERVE_GAS = 1000000

FACTORY_ABI = json.dumps([{
    "inputs": [{"internalType": "address", "name": "", "type": "address"},
               {"internalType": "address", "name": "", "type": "address"}],
    "name": "getPool",
    "outputs": [{"internalType": "address", "name": "", "type": "address"}],
    "stateMutability": "view", "type": "function"}])
POOL_ABI = json.dumps([{
    "inputs": [{"internalType": "address", "name": "_tokenIn", "type": "address"},
               {"internalType": "uint256", "name": "_amountIn", "type": "uint256"},
               {"internalType": "address", "name": "_sender", "type": "address"}],
    "name": "getAmountOut",
    "outputs": [{"internalType": "uint256", "name": "_amountOut", "type": "uint256"}],
    "stateMutability": "view", "type": "function"}])
IZUMI_ABI = json.dumps([{
    "inputs": [{"internalType": "bytes[]", "name": "data", "type": "bytes[]"}],
    "name": "multicall",
    "outputs": [{"internalType": "bytes[]", "name": "results", "type": "bytes[]"}],
    "stateMutability": "payable", "type": "function"}])


def _word(n):
    return "%064x" % int(n)


def _addr_word(address):
    return "0" * 24 + address[2:]


def _check_x(x):
    if x not in ("1", "2"):
        raise ValueError("x must be 1 or 2, not %r" % x)


@takes_addresses("contract_address", "fromAddr")
def evmContractinteract(RPC, RPCname, contract_address, fromAddr, privKey, funcname, gas, value, delay, data):
    args = []
    for item in data.split(";"):
        parts = item.split(",")
        if "address" in parts[0] and "[" not in parts[0]:
            args.append(checksum_address(parts[1], "address argument"))
        elif "address" in parts[0] or "str" in parts[0]:
            args.append(parts[1])
        elif "int" in parts[0]:
            args.append(int(parts[1]))
        else:
            args.append(item)
    dealdelay(delay)
    w3 = connect(RPC)
    wei = int(W3().to_wei(number(value), "ether"))
    abi = getABI(RPCname, contract_address)
    callcontract(w3, contract_address, abi, funcname, fromAddr, privKey, gas, wei, *args)


@takes_addresses("fromAddr")
def syncswap(RPC, amount, x, fromAddr, privKey, gas, delay):
    dealdelay(delay)
    w3 = connect(RPC)
    cap = cap_of(w3, gas)
    if x == "1":
        value = eth_input(w3, fromAddr, amount, cap, SYNCSWAP_GAS)
        data = "0xd0e30db0"
    else:
        value = 0
        data = "0x2e1a7d4d" + _word(token_input(w3, WETH, fromAddr, amount))
    transfercontract(w3, WETH, fromAddr, privKey, gas, value, data, SYNCSWAP_GAS)


def _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay, reserve_gas=None):
    """The common start of a DEX swap: delay, connection, cap, gas limit G,
    the direction check and the input amount (approving USDC first when
    needed).  Returns (w3, cap, G, amount); amount is None when the approval
    reverted."""
    dealdelay(delay)
    w3 = connect(RPC)
    cap = cap_of(w3, gas)
    G = swap_gas(SWAP_GAS_BASE)
    _check_x(x)
    if x == "1":
        return w3, cap, G, eth_input(w3, fromAddr, amount, cap, G if reserve_gas is None else reserve_gas)
    amt = token_input(w3, USDC, fromAddr, amount)
    if not approve(w3, USDC, router, fromAddr, privKey, gas, amt):
        return w3, cap, G, None
    return w3, cap, G, amt


@takes_addresses("fromAddr")
def velocore(RPC, fromAddr, privKey, gas, amount, x, delay):
    router = VELOCORE_ROUTER
    w3, cap, G, amt = _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay)
    if amt is None:
        return
    deadline = int(clock.now() * 1000) + 1800000
    if x == "1":
        log.warning("eth换usdc")
        data = "0x67ffb66a" + _word(0) + _word(0x80) + _addr_word(fromAddr) + _word(deadline) \
            + _word(1) + _addr_word(WETH) + _addr_word(USDC) + _word(0)
        value = amt
    else:
        data = "0x18a13086" + _word(amt) + _word(0) + _word(0xa0) + _addr_word(fromAddr) \
            + _word(deadline) + _word(1) + _addr_word(USDC) + _addr_word(WETH) + _word(0)
        value = 0
    transfercontract(w3, router, fromAddr, privKey, gas, value, data, G)


@takes_addresses("fromAddr")
def spacefi(RPC, fromAddr, privKey, gas, amount, x, delay):
    router = SPACEFI_ROUTER
    w3, cap, G, amt = _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay)
    if amt is None:
        return
    deadline = int(clock.now()) + 1800
    if x == "1":
        data = "0x7ff36ab5" + _word(0) + _word(0x80) + _addr_word(fromAddr) + _word(deadline) \
            + _word(2) + _addr_word(WETH) + _addr_word(USDC)
        value = amt
    else:
        data = "0x18cbafe5" + _word(amt) + _word(0) + _word(0xa0) + _addr_word(fromAddr) \
            + _word(deadline) + _word(2) + _addr_word(USDC) + _addr_word(WETH)
        value = 0
    transfercontract(w3, router, fromAddr, privKey, gas, value, data, G)


def _izumi_path(token_in, token_out):
    path = token_in[2:] + "0007d0" + token_out[2:]
    return (path + "0" * (128 - len(path))).lower()


@takes_addresses("fromAddr")
def izumi(RPC, fromAddr, privKey, gas, amount, x, delay):
    router = IZUMI_ROUTER
    w3, cap, _, amt = _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay, IZUMI_RESERVE_GAS)
    if amt is None:
        return
    deadline = int(clock.now()) + 1800
    if x == "1":
        swap = "0x75ceafe6" + _word(0x20) + _word(0xa0) + _addr_word(fromAddr) + _word(amt) \
            + _word(0) + _word(deadline) + _word(0x2b) + _izumi_path(WETH, USDC)
        second = "0x12210e8a"
        value = amt
    else:
        swap = "0x75ceafe6" + _word(0x20) + _word(0xa0) + _word(0) + _word(amt) \
            + _word(0) + _word(deadline) + _word(0x2b) + _izumi_path(USDC, WETH)
        second = "0x49404b7c" + _word(0) + _addr_word(fromAddr)
        value = 0
    w = W3()
    contract = w3.eth.contract(address=router, abi=IZUMI_ABI)
    fees = wait_for_cap(w3, cap)
    tx = contract.functions.multicall([w.to_bytes(hexstr=swap), w.to_bytes(hexstr=second)]).build_transaction({
        "from": fromAddr,
        "nonce": next_nonce(w3, fromAddr),
        "gas": swap_gas(SWAP_GAS_BASE),
        **fees.fields(),
        "value": value,
    })
    send_and_wait(w3, tx, privKey, announce="txHash:")


@takes_addresses("fromAddr")
def syncswap1(RPC, fromAddr, privKey, gas, amount, x, delay):
    router = SYNCSWAP_ROUTER
    w3, cap, G, amt = _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay)
    if amt is None:
        return
    factory = w3.eth.contract(address=SYNCSWAP_FACTORY, abi=FACTORY_ABI)
    pool_address = factory.functions.getPool(WETH, USDC).call()
    if int(pool_address, 16) == 0:
        log.info("无池子信息")
        return
    token_in = WETH if x == "1" else USDC
    pool = w3.eth.contract(address=pool_address, abi=POOL_ABI)
    quote = pool.functions.getAmountOut(token_in, amt, fromAddr).call()
    deadline = int(clock.now()) + 1800
    data = "0x2cc4081e" + _word(0x60) + _word(int(quote * 0.99)) + _word(deadline) \
        + _word(1) + _word(0x20) + _word(0x60) \
        + _addr_word(zero_address() if x == "1" else USDC) + _word(amt) \
        + _word(1) + _word(0x20) + _addr_word(pool_address) + _word(0x80) + _word(0) + _word(0x100) \
        + _word(0x60) + _addr_word(token_in) + _addr_word(fromAddr) + _word(2 if x == "1" else 1) \
        + _word(0)
    transfercontract(w3, router, fromAddr, privKey, gas, amt if x == "1" else 0, data, G)
