"""Gas cap, the one send-and-wait every method uses, token reads and approvals."""
import random

from . import clock
from .abi import normalABI
from .amounts import dealAmount, share_of_gas, to_wei
from .context import log, report
from .fees import Fees, current_fees, fees_for_cap, next_nonce, with_margin
from .report import KIND_APPROVAL, KIND_CALL, TX_DROPPED, TX_UNCONFIRMED, SendOutcomeUnknown
from .net import W3, answer_lost, not_found_error, proxy_failed, proxy_failure, retry_wait, to_hex

GAS_WAIT_INTERVAL = 5          # gas price above the cap (contract calls)
RECEIPT_INTERVAL = 1
RECEIPT_POLLS = 180
RECEIPT_FIRST_STEP = 1 / 32     # first re-ask inside a poll window; doubles up to
RECEIPT_MAX_STEP = 1           # one ask a second
APPROVAL_INTERVAL = 5
APPROVAL_POLLS = 60            # allowance checks after a mined approval
APPROVE_AMOUNT = 10 ** 27
SEND_TRIES = 4                 # sends of the same signed transaction while the node's answer is lost
MARKER_REVERTED = "交易失败(reverted)，tx hash："
# The key argument of a dry run's job: "impersonate:" and the wallet's address.  The program never hands
# a rehearsal the wallet's key; its fork takes unsigned transactions from the wallet's address instead.
IMPERSONATE = "impersonate:"


class CurrentPrice(int):
    """The cap of gas "0": the most a unit of gas could cost at the chain's fees when the job read
    them.  It still counts in fee reserves, but it never makes a job wait and never bounds its
    fees: "0" means whatever the chain asks when the job sends."""


def cap_of(w3, gas):
    if gas == "0":
        return CurrentPrice(current_fees(w3).ceiling)
    return W3().to_wei(float(gas), "gwei")


def wait_for_cap(w3, cap, interval=None):
    """Waits while the chain asks more than the cap per gas; returns the fees to send with
    (fees.Fees, bounded by the cap)."""
    while True:
        fees, within = fees_for_cap(w3, cap, isinstance(cap, CurrentPrice))
        if within:
            return fees
        log.info("当前gas高于设定gas，请等待")
        clock.sleep(GAS_WAIT_INTERVAL if interval is None else interval)


def node_has(w3, tx_hash):
    """Whether the node knows the transaction (pending or mined).  A lookup that fails says no."""
    for ask in (w3.eth.get_transaction, w3.eth.get_transaction_receipt):
        try:
            if ask(tx_hash) is not None:
                return True
        except Exception:
            pass
    return False


def impersonated(key):
    """The wallet's address when key is a dry run's stand-in for it (IMPERSONATE), else None."""
    if isinstance(key, str) and key.startswith(IMPERSONATE):
        return key[len(IMPERSONATE):]
    return None


def send_unsigned(w3, tx, sender):
    """A dry run's send to its fork, which impersonates every sender: tx goes unsigned from the
    wallet's address (eth_sendTransaction) and the fork executes it as the signed one, gas and all.
    Nothing is signed, so nothing taken from the fork can be sent to the chain, and the hash is the
    fork's own, never that of the real transaction.  Sent once: the fork is on this machine, and a
    rehearsal whose answer is lost just fails."""
    given = tx.get("from")
    if given and given.lower() != sender.lower():
        raise ValueError("the transaction is not from the rehearsed wallet")
    unsigned = dict(tx)
    unsigned["from"] = W3().to_checksum_address(sender)
    return to_hex(w3.eth.send_transaction(unsigned))


def send_signed(w3, tx, Pkey, signed=None):
    """Signs tx (unless signed is given: its signed form) and hands it to the node; returns its
    hash (hex).  A dry run's stand-in key (IMPERSONATE) is never signed with: send() sends such a
    transaction unsigned (send_unsigned).

    The transaction is signed once: when a send fails in a way that leaves it unknown whether the
    node took it, the node is asked for the hash, and only if it does not know it the same signed
    bytes are sent again (the same hash: a node that has it answers "already known", and the
    nonce keeps a second copy off the chain).  A refusal after such a resend is settled by the
    hash too.  After SEND_TRIES unclear sends, SendOutcomeUnknown.  No second transaction is ever
    built for the same intent."""
    if impersonated(Pkey) is not None:
        raise ValueError("a dry run's stand-in key signs nothing")
    if signed is None:
        signed = w3.eth.account.sign_transaction(tx, Pkey)
    tx_hash = to_hex(signed.hash)
    unclear = None
    for attempt in range(SEND_TRIES):
        try:
            w3.eth.send_raw_transaction(signed.raw_transaction)
            return tx_hash
        except Exception as e:
            if not answer_lost(e):
                if unclear is not None and node_has(w3, tx_hash):
                    return tx_hash      # "already known", "nonce too low": it is ours that the node has
                raise
            unclear = e
        if node_has(w3, tx_hash):
            return tx_hash
        if attempt + 1 < SEND_TRIES:
            retry_wait(attempt)
    raise SendOutcomeUnknown(tx_hash, "%s: %s" % (type(unclear).__name__, unclear))


class Receipts:
    """How send_and_wait polls and what it says (contract calls by default)."""

    def __init__(self, polls=RECEIPT_POLLS, interval=RECEIPT_INTERVAL, pending="gas过低,等待写入区块中。。。",
                 mined="完成tx", timeout="gas过低，180s未被写入进区块，tx hash：{hash}。", log_errors=False,
                 reask=True):
        self.polls, self.interval = polls, interval
        self.pending, self.mined, self.timeout = pending, mined, timeout
        self.log_errors = log_errors
        self.reask = reask   # ask again inside a poll window (else: one ask per window)

    @property
    def deadline(self):
        """Seconds after which the wait ends whatever its count of polls: twice its polls' time, so
        a node that answers slowly cannot stretch it much."""
        return 2 * self.polls * self.interval


CALLS = Receipts()


def _ask_receipt(w3, tx_hash, how, not_found, say_errors, again=False):
    """One request for the receipt: (receipt or None, whether a node error was logged).
    Node errors are logged only when the caller wants them and only if say_errors.
    A node error that ends the wait ends it only at a window's first ask, never
    at one of the extra asks inside it (again)."""
    try:
        return w3.eth.get_transaction_receipt(tx_hash), False
    except not_found as e:
        if how.log_errors and say_errors:
            log.info(str(e))
            return None, True
    except Exception as e:
        if proxy_failed(e):
            raise
        if not how.log_errors:
            if again:
                return None, False
            raise
        if say_errors:
            log.info(str(e))
            return None, True
    return None, False


def _receipt_outcome(receipt, hex_hash, how):
    reverted = receipt["status"] == 0
    line = MARKER_REVERTED + hex_hash if reverted else how.mined
    log.info(line)
    report().tx_mined(hex_hash, receipt, line)
    return not reverted


class ReceiptUnknown(SendOutcomeUnknown):
    """The node took the transaction, but the run's proxy failed while the job waited for its
    receipt: the job ends at once, unconfirmed with the hash."""

    def __init__(self, tx_hash, cause):
        Exception.__init__(self, "交易已发送，但查询回执失败，txHash:%s（%s）" % (tx_hash, cause))
        self.tx_hash = tx_hash


def wait_receipt(w3, tx_hash, how=CALLS):
    """Polls for the receipt (see _wait_receipt); a failing proxy ends the wait, and the job, at once."""
    hex_hash = tx_hash if isinstance(tx_hash, str) else to_hex(tx_hash)
    try:
        return _wait_receipt(w3, tx_hash, hex_hash, how)
    except Exception as e:
        if not proxy_failed(e):
            raise
        report().tx_status(hex_hash, TX_UNCONFIRMED)
        raise ReceiptUnknown(hex_hash, proxy_failure(e) + str(e)) from e


def _wait_receipt(w3, tx_hash, hex_hash, how):
    """Polls for the receipt.  True: mined and succeeded; False: reverted;
    None: not mined within the polls.

    Each of the how.polls polls opens a window of how.interval seconds and says
    its line once (the pending line, the node's error, as the caller chose).  Within a window
    the receipt is asked again after short pauses that grow from
    RECEIPT_FIRST_STEP to RECEIPT_MAX_STEP, so a receipt that lands a moment
    after the first ask ends the wait at once (how.reask off: one ask a window); the whole wait still lasts
    how.polls * how.interval seconds before the time-out line, and never much beyond
    how.deadline."""
    not_found = not_found_error()
    step = RECEIPT_FIRST_STEP
    end = clock.now() + how.deadline
    for _ in range(how.polls):
        if clock.now() > end:
            break
        receipt, said = _ask_receipt(w3, tx_hash, how, not_found, True)
        if receipt is not None:
            return _receipt_outcome(receipt, hex_hash, how)
        if how.pending:
            log.info(how.pending)
        if not how.reask:
            clock.sleep(how.interval)
            continue
        left = how.interval
        while True:
            pause = min(step, left)
            clock.sleep(pause)
            left -= pause
            step = min(step * 2, RECEIPT_MAX_STEP)
            if left <= 1e-9:
                break
            receipt, spoke = _ask_receipt(w3, tx_hash, how, not_found, not said, again=True)
            said = said or spoke
            if receipt is not None:
                return _receipt_outcome(receipt, hex_hash, how)
    line = how.timeout.format(hash=hex_hash)
    log.info(line)
    report().tx_status(hex_hash, TX_UNCONFIRMED, line=line)
    return None


def report_sent(w3, tx, key, tx_hash, kind, replaces=None):
    """Tells the report channel about a signed transaction, before it is sent (the program keeps its
    hash and nonce first: a program killed while the node takes it still knows them); a rehearsal's
    unsigned one right after its send."""
    sender = tx.get("from") or impersonated(key) or w3.eth.account.from_key(key).address
    chain_id = tx.get("chainId")
    fees = Fees.of_transaction(tx)
    report().tx_sent(tx_hash, kind, nonce=tx.get("nonce"), chain_id=int(chain_id) if chain_id is not None else None,
                     sender=sender, to=tx.get("to"), replaces=replaces, fees=fees.report() if fees else None)


def send(w3, tx, key, kind, announce="txHash: ", replaces=None):
    """Signs tx, reports it (written ahead: nothing is sent unless the program has kept it), sends it
    (send_signed) and says its hash (unless announce is None).  A send the node refuses is reported
    "dropped"; one whose outcome stays unknown is reported unconfirmed before it ends the job.
    A dry run's stand-in key sends tx unsigned to its fork, where nothing can pay: its hash is
    known only once sent, so it is reported then."""
    sender = impersonated(key)
    if sender is not None:
        tx_hash = send_unsigned(w3, tx, sender)
        report_sent(w3, tx, key, tx_hash, kind, replaces)
        if announce is not None:
            log.info(announce + tx_hash)
        return tx_hash
    signed = w3.eth.account.sign_transaction(tx, key)
    tx_hash = to_hex(signed.hash)
    report_sent(w3, tx, key, tx_hash, kind, replaces)
    try:
        send_signed(w3, tx, key, signed)
    except SendOutcomeUnknown as e:
        report().tx_status(e.tx_hash, TX_UNCONFIRMED)
        raise
    except Exception:
        report().tx_status(tx_hash, TX_DROPPED)  # refused: it never reached the chain
        raise
    if announce is not None:
        log.info(announce + tx_hash)
    return tx_hash


def send_and_wait(w3, tx, key, announce="txHash: ", how=CALLS, kind=KIND_CALL):
    """Signs and sends tx, says its hash (unless announce is None) and waits
    for its receipt.  Returns (hash, True | False | None) as wait_receipt.
    kind: what the transaction is for the report channel (report.KIND_*)."""
    tx_hash = send(w3, tx, key, kind, announce)
    return tx_hash, wait_receipt(w3, tx_hash, how)


def call_tx(w3, conadd, conabi, funcname, add, gas, value, *args):
    """The transaction of a contract call under the gas cap; its gas limit is the node's estimate
    (a call that would revert fails here) with a margin."""
    contract = w3.eth.contract(address=conadd, abi=conabi)
    fees = wait_for_cap(w3, cap_of(w3, gas))
    tx = contract.functions[funcname](*args).build_transaction({
        "nonce": next_nonce(w3, add),
        "from": add,
        "value": value,
        **fees.fields(),
    })
    tx["gas"] = with_margin(tx["gas"])
    return tx


def callcontract(w3, conadd, conabi, funcname, add, Pkey, gas, value, *args):
    """Calls funcname(*args) under the gas cap and waits for the receipt.
    Returns True (succeeded), False (reverted) or None (not mined in time)."""
    tx = call_tx(w3, conadd, conabi, funcname, add, gas, value, *args)
    return send_and_wait(w3, tx, Pkey)[1]


def transfercontract(w3, conadd, add, Pkey, gas, value, input_data, gaslimit=5000000):
    """Sends raw call data under the gas cap and waits for the receipt.
    Returns like callcontract."""
    fees = wait_for_cap(w3, cap_of(w3, gas))
    tx = {
        "nonce": next_nonce(w3, add),
        "from": add,
        "to": conadd,
        "value": value,
        "gas": gaslimit,
        **fees.fields(),
        "chainId": w3.eth.chain_id,
        "data": input_data,
    }
    return send_and_wait(w3, tx, Pkey, announce="txHash:")[1]


def checkTokenbalance(w3, contract_address, fromAddr):
    token = w3.eth.contract(address=contract_address, abi=normalABI())
    raw = token.functions.balanceOf(fromAddr).call()
    decimals = token.functions.decimals().call()
    return raw, decimals, raw / 10 ** decimals


def getGasBalance(w3, fromAddr):
    return W3().from_wei(w3.eth.get_balance(fromAddr, "latest"), "ether")


def eth_input(w3, fromAddr, amount, cap, reserve_gas):
    """The ETH amount of a swap, in wei."""
    flag, amt = dealAmount(amount)
    balance = getGasBalance(w3, fromAddr)
    if flag == 1:
        amt = share_of_gas(balance, cap, reserve_gas, amt)
    return to_wei(amt)


def token_input(w3, token_address, fromAddr, amount):
    """A token amount in smallest units."""
    token = w3.eth.contract(address=token_address, abi=normalABI())
    raw = token.functions.balanceOf(fromAddr).call()
    decimals = token.functions.decimals().call()
    flag, amt = dealAmount(amount)
    if flag == 1:
        return round(raw * amt)
    return round(amt * 10 ** decimals)


class ApprovalNotMined(Exception):
    pass


def approve(w3, token_address, spender, fromAddr, privKey, gas, amount,
            first_line="正在授权USDC", log_each_wait=False):
    """Approves the spender when the allowance does not cover the amount.
    Returns False when the approval was mined but reverted.  An approval not
    mined within its receipt polls, or whose allowance never shows, ends the
    job with the approval's hash."""
    token = w3.eth.contract(address=token_address, abi=normalABI())
    if amount <= token.functions.allowance(fromAddr, spender).call():
        return True
    log.info(first_line)
    tx = call_tx(w3, token_address, normalABI(), "approve", fromAddr, gas, 0, spender, APPROVE_AMOUNT)
    tx_hash, mined = send_and_wait(w3, tx, privKey, kind=KIND_APPROVAL)
    if mined is False:
        return False
    if mined is None:
        raise ApprovalNotMined("授权交易未写入区块，授权tx hash：" + tx_hash)
    if not log_each_wait:
        log.info("等待授权USDC链上同步")
    clock.sleep(APPROVAL_INTERVAL)
    polls = 0
    end = clock.now() + 2 * APPROVAL_POLLS * APPROVAL_INTERVAL   # however slowly the node answers
    while amount > token.functions.allowance(fromAddr, spender).call():
        polls += 1
        if polls > APPROVAL_POLLS or clock.now() > end:
            raise ApprovalNotMined("授权额度未到账，授权tx hash：" + tx_hash)
        if log_each_wait:
            log.info("等待授权USDC链上同步")
        clock.sleep(APPROVAL_INTERVAL)
    return True


def swap_gas(base):
    return base + random.randint(10000, 20000)
