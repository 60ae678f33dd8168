"""The job's report channel: what the job did, for the program, apart from
its visible lines.

When the program hands a job a descriptor ("reportFd" in the object on the
standard input), the job writes one JSON object per line to it:

  {"event": "start", "method": M}
      the job has read its channel and is about to run method M
  {"event": "tx", "hash": H, "nonce": N, "chainId": C, "from": A, "to": B,
   "kind": K, "fees": F}
      a transaction is signed and about to be sent: it is written ahead of the
      send, so that a program killed while the node takes it still knows its
      hash and nonce (K: "transfer", "tokenTransfer", "approval",
      "call", "deposit", "speedUp", "cancel"); "replaces": H0 names the
      transaction it replaces, when it replaces one; F is what it pays for gas:
      {"type": 2, "maxFeePerGas": W, "maxPriorityFeePerGas": W} or
      {"type": 0, "gasPrice": W}, wei as decimal texts.  A node that refuses
      the send is followed by its txStatus "dropped" (it never reached the
      chain)
  {"event": "txStatus", "hash": H, "status": S, "block": B, "fee": F}
      what became of it (S: "success", "reverted", "unconfirmed" when it was
      not mined within the job's wait, "dropped"); "block" only when mined;
      "fee" (wei as a decimal text) what a mined one paid for gas, when its
      receipt tells
  {"event": "withdrawal", "exchange": "okx" | "binance", "id": I}
      an exchange accepted a withdrawal request
  {"event": "verdict", "outcome": "success" | "fail" | "unconfirmed", "reason": R}
      the job's one outcome, written last; R is empty for a success;
      "unconfirmed": the transaction that decides the job was sent but not
      seen mined within the job's wait (R names its hash)

When the descriptor is a socket, the channel runs both ways: after each "tx"
report the job waits for the program's answer, one line: "ok" says that the
program has kept the report where its end cannot lose it, and only then is the
transaction sent; "no" (the program could not keep it), no answer in
ACK_TIMEOUT seconds or a program that is gone get no transaction sent: the job
fails with NOT_KEPT.

Every text is scrubbed of the job's secrets before it is written.  Without a
descriptor every call is a no-op, so a job run by hand or in a test behaves
exactly as before.  The reporter belongs to the job's RunContext, never to the
module.
"""
import json
import os
import select
import socket
import stat
import time

TX_SUCCESS = "success"
TX_REVERTED = "reverted"
TX_UNCONFIRMED = "unconfirmed"
TX_DROPPED = "dropped"

KIND_TRANSFER = "transfer"
KIND_TOKEN_TRANSFER = "tokenTransfer"
KIND_APPROVAL = "approval"
KIND_CALL = "call"
KIND_DEPOSIT = "deposit"
KIND_SPEED_UP = "speedUp"
KIND_CANCEL = "cancel"

OUTCOME_SUCCESS = "success"
OUTCOME_FAIL = "fail"
OUTCOME_UNCONFIRMED = "unconfirmed"

APPROVAL_ONLY = "授权已完成，但后续交易未发送"
NO_TRANSACTION = "未发送交易"
SENT_NOT_CONFIRMED = "交易已发送但未确认，txHash:"
NOT_KEPT = "程序未能记下将要发送的交易，交易未发送，txHash:"

ACK_TIMEOUT = 60    # seconds the job waits for the program to keep a transaction before it sends it
ACK_LINE = b"ok"


def _whole(value):
    """A receipt's number: an int, or a hex quantity text (fields web3 leaves unformatted)."""
    if isinstance(value, int):
        return value
    if isinstance(value, (bytes, bytearray)):
        return int.from_bytes(value, "big")
    text = str(value)
    return int(text, 16) if text.lower().startswith("0x") else int(text)


def fee_of(receipt):
    """What a mined transaction paid for gas, in wei: the gas it used at its effective price, plus the
    L1 data fee that rollups of the OP stack add to their receipts.  None when the receipt does not
    tell (a node without effectiveGasPrice)."""
    used, price = receipt.get("gasUsed"), receipt.get("effectiveGasPrice")
    if used is None or price is None:
        return None
    try:
        fee = _whole(used) * _whole(price)
        l1 = receipt.get("l1Fee")
        if l1 is not None:
            fee += _whole(l1)
    except (TypeError, ValueError):
        return None
    return fee


class JobRefused(Exception):
    """The job decided not to go on (its text is the reason, said as a line of its own, and the
    job fails with it)."""


class SendOutcomeUnknown(Exception):
    """A signed transaction was offered to the node, but whether the node took it could not be
    learnt: the job ends unconfirmed with the hash, which can still be looked for."""

    def __init__(self, tx_hash, cause):
        super().__init__("发送交易后节点无应答，无法确认节点是否收到，txHash:%s（%s）" % (tx_hash, cause))
        self.tx_hash = tx_hash


class _SocketStream:
    """A two-way report channel's writing side: a write to a program that is gone fails (EPIPE)
    instead of killing the job with SIGPIPE."""

    def __init__(self, fd):
        self._sock = socket.socket(fileno=fd)

    def write(self, text):
        self._sock.sendall(text.encode("utf-8"), getattr(socket, "MSG_NOSIGNAL", 0))

    def flush(self):
        pass

    def close(self):
        self._sock.close()


class Transaction:
    """One transaction the job sent, as far as the job knows it."""

    def __init__(self, hash, kind):
        self.hash = hash
        self.kind = kind
        self.status = None      # one of the TX_ values once known
        self.said = None        # the line that told the user what became of it
        self.after = None       # the last line said after that


class Reporter:
    """Writes the job's reports and keeps what the job's verdict is made of.

    stream: a text file to write the reports to, or None (reports are not
    written, the bookkeeping still happens); owned: close() closes it."""

    def __init__(self, stream=None, scrub=None, owned=False, ack_fd=None):
        self._stream = stream
        self._owned = owned
        self._ack_fd = ack_fd   # the descriptor the program's answers come on (a two-way channel)
        self._ack_buffer = b""
        self._scrub = scrub or (lambda text: text)
        self.transactions = []
        self.last_line = None
        self._decided = None    # (outcome, reason) a method settled on itself

    @classmethod
    def on_descriptor(cls, fd, scrub=None):
        """A reporter writing to the inherited descriptor fd (taken over: it
        is closed when the reporter is).  A socket is a two-way channel: the
        program answers each "tx" report (see the module's text)."""
        if stat.S_ISSOCK(os.fstat(fd).st_mode):
            return cls(_SocketStream(fd), scrub, owned=True, ack_fd=fd)
        return cls(os.fdopen(fd, "w", encoding="utf-8", buffering=1), scrub, owned=True)

    @property
    def active(self):
        return self._stream is not None

    def close(self):
        if self._stream is not None and self._owned:
            try:
                self._stream.close()
            except (OSError, ValueError):
                pass
        self._stream = None
        self._ack_fd = None

    def _write(self, obj):
        """Writes one report; False when it could not be written."""
        if self._stream is None:
            return False
        clean = {k: self._scrub(v) if isinstance(v, str) else v for k, v in obj.items()}
        try:
            self._stream.write(json.dumps(clean, ensure_ascii=False) + "\n")
            self._stream.flush()
            return True
        except (OSError, ValueError):
            self._stream = None  # the program is gone; the job goes on to its end
            self._ack_fd = None
            return False

    def _kept(self, timeout):
        """Waits for the program's answer to the report just written; whether it came and says "ok"."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self._ack_buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            try:
                ready, _, _ = select.select([self._ack_fd], [], [], left)
                if not ready:
                    continue
                chunk = os.read(self._ack_fd, 256)
            except InterruptedError:
                continue
            except (OSError, ValueError):
                return False
            if not chunk:
                return False  # the program is gone
            self._ack_buffer += chunk
        answer, self._ack_buffer = self._ack_buffer.split(b"\n", 1)
        return answer.strip() == ACK_LINE

    # -- what the job says and does

    def said(self, line):
        """Every visible line passes here (already scrubbed)."""
        self.last_line = line
        if self.transactions and self.transactions[-1].status is not None:
            self.transactions[-1].after = line

    def started(self, method):
        self._write({"event": "start", "method": method})

    def tx_sent(self, hash, kind, nonce=None, chain_id=None, sender=None, to=None, replaces=None, fees=None):
        """A signed transaction, reported before it is sent.  fees: the report form of what it pays
        for gas (fees.Fees.report()).  On a two-way channel, returns only once the program has kept
        it; JobRefused (nothing may be sent) when the program does not."""
        self.transactions.append(Transaction(hash, kind))
        obj = {"event": "tx", "hash": hash, "nonce": nonce, "chainId": chain_id,
               "from": sender, "to": to, "kind": kind}
        if replaces:
            obj["replaces"] = replaces
        if fees:
            obj["fees"] = fees
        two_way = self._ack_fd is not None
        written = self._write(obj)
        if two_way and not (written and self._kept(ACK_TIMEOUT)):
            self.tx_status(hash, TX_DROPPED)  # never sent: a program that read the report is told so
            raise JobRefused(NOT_KEPT + hash)

    def tx_status(self, hash, status, block=None, line=None, fee=None):
        """status of the transaction hash; line: what the job said about it; fee: what it paid
        for gas, in wei, once mined."""
        for tx in reversed(self.transactions):
            if tx.hash == hash:
                tx.status, tx.said, tx.after = status, line, None
                break
        obj = {"event": "txStatus", "hash": hash, "status": status}
        if block is not None:
            obj["block"] = block
        if fee is not None:
            obj["fee"] = str(fee)
        self._write(obj)

    def tx_mined(self, hash, receipt, line=None):
        """The transaction hash was mined: its status, block and fee, from its receipt."""
        status = TX_REVERTED if receipt["status"] == 0 else TX_SUCCESS
        self.tx_status(hash, status, receipt.get("blockNumber"), line, fee_of(receipt))

    def withdrawal(self, exchange, request_id):
        self._write({"event": "withdrawal", "exchange": exchange, "id": str(request_id)})

    # -- the verdict

    def succeed(self):
        """The method itself says the job reached its goal."""
        self._decided = (OUTCOME_SUCCESS, "")

    def fail(self, reason):
        """The method itself says the job did not reach its goal, and why."""
        self._decided = (OUTCOME_FAIL, reason)

    def unconfirmed(self, tx_hash):
        """The method itself says its deciding transaction tx_hash was not seen mined."""
        self._decided = (OUTCOME_UNCONFIRMED, SENT_NOT_CONFIRMED + tx_hash)

    def verdict_of_return(self):
        """(outcome, reason) of a method that returned: what it decided itself,
        else its last transaction that is not an approval decides."""
        if self._decided is not None:
            return self._decided
        last = self.transactions[-1] if self.transactions else None
        if last is None:
            return OUTCOME_FAIL, self.last_line or NO_TRANSACTION
        if last.kind == KIND_APPROVAL and last.status == TX_SUCCESS:
            return OUTCOME_FAIL, last.after or APPROVAL_ONLY
        if last.status == TX_SUCCESS:
            return OUTCOME_SUCCESS, ""
        if last.status in (None, TX_UNCONFIRMED):
            return OUTCOME_UNCONFIRMED, SENT_NOT_CONFIRMED + last.hash
        return OUTCOME_FAIL, last.said or self.last_line or last.status

    def verdict(self, outcome, reason=""):
        self._write({"event": "verdict", "outcome": outcome, "reason": reason})
