"""Speed-up and cancel of a transaction that is still pending.

Both send a replacement with the original's nonce and fees raised by what nodes require of a
replacement (fees.replacement_fees): a speed-up sends the original's recipient, value, data and gas
limit again; a cancel sends nothing to the wallet itself with the gas of a plain transfer.  Then the
job waits like a contract call for whichever of the two gets mined and reports both: the mined one
with its receipt's status, the other as dropped.  A replacement that is not possible (the original is
mined already, unknown to the node, not the wallet's, or needs more than the cap) is refused with its
reason and nothing is sent.
"""
from . import clock
from .amounts import number
from .chain import MARKER_REVERTED, RECEIPT_INTERVAL, RECEIPT_POLLS, send
from .context import log, report
from .fees import CANCEL_GAS, Fees, gwei_text, replacement_fees
from .net import W3, connect, not_found_error, takes_addresses
from .report import KIND_CANCEL, KIND_SPEED_UP, TX_DROPPED, TX_UNCONFIRMED, JobRefused

ALREADY_MINED = "交易已上链，无需替换"
ABOVE_CAP = "替换所需费用超过上限：至少需要 {gwei} gwei"
NOT_FOUND = "节点上找不到该交易"
NOT_THE_WALLETS = "该交易不是此钱包发出的，无法替换"
NONCE_TAKEN = "该交易的nonce已被另一笔已上链的交易使用，无需替换"
ORIGINAL_WON = "原交易已先上链，替换未生效，tx hash："
PENDING_LINE = "gas过低,等待写入区块中。。。"
TIMEOUT_LINE = "gas过低，180s未被写入进区块，tx hash：{hash}。"


@takes_addresses("fromAddr")
def speedUpTx(RPC, fromAddr, privKey, txHash, gasCapGwei):
    return _replace(RPC, fromAddr, privKey, txHash, gasCapGwei, KIND_SPEED_UP)


@takes_addresses("fromAddr")
def cancelTx(RPC, fromAddr, privKey, txHash, gasCapGwei):
    return _replace(RPC, fromAddr, privKey, txHash, gasCapGwei, KIND_CANCEL)


def _tx_hash(text):
    h = text.strip().lower()
    if not (h.startswith("0x") and len(h) == 66 and all(c in "0123456789abcdef" for c in h[2:])):
        raise ValueError("not a transaction hash: %r" % text)
    return h


def _cap(text):
    """(cap in wei, no cap): "0" or nothing allows any fee the replacement needs."""
    text = text.strip()
    if text in ("", "0"):
        return 0, True
    cap = int(W3().to_wei(number(text), "gwei"))
    if cap < 0:
        raise ValueError("gas cap must not be negative: %r" % text)
    return cap, False


def _receipt(w3, tx_hash):
    try:
        return w3.eth.get_transaction_receipt(tx_hash)
    except not_found_error():
        return None


def _pending_original(w3, wallet, tx_hash):
    """The original transaction, as long as it can still be replaced; else the refusal."""
    try:
        original = w3.eth.get_transaction(tx_hash)
    except not_found_error():
        original = None
    receipt = _receipt(w3, tx_hash)
    if receipt is not None:
        report().tx_mined(tx_hash, receipt)
        raise JobRefused(ALREADY_MINED)
    if original is None:
        raise JobRefused(NOT_FOUND)
    if original["from"] != wallet:
        raise JobRefused(NOT_THE_WALLETS)
    if w3.eth.get_transaction_count(wallet, "latest") > original["nonce"]:
        report().tx_status(tx_hash, TX_DROPPED)
        raise JobRefused(NONCE_TAKEN)
    return original


def _replacement(original, wallet, kind, fees, chain_id):
    if kind == KIND_CANCEL:
        tx = {"to": wallet, "value": 0, "gas": CANCEL_GAS}
    else:
        tx = {"value": original["value"], "gas": original["gas"], "data": original.get("input") or b""}
        if original.get("to"):
            tx["to"] = original["to"]
        if fees.dynamic and original.get("accessList"):
            tx["accessList"] = original["accessList"]
    tx.update(nonce=original["nonce"], chainId=chain_id, **fees.fields())
    return tx


def _replace(RPC, fromAddr, privKey, txHash, gasCapGwei, kind):
    original_hash = _tx_hash(txHash)
    cap, no_cap = _cap(gasCapGwei)
    w3 = connect(RPC)
    original = _pending_original(w3, fromAddr, original_hash)
    fees, least = replacement_fees(w3, Fees.of_transaction(original), cap, no_cap)
    if fees is None:
        raise JobRefused(ABOVE_CAP.format(gwei=gwei_text(least)))
    tx = _replacement(original, fromAddr, kind, fees, w3.eth.chain_id)
    new_hash = send(w3, tx, privKey, kind, replaces=original_hash)
    _wait_for_either(w3, fromAddr, original["nonce"], original_hash, new_hash)


def _wait_for_either(w3, wallet, nonce, original_hash, new_hash):
    """Polls until the replacement or the original is mined, or another transaction took the
    nonce, at most RECEIPT_POLLS times, one a RECEIPT_INTERVAL, and for no longer than twice their
    time (a node that answers slowly cannot stretch the wait)."""
    end = clock.now() + 2 * RECEIPT_POLLS * RECEIPT_INTERVAL
    for _ in range(RECEIPT_POLLS):
        if clock.now() > end:
            break
        receipt = _receipt(w3, new_hash)
        if receipt is not None:
            reverted = receipt["status"] == 0
            line = MARKER_REVERTED + new_hash if reverted else "完成tx"
            log.info(line)
            report().tx_status(original_hash, TX_DROPPED)
            report().tx_mined(new_hash, receipt, line)
            return
        receipt = _receipt(w3, original_hash)
        if receipt is not None:
            line = ORIGINAL_WON + original_hash
            log.info(line)
            report().tx_status(new_hash, TX_DROPPED, line=line)
            report().tx_mined(original_hash, receipt)
            report().fail(line)
            return
        if w3.eth.get_transaction_count(wallet, "latest") > nonce \
                and _receipt(w3, new_hash) is None and _receipt(w3, original_hash) is None:
            log.info(NONCE_TAKEN)
            report().tx_status(new_hash, TX_DROPPED, line=NONCE_TAKEN)
            report().tx_status(original_hash, TX_DROPPED)
            report().fail(NONCE_TAKEN)
            return
        log.info(PENDING_LINE)
        clock.sleep(RECEIPT_INTERVAL)
    line = TIMEOUT_LINE.format(hash=new_hash)
    log.info(line)
    report().tx_status(new_hash, TX_UNCONFIRMED, line=line)
