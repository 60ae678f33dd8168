"""Transfers of the gas token and of ERC-20 tokens."""
from .abi import normalABI
from .amounts import dealAmount, dealdelay, share_of_gas, text, to_wei
from .chain import Receipts, call_tx, cap_of, getGasBalance, send_and_wait, wait_for_cap
from .fees import next_nonce
from .report import KIND_TOKEN_TRANSFER, KIND_TRANSFER
from .net import W3, connect, takes_addresses

SENDGAS_LIMIT = 600000
GASTOKEN_GAS_WAIT_INTERVAL = 1  # gas price above the cap
GASTOKEN_RECEIPT_INTERVAL = 5
GASTOKEN_RECEIPT_POLLS = 60


@takes_addresses("fromAddr", "toAddr")
def sendGastoken(RPC, fromAddr, toAddr, privKey, amount, gas, delay):
    dealdelay(delay)
    w3 = connect(RPC)
    cap = cap_of(w3, gas)
    balance = getGasBalance(w3, fromAddr)
    flag, amt = dealAmount(amount)
    if flag == 1:
        amt = share_of_gas(balance, cap, SENDGAS_LIMIT, amt)
    value = to_wei(amt)
    fees = wait_for_cap(w3, cap, GASTOKEN_GAS_WAIT_INTERVAL)
    tx = {
        "nonce": next_nonce(w3, fromAddr),
        "to": W3().to_checksum_address(toAddr),
        "value": value,
        "gas": SENDGAS_LIMIT,
        **fees.fields(),
        "chainId": w3.eth.chain_id,
    }
    how = Receipts(polls=GASTOKEN_RECEIPT_POLLS, interval=GASTOKEN_RECEIPT_INTERVAL, pending=None,
                   mined="完成转账，转账金额：" + text(amt),
                   timeout="gas过低，检测5分钟未被写入进区块，转账hash：{hash}，请自行查询。", log_errors=True,
                   reask=False)
    send_and_wait(w3, tx, privKey, how=how, kind=KIND_TRANSFER)


@takes_addresses("contract_address", "fromAddr", "toAddr")
def sendToken(RPC, contract_address, fromAddr, toAddr, privKey, amount, gas, delay):
    dealdelay(delay)
    w3 = connect(RPC)
    token = w3.eth.contract(address=contract_address, abi=normalABI())
    raw = token.functions.balanceOf(fromAddr).call()
    decimals = token.functions.decimals().call()
    flag, amt = dealAmount(amount)
    if flag == 1:
        raw_value = round(raw * amt)
    else:
        raw_value = round(amt * 10 ** decimals)
    tx = call_tx(w3, contract_address, normalABI(), "transfer", fromAddr, gas, 0, toAddr, raw_value)
    send_and_wait(w3, tx, privKey, kind=KIND_TOKEN_TRANSFER)
