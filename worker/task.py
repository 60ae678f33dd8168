"""QOR worker: carries out one on-chain, bridge, transfer or exchange job per run.

Command line:  python -u task.py <method> <arg> <arg> ...

Every message goes to the standard error, one message per line, flushed at
once.  The last line of a run that returned is the method's result converted
to text; a run that raised ends with "error info: " and the error's text.  The
exit status is always 0.

Secret channel: an argument that is exactly "@secret" is replaced by the next
value of the "secrets" array of a JSON object read from the standard input,
{"secrets": [...], "endpoints": {name: url}}.  "endpoints" replaces the
default hosts of the outside services (see ENDPOINTS and README.md).  A
standard input that is a terminal or empty means no secrets and the default
hosts.  Secret values never appear in the output: every line is scrubbed.

Heavy packages (web3, requests, the Binance client, ua_generator) are imported by the
methods that use them, so that a job reaches its first line quickly.
"""
import base64
import datetime
import hmac
import json
import logging
import random
import sys
import time
from decimal import Decimal, localcontext
from hashlib import sha256

# ---------------------------------------------------------------------------
# Outside services.  Keys of the "endpoints" object of the secret channel.
# An explorer entry is the URL of an Etherscan-compatible API; it may carry
# its own query (a chain id, an API key); when it has no path, "/api" is used.
# ---------------------------------------------------------------------------
ENDPOINTS = {
    "explorer/ETH": "https://api.etherscan.io/api",
    "explorer/ARB": "https://api.arbiscan.io/api",
    "explorer/OP": "https://api-optimistic.etherscan.io/api",
    "explorer/BSC": "https://api.bscscan.com/api",
    "explorer/Polygon": "https://api.polygonscan.com/api",
    "explorer/zkSync": "https://block-explorer-api.mainnet.zksync.io/api",
    "explorer/Avalanche": "https://api.routescan.io/v2/network/mainnet/evm/43114/etherscan/api",
    "explorer/Fantom": "https://api.ftmscan.com/api",
    "okx": "https://www.okx.com",
    "binance": "https://api.binance.com",
    "layerswapId": "https://identity-api.layerswap.io",
    "layerswapApi": "https://api.layerswap.io",
}

# Intervals and limits (seconds / counts).
GAS_WAIT_INTERVAL = 5          # gas price above the cap (contract calls)
GASTOKEN_GAS_WAIT_INTERVAL = 1  # gas price above the cap (sendGastoken)
RECEIPT_INTERVAL = 1
RECEIPT_POLLS = 180
GASTOKEN_RECEIPT_INTERVAL = 5
GASTOKEN_RECEIPT_POLLS = 60
APPROVAL_INTERVAL = 5
FEE_RETRY_INTERVAL = 1
LAYERSWAP_POLL_INTERVAL = 5
LAYERSWAP_POLLS = 100

# The clock.  Only these two names are used for waiting and for deadlines.
sleep = time.sleep
now = time.time

APPROVE_AMOUNT = 10 ** 27
MARKER_REVERTED = "交易失败(reverted)，tx hash："

log = logging.getLogger("qor.task")
log.propagate = False
log.setLevel(logging.INFO)

_secrets = []


class _Scrub(logging.Filter):
    """Replaces every secret value in a message by ***."""

    def filter(self, record):
        text = record.getMessage()
        for s in sorted(_secrets, key=len, reverse=True):
            if len(s) >= 4 and s in text:
                text = text.replace(s, "***")
        record.msg, record.args = text, None
        return True


class _Flushing(logging.StreamHandler):
    def emit(self, record):
        super().emit(record)
        self.flush()


# ---------------------------------------------------------------------------
# Deferred imports
# ---------------------------------------------------------------------------
def _web3():
    try:
        import web3
    except ImportError as e:
        raise RuntimeError("missing Python package web3 (pip install -r requirements.txt): %s" % e)
    return web3


def _http():
    try:
        import requests
    except ImportError as e:
        raise RuntimeError("missing Python package requests (pip install -r requirements.txt): %s" % e)
    return requests


def _connect(rpc):
    web3 = _web3()
    return web3.Web3(web3.Web3.HTTPProvider(rpc))


def _W3():
    return _web3().Web3


def _zero_address():
    return _web3().constants.ADDRESS_ZERO


def _not_found_error():
    from web3.exceptions import TransactionNotFound
    return TransactionNotFound


def _hex(b):
    return _W3().to_hex(b)


def _endpoint(name):
    url = ENDPOINTS.get(name)
    if not url:
        raise ValueError("no endpoint configured for %s" % name)
    return url.rstrip("/")


# ---------------------------------------------------------------------------
# Amount, delay, gas cap
# ---------------------------------------------------------------------------
def dealAmount(amount):
    if "%" in amount:
        return 1, float(amount.split("%")[0]) / 100
    if "-" in amount:
        parts = amount.split("-")
        low, high = float(parts[0]), float(parts[1])
        return 0, round(random.uniform(low, high), 5)
    return 0, round(float(amount), 5)


def dealdelay(_delay):
    if "-" in _delay:
        parts = _delay.split("-")
        seconds = round(random.uniform(float(parts[0]), float(parts[1])))
    else:
        seconds = round(float(_delay))
    if seconds < 0:
        raise ValueError("sleep length must be non-negative")
    if seconds:
        sleep(seconds)


def _dec(x):
    """Exact decimal of a number as the interpreter prints it."""
    return x if isinstance(x, Decimal) else Decimal(str(x))


def _number(text):
    """A decimal number given as text, exactly."""
    try:
        return Decimal(str(float(text))) if "e" in text.lower() else Decimal(text.strip())
    except Exception:
        raise ValueError("could not convert string to number: %r" % text)


def _text(x):
    """A number as printed in messages (a decimal without trailing zeros)."""
    if isinstance(x, Decimal):
        return format(x.normalize(), "f")
    return str(x)


def _share_of_gas(balance, cap, gas_limit, share, fee=0):
    """(balance - cap * gas_limit / 10^18 - fee - 0.0001) * share, in ether."""
    with localcontext() as ctx:
        ctx.prec = 80
        rest = _dec(balance) - Decimal(cap * gas_limit) / Decimal(10 ** 18) - _dec(fee) - Decimal("0.0001")
        return rest * _dec(share)


def _to_wei(ether):
    return _W3().to_wei(_dec(ether), "ether")


def _cap(w3, gas):
    if gas == "0":
        return w3.eth.gas_price
    return _W3().to_wei(float(gas), "gwei")


def _wait_for_cap(w3, cap, interval=None):
    price = w3.eth.gas_price
    while price > cap:
        log.info("当前gas高于设定gas，请等待")
        sleep(GAS_WAIT_INTERVAL if interval is None else interval)
        price = w3.eth.gas_price
    return price


def _wait_receipt(w3, tx_hash):
    """Polls for the receipt.  True: mined and succeeded; False: reverted;
    None: not mined within the polls."""
    hex_hash = _hex(tx_hash)
    not_found = _not_found_error()
    for _ in range(RECEIPT_POLLS):
        try:
            receipt = w3.eth.get_transaction_receipt(tx_hash)
        except not_found:
            receipt = None
        if receipt is not None:
            if receipt["status"] == 0:
                log.info(MARKER_REVERTED + hex_hash)
                return False
            log.info("完成tx")
            return True
        log.info("gas过低,等待写入区块中。。。")
        sleep(RECEIPT_INTERVAL)
    log.info("gas过低，180s未被写入进区块，tx hash：" + hex_hash + "。")
    return None


# ---------------------------------------------------------------------------
# Common functions
# ---------------------------------------------------------------------------
def _explorer_url(RPCname, contract_address):
    url = ENDPOINTS.get("explorer/" + str(RPCname))
    if not url:
        raise ValueError("no explorer for chain %s" % RPCname)
    head, sep, query = url.partition("?")
    scheme, _, rest = head.partition("://")
    if "/" not in rest.strip("/"):
        head = head.rstrip("/") + "/api"
    query = query + "&" if query else ""
    return head + "?" + query + "module=contract&action=getabi&address=" + contract_address


def getABI(RPCname, contract_address):
    url = _explorer_url(RPCname, contract_address)
    http = _http()
    while True:
        try:
            log.info("正在获取智能合约ABI")
            result = http.get(url).json()["result"]
            log.info("abi =: " + str(result))
            if "function" in str(result):
                return result
        except Exception:
            log.info("正在重新获取智能合约ABI")


def _send_signed(w3, tx, Pkey):
    signed = w3.eth.account.sign_transaction(tx, Pkey)
    return w3.eth.send_raw_transaction(signed.raw_transaction)


def callcontract(w3, conadd, conabi, funcname, add, Pkey, gas, value, *args):
    """Calls funcname(*args) under the gas cap and waits for the receipt.
    Returns True (succeeded), False (reverted) or None (not mined in time)."""
    contract = w3.eth.contract(address=conadd, abi=conabi)
    cap = _cap(w3, gas)
    price = _wait_for_cap(w3, cap)
    tx = contract.functions[funcname](*args).build_transaction({
        "nonce": w3.eth.get_transaction_count(add, "latest"),
        "from": add,
        "value": value,
        "gasPrice": price,
    })
    tx_hash = _send_signed(w3, tx, Pkey)
    log.info("txHash: " + _hex(tx_hash))
    return _wait_receipt(w3, tx_hash)


def transfercontract(w3, conadd, add, Pkey, gas, value, input_data, gaslimit=5000000):
    """Sends raw call data under the gas cap and waits for the receipt.
    Returns like callcontract."""
    cap = _cap(w3, gas)
    price = _wait_for_cap(w3, cap)
    tx = {
        "nonce": w3.eth.get_transaction_count(add, "latest"),
        "from": add,
        "to": conadd,
        "value": value,
        "gas": gaslimit,
        "gasPrice": price,
        "chainId": w3.eth.chain_id,
        "data": input_data,
    }
    tx_hash = _send_signed(w3, tx, Pkey)
    log.info("txHash:" + _hex(tx_hash))
    return _wait_receipt(w3, tx_hash)


def normalABI():
    return json.dumps([
        {"inputs": [{"internalType": "address", "name": "recipient", "type": "address"},
                    {"internalType": "uint256", "name": "amount", "type": "uint256"}],
         "name": "transfer",
         "outputs": [{"internalType": "bool", "name": "", "type": "bool"}],
         "stateMutability": "nonpayable", "type": "function"},
        {"inputs": [{"internalType": "address", "name": "account", "type": "address"}],
         "name": "balanceOf",
         "outputs": [{"internalType": "uint256", "name": "", "type": "uint256"}],
         "stateMutability": "view", "type": "function"},
        {"inputs": [],
         "name": "decimals",
         "outputs": [{"internalType": "uint8", "name": "", "type": "uint8"}],
         "stateMutability": "view", "type": "function"},
        {"inputs": [{"internalType": "address", "name": "owner", "type": "address"},
                    {"internalType": "address", "name": "spender", "type": "address"}],
         "name": "allowance",
         "outputs": [{"internalType": "uint256", "name": "", "type": "uint256"}],
         "payable": False, "stateMutability": "view", "type": "function"},
        {"inputs": [{"internalType": "address", "name": "spender", "type": "address"},
                    {"internalType": "uint256", "name": "amount", "type": "uint256"}],
         "name": "approve",
         "outputs": [{"internalType": "bool", "name": "", "type": "bool"}],
         "payable": False, "stateMutability": "nonpayable", "type": "function"},
    ], separators=(",", ":"))


def checkTokenbalance(w3, contract_address, fromAddr):
    token = w3.eth.contract(address=contract_address, abi=normalABI())
    raw = token.functions.balanceOf(fromAddr).call()
    decimals = token.functions.decimals().call()
    return raw, decimals, raw / 10 ** decimals


def getGasBalance(w3, fromAddr):
    return _W3().from_wei(w3.eth.get_balance(fromAddr, "latest"), "ether")


def test():
    i = 0
    while True:
        log.info("当前进度-=-=: " + str(i))
        i += 1
        if i == 5:
            return 5
        sleep(2)


# ---------------------------------------------------------------------------
# Swaps and contract calls (zkSync Era)
# ---------------------------------------------------------------------------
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


def _swap_gas():
    return SWAP_GAS_BASE + random.randint(10000, 20000)


def _eth_input(w3, fromAddr, amount, cap, reserve_gas):
    """Shared step A: the ETH amount of a swap, in wei."""
    flag, amt = dealAmount(amount)
    balance = getGasBalance(w3, fromAddr)
    if flag == 1:
        amt = _share_of_gas(balance, cap, reserve_gas, amt)
    return _to_wei(amt)


def _token_input(w3, token_address, fromAddr, amount):
    """Shared step B: a token amount in smallest units."""
    token = w3.eth.contract(address=token_address, abi=normalABI())
    raw = token.functions.balanceOf(fromAddr).call()
    decimals = token.functions.decimals().call()
    flag, amt = dealAmount(amount)
    if flag == 1:
        return round(raw * amt)
    return round(amt * 10 ** decimals)


def _approve(w3, token_address, spender, fromAddr, privKey, gas, amount,
             first_line="正在授权USDC", log_each_wait=False):
    """Shared step C: approves the spender when the allowance does not cover
    the amount.  Returns False when the approval was mined but reverted."""
    token = w3.eth.contract(address=token_address, abi=normalABI())
    if amount > token.functions.allowance(fromAddr, spender).call():
        log.info(first_line)
        if callcontract(w3, token_address, normalABI(), "approve", fromAddr, privKey,
                        gas, 0, spender, APPROVE_AMOUNT) is False:
            return False
        if not log_each_wait:
            log.info("等待授权USDC链上同步")
        sleep(APPROVAL_INTERVAL)
    while amount > token.functions.allowance(fromAddr, spender).call():
        if log_each_wait:
            log.info("等待授权USDC链上同步")
        sleep(APPROVAL_INTERVAL)
    return True


def _check_x(x):
    if x not in ("1", "2"):
        raise ValueError("x must be 1 or 2, not %r" % x)


def evmContractinteract(RPC, RPCname, contract_address, fromAddr, privKey, funcname, gas, value, delay, data):
    args = []
    for item in data.split(";"):
        parts = item.split(",")
        if "address" in parts[0] or "str" in parts[0]:
            args.append(parts[1])
        elif "int" in parts[0]:
            args.append(int(parts[1]))
        else:
            args.append(item)
    dealdelay(delay)
    w3 = _connect(RPC)
    fromAddr = _W3().to_checksum_address(fromAddr)
    wei = int(_W3().to_wei(_number(value), "ether"))
    abi = getABI(RPCname, contract_address)
    callcontract(w3, contract_address, abi, funcname, fromAddr, privKey, gas, wei, *args)


def syncswap(RPC, amount, x, fromAddr, privKey, gas, delay):
    dealdelay(delay)
    w3 = _connect(RPC)
    weth = WETH
    cap = _cap(w3, gas)
    if x == "1":
        value = _eth_input(w3, fromAddr, amount, cap, SYNCSWAP_GAS)
        data = "0xd0e30db0"
    else:
        value = 0
        data = "0x2e1a7d4d" + _word(_token_input(w3, weth, fromAddr, amount))
    transfercontract(w3, weth, fromAddr, privKey, gas, value, data, SYNCSWAP_GAS)


def _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay, reserve_gas=None):
    """The common start of a DEX swap: delay, connection, cap, gas limit G,
    the direction check and the input amount (approving USDC first when
    needed).  Returns (w3, cap, G, amount); amount is None when the approval
    reverted."""
    dealdelay(delay)
    w3 = _connect(RPC)
    cap = _cap(w3, gas)
    G = _swap_gas()
    _check_x(x)
    if x == "1":
        return w3, cap, G, _eth_input(w3, fromAddr, amount, cap, G if reserve_gas is None else reserve_gas)
    amt = _token_input(w3, USDC, fromAddr, amount)
    if not _approve(w3, USDC, router, fromAddr, privKey, gas, amt):
        return w3, cap, G, None
    return w3, cap, G, amt


def velocore(RPC, fromAddr, privKey, gas, amount, x, delay):
    router = VELOCORE_ROUTER
    w3, cap, G, amt = _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay)
    if amt is None:
        return
    deadline = int(now() * 1000) + 1800000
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


def spacefi(RPC, fromAddr, privKey, gas, amount, x, delay):
    router = SPACEFI_ROUTER
    w3, cap, G, amt = _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay)
    if amt is None:
        return
    deadline = int(now()) + 1800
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


def izumi(RPC, fromAddr, privKey, gas, amount, x, delay):
    router = IZUMI_ROUTER
    w3, cap, _, amt = _dex_begin(RPC, router, fromAddr, privKey, gas, amount, x, delay, IZUMI_RESERVE_GAS)
    if amt is None:
        return
    deadline = int(now()) + 1800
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
    W3 = _W3()
    contract = w3.eth.contract(address=router, abi=IZUMI_ABI)
    price = _wait_for_cap(w3, cap)
    tx = contract.functions.multicall([W3.to_bytes(hexstr=swap), W3.to_bytes(hexstr=second)]).build_transaction({
        "from": fromAddr,
        "nonce": w3.eth.get_transaction_count(fromAddr, "latest"),
        "gas": _swap_gas(),
        "gasPrice": price,
        "value": value,
    })
    tx_hash = _send_signed(w3, tx, privKey)
    log.info("txHash:" + _hex(tx_hash))
    _wait_receipt(w3, tx_hash)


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
    deadline = int(now()) + 1800
    data = "0x2cc4081e" + _word(0x60) + _word(int(quote * 0.99)) + _word(deadline) \
        + _word(1) + _word(0x20) + _word(0x60) \
        + _addr_word(_zero_address() if x == "1" else USDC) + _word(amt) \
        + _word(1) + _word(0x20) + _addr_word(pool_address) + _word(0x80) + _word(0) + _word(0x100) \
        + _word(0x60) + _addr_word(token_in) + _addr_word(fromAddr) + _word(2 if x == "1" else 1) \
        + _word(0)
    transfercontract(w3, router, fromAddr, privKey, gas, amt if x == "1" else 0, data, G)


# ---------------------------------------------------------------------------
# Transfers and exchange withdrawals
# ---------------------------------------------------------------------------
SENDGAS_LIMIT = 600000


def sendGastoken(RPC, fromAddr, toAddr, privKey, amount, gas, delay):
    dealdelay(delay)
    w3 = _connect(RPC)
    W3 = _W3()
    cap = _cap(w3, gas)
    balance = getGasBalance(w3, fromAddr)
    flag, amt = dealAmount(amount)
    if flag == 1:
        amt = _share_of_gas(balance, cap, SENDGAS_LIMIT, amt)
    value = _to_wei(amt)
    while True:
        price = w3.eth.gas_price
        if price <= cap:
            tx = {
                "nonce": w3.eth.get_transaction_count(fromAddr),
                "to": W3.to_checksum_address(toAddr),
                "value": value,
                "gas": SENDGAS_LIMIT,
                "gasPrice": price,
                "chainId": w3.eth.chain_id,
            }
            break
        log.info("当前gas高于设定gas，请等待")
        sleep(GASTOKEN_GAS_WAIT_INTERVAL)
    tx_hash = _hex(_send_signed(w3, tx, privKey))
    polls = 0
    while polls < GASTOKEN_RECEIPT_POLLS:
        receipt = None
        try:
            receipt = w3.eth.get_transaction_receipt(tx_hash)
        except Exception as e:
            log.info(str(e))
        if receipt is not None:
            if receipt["status"] == 0:
                log.info(MARKER_REVERTED + tx_hash)
            else:
                log.info("完成转账，转账金额：" + _text(amt))
            return
        polls += 1
        sleep(GASTOKEN_RECEIPT_INTERVAL)
    log.info("gas过低，检测5分钟未被写入进区块，转账hash：" + tx_hash + "，请自行查询。")


def sendToken(RPC, contract_address, fromAddr, toAddr, privKey, amount, gas, delay):
    dealdelay(delay)
    w3 = _connect(RPC)
    token = w3.eth.contract(address=contract_address, abi=normalABI())
    raw = token.functions.balanceOf(fromAddr).call()
    decimals = token.functions.decimals().call()
    flag, amt = dealAmount(amount)
    if flag == 1:
        raw_value = round(raw * amt)
    else:
        raw_value = round(amt * 10 ** decimals)
    callcontract(w3, contract_address, normalABI(), "transfer", fromAddr, privKey, gas, 0, toAddr, raw_value)


def _okx_timestamp():
    t = datetime.datetime.now(datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def _okx_headers(APIkey, passphrase, secretkey, method, path, body=""):
    ts = _okx_timestamp()
    mac = hmac.new(secretkey.encode("utf-8"), (ts + method + path + body).encode("utf-8"), sha256)
    return {
        "Accept": "application/json",
        "Content-Type": "application/json",
        "OK-ACCESS-KEY": APIkey,
        "OK-ACCESS-SIGN": base64.b64encode(mac.digest()).decode(),
        "OK-ACCESS-TIMESTAMP": ts,
        "OK-ACCESS-PASSPHRASE": passphrase,
    }


def okxApiwithdraw(APIkey, passphrase, secreatkey, token_name, amount, toAddr, chain_name, delay):
    dealdelay(delay)
    http = _http()
    host = _endpoint("okx")
    path = "/api/v5/asset/currencies?ccy=" + token_name
    answer = http.get(host + path, headers=_okx_headers(APIkey, passphrase, secreatkey, "GET", path)).json()
    chosen = None
    for item in answer["data"]:
        if chain_name.lower() in item["chain"].lower():
            chosen = item
            break
    if chosen is None:
        return 0
    flag, amt = dealAmount(amount)
    if flag == 1:
        return 0
    path = "/api/v5/asset/withdrawal"
    body = json.dumps({
        "amt": str(amt),
        "fee": chosen["minFee"],
        "dest": "4",
        "ccy": token_name,
        "chain": chosen["chain"],
        "toAddr": toAddr,
    })
    result = http.post(host + path, data=body,
                           headers=_okx_headers(APIkey, passphrase, secreatkey, "POST", path, body)).json()
    log.info(str(result))
    return 1 if result.get("code") == "0" else 0


def bnApiwithdraw(api_key, api_secret, coin, toAddr, amount, chain_name, delay):
    dealdelay(delay)
    flag, amt = dealAmount(amount)
    if flag == 1:
        return 0
    try:
        from binance.client import Client
        from binance.exceptions import BinanceAPIException
    except ImportError as e:
        raise RuntimeError("missing Python package python-binance (pip install -r requirements.txt): %s" % e)
    client = Client(api_key, api_secret, ping=False)
    base = _endpoint("binance")
    client.API_URL = base + "/api"
    client.MARGIN_API_URL = base + "/sapi"
    try:
        result = client.withdraw(coin=coin, address=toAddr, amount=amt, network=chain_name)
    except BinanceAPIException as e:
        log.info(str(e))
        return 0
    log.info("BN提币Success," + str(result))
    return 1


# ---------------------------------------------------------------------------
# Bridges
# ---------------------------------------------------------------------------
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


def _quote_fee(quoter, dst, wallet, suffix=""):
    while True:
        try:
            fee = quoter.functions.quoteLayerZeroFee(dst, 1, wallet, "0x", (0, 0, "0x")).call()[0]
            log.info("获取跨链所需费用：" + str(_W3().from_wei(fee, "ether")) + suffix)
            return fee
        except Exception as e:
            log.info(str(e))
            sleep(FEE_RETRY_INTERVAL)


def stargateBridge(RPC, source, des, fromAddr, privKey, amount, gas, token_name, delay):
    dealdelay(delay)
    w3 = _connect(RPC)
    W3 = _W3()
    flag, amt = dealAmount(amount)
    cap = _cap(w3, gas)
    token = token_name.lower()
    if token == "eth":
        if source not in STARGATE_ETH:
            raise ValueError("Stargate ETH has no router on %s" % source)
        router_address, quoter_address = (W3.to_checksum_address(a) for a in STARGATE_ETH[source])
        dst = LZ_CHAIN_ID.get(des) if des in LZ_ETH_DESTINATIONS else None
        wallet = W3.to_checksum_address(fromAddr)
        balance = getGasBalance(w3, wallet)
        router = w3.eth.contract(address=router_address, abi=getABI(source, router_address))
        quoter = w3.eth.contract(address=quoter_address, abi=getABI(source, quoter_address))
        fee = _quote_fee(quoter, dst, wallet)
        if flag == 1:
            amt = _share_of_gas(balance, cap, BRIDGE_RESERVE_GAS, amt, W3.from_wei(fee, "ether"))
        value = _to_wei(amt)
        callcontract(w3, router_address, router.abi, "swapETH", wallet, privKey, gas, value + fee,
                     dst, wallet, wallet, value, int(value * 0.975))
    elif token == "usdc":
        if source not in STARGATE_USDC:
            raise ValueError("Stargate USDC has no router on %s" % source)
        token_address, router_address = (W3.to_checksum_address(a) for a in STARGATE_USDC[source])
        dst = LZ_CHAIN_ID.get(des)
        wallet = W3.to_checksum_address(fromAddr)
        router = w3.eth.contract(address=router_address, abi=getABI(source, router_address))
        fee = _quote_fee(router, dst, wallet, "ETH")
        value = _token_input(w3, token_address, wallet, amount)
        if not _approve(w3, token_address, router_address, wallet, privKey, gas, value,
                        first_line="正在授权USDC于stargate", log_each_wait=True):
            return
        callcontract(w3, router_address, router.abi, "swap", wallet, privKey, gas, fee,
                     dst, 1, 1, wallet, value, int(value * 0.975),
                     (0, 0, "0x0000000000000000000000000000000000000001"), wallet, "0x")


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


def _retry(step):
    while True:
        try:
            return step()
        except Exception as e:
            log.info(str(e))


def layerswap(RPC, source, des, fromAddr, toAddr, amount, privKey, refuel, delay):
    dealdelay(delay)
    source_net = LAYERSWAP_NETWORKS.get(source.lower())
    des_net = LAYERSWAP_DESTINATIONS.get(des.lower())
    w3 = _connect(RPC)
    W3 = _W3()
    ua = _user_agent()
    flag, amt = dealAmount(amount)
    balance = getGasBalance(w3, fromAddr)
    price = w3.eth.gas_price
    if flag == 1:
        amt = _share_of_gas(balance, price, BRIDGE_RESERVE_GAS, amt)
    value = _to_wei(amt)
    if amt > 1:
        log.info("超过可跨链限额（1ETH）！")
        return
    if amt < 0.004:
        log.info("低于可跨链限额（0.004ETH）！")
        return
    id_host, api_host = _endpoint("layerswapId"), _endpoint("layerswapApi")
    http = _http()

    def token_step():
        answer = http.post(id_host + "/connect/token", headers={"User-Agent": ua},
                               data={"client_id": "layerswap_bridge_ui", "grant_type": "credentialless"})
        token = answer.json()["access_token"]
        log.info("0-layerswap,创建token成功")
        return token

    token = _retry(token_step)
    headers = {"User-Agent": ua, "authorization": "Bearer " + token}
    if source_net is None:
        raise ValueError("Layerswap does not bridge from %s" % source)
    if des_net is None:
        raise ValueError("Layerswap does not bridge to %s" % des)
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
        swap_id = http.post(api_host + "//api/swaps", headers=headers, json=body).json()["data"]["swap_id"]
        log.info("1-layerswap,创建task成功，swapid为" + str(swap_id))
        return swap_id

    swap_id = _retry(swap_step)

    def deposit_step():
        address = http.get(api_host + "//api/deposit_addresses/" + source_net + "?source=0",
                               headers=headers).json()["data"]["address"]
        log.info("2-layerswap,获取收款地址成功，deposit_address为" + str(address))
        return address

    deposit_address = _retry(deposit_step)

    tx_hash = None
    try:
        to = W3.to_checksum_address(deposit_address)
        estimate = w3.eth.estimate_gas({"from": fromAddr, "to": to, "value": value})
        tx = {
            "from": fromAddr,
            "nonce": w3.eth.get_transaction_count(fromAddr),
            "to": to,
            "value": value,
            "gas": estimate,
            "gasPrice": w3.eth.gas_price,
            "chainId": w3.eth.chain_id,
        }
        tx_hash = _hex(_send_signed(w3, tx, privKey))
        log.info("3-layerswap,转账成功,hash:" + tx_hash)
    except Exception as e:
        log.info(str(e))
        log.info("3-layerswap,转账失败")

    log.info("开始监控跨链是否到账")
    for _ in range(LAYERSWAP_POLLS):
        try:
            status = http.get(api_host + "//api/swaps/" + str(swap_id), headers=headers).json()["data"]["status"]
        except Exception:
            continue
        sleep(LAYERSWAP_POLL_INTERVAL)
        if status == "completed":
            log.info("跨链成功到账")
            return 1
        if status == "user_transfer_pending":
            log.info("Layerswap已收到ETH")
        elif status == "ls_transfer_pending":
            log.info("Layerswap正在转出ETH")
    if tx_hash is None:
        log.info("超时未到账，请自行查询，转账未发送")
    else:
        log.info("超时未到账，请自行查询，hash:" + tx_hash)
    return 2


# ---------------------------------------------------------------------------
# Frame
# ---------------------------------------------------------------------------
METHODS = {
    "syncswap1": syncswap1,
    "izumi": izumi,
    "spacefi": spacefi,
    "velocore": velocore,
    "layerswap": layerswap,
    "stargateBridge": stargateBridge,
    "syncswap": syncswap,
    "evmContractinteract": evmContractinteract,
    "bnApiwithdraw": bnApiwithdraw,
    "okxApiwithdraw": okxApiwithdraw,
    "sendToken": sendToken,
    "sendGastoken": sendGastoken,
    "getGasBalance": getGasBalance,
    "checkTokenbalance": checkTokenbalance,
    "test": test,
}

SECRET_ARG = "@secret"


def _read_channel(stdin):
    """Reads the secret channel object; returns (secrets, endpoints)."""
    if stdin is None:
        return [], {}
    if not isinstance(stdin, str):
        try:
            if stdin.isatty():
                return [], {}
        except (AttributeError, ValueError):
            pass
        raw = stdin.buffer.read() if hasattr(stdin, "buffer") else stdin.read()
        stdin = raw.decode("utf-8") if isinstance(raw, bytes) else raw
    if not stdin.strip():
        return [], {}
    obj = json.loads(stdin)
    if not isinstance(obj, dict):
        raise ValueError("standard input must hold one JSON object")
    secrets = obj.get("secrets") or []
    endpoints = obj.get("endpoints") or {}
    if not isinstance(secrets, list) or not all(isinstance(s, str) for s in secrets):
        raise ValueError("\"secrets\" must be a list of texts")
    if not isinstance(endpoints, dict) or not all(isinstance(v, str) for v in endpoints.values()):
        raise ValueError("\"endpoints\" must map names to texts")
    return secrets, endpoints


def main(argv=None, stdin=None, stream=None):
    """Runs one method.  argv: method and arguments; stdin: the channel (a
    text or a file); stream: where the lines go.  Returns the exit status."""
    argv = sys.argv[1:] if argv is None else list(argv)
    handler = _Flushing(sys.stderr if stream is None else stream)
    handler.setFormatter(logging.Formatter("%(message)s"))
    handler.addFilter(_Scrub())
    log.addHandler(handler)
    saved_endpoints = dict(ENDPOINTS)
    try:
        try:
            secrets, endpoints = _read_channel(stdin)
        except Exception as e:
            log.info("error info: unreadable standard input: " + str(e))
            return 0
        _secrets[:] = [s for s in secrets if s]
        ENDPOINTS.update(endpoints)
        if not argv or argv[0] not in METHODS:
            log.info("Invalid function name")
            return 0
        params = []
        pending = list(secrets)
        for arg in argv[1:]:
            if arg == SECRET_ARG:
                if not pending:
                    log.info("error info: no secret value given for argument %d" % (len(params) + 1))
                    return 0
                arg = pending.pop(0)
            params.append(arg)
        try:
            result = METHODS[argv[0]](*params)
        except Exception as e:
            log.info("error info: " + str(e))
            return 0
        log.info(str(result))
        return 0
    finally:
        log.removeHandler(handler)
        _secrets[:] = []
        ENDPOINTS.clear()
        ENDPOINTS.update(saved_endpoints)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], sys.stdin, sys.stderr))
