"""Small helpers shared by the worker test modules."""
from decimal import Decimal, localcontext

from web3 import Web3


def words(data):
    """(selector, [32-byte words as ints]) of raw call data."""
    raw = bytes(data)
    assert (len(raw) - 4) % 32 == 0, "call data is not selector + whole words"
    return "0x" + raw[:4].hex(), [int.from_bytes(raw[i:i + 32], "big") for i in range(4, len(raw), 32)]


def addr(a):
    return int(a, 16)


def tx_of(chain, tx_hash):
    return chain.w3.eth.get_transaction(tx_hash)


def receipt_of(chain, tx_hash):
    return chain.w3.eth.get_transaction_receipt(tx_hash)


def gas_share(balance_wei, cap_wei, gas_limit, share, fee_wei=0):
    """(balance - cap * gas / 1e18 - fee - 0.0001) * share, in wei."""
    with localcontext() as ctx:
        ctx.prec = 80
        ether = (Decimal(balance_wei) / Decimal(10 ** 18) - Decimal(cap_wei * gas_limit) / Decimal(10 ** 18)
                 - Decimal(fee_wei) / Decimal(10 ** 18) - Decimal("0.0001")) * Decimal(str(share))
        return Web3.to_wei(ether, "ether")


def gwei(n):
    return Web3.to_wei(n, "gwei")


def mine_after(chain, seconds):
    """An on_sleep that mines one block once the run has slept `seconds` in all."""
    slept, mined = [0], []

    def on_sleep(pause, count):
        slept[0] += pause
        if slept[0] >= seconds and not mined:
            mined.append(chain.rpc("evm_mine"))

    return on_sleep


def fee_ceiling(chain):
    """What a job pays at most per gas when its cap is "0": twice the latest base fee plus the
    node's priority fee."""
    base = chain.w3.eth.get_block("latest")["baseFeePerGas"]
    return 2 * base + chain.w3.eth.max_priority_fee
