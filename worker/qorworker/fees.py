"""What a transaction pays for its gas and which nonce it takes: the one set of rules every method uses.

Fees.  On a chain whose latest block has a base fee, every transaction is an EIP-1559 one (type 2):
the priority fee is the node's suggestion (eth_maxPriorityFeePerGas, or its gas price above the base
fee when that is more), never above PRIORITY_FEE_CEILING; maxFeePerGas is twice the base fee plus that priority fee, so the transaction
stays includable while the base fee climbs for a few blocks.  The user's gas cap bounds
maxFeePerGas, and a job waits while base fee + priority fee (what a transaction pays per gas right
now) is above the cap.  Cap "0" means whatever the chain asks now: no wait, no bound.  A chain
without a base fee keeps legacy transactions at the node's gas price, which the cap bounds.

Nonces.  A job takes the wallet's "pending" transaction count, which counts what the node holds
unmined as well as what is mined.  When that is above the "latest" count, an earlier transaction of
the wallet is still pending: the job sends nothing (PendingTransactionRefusal) instead of replacing
it or queueing behind it; speed-up and cancel are how the user deals with it.

Gas limits that no method fixes come from the node's estimate plus GAS_LIMIT_MARGIN.
"""
from decimal import Decimal

from .report import JobRefused

GWEI = 10 ** 9
PRIORITY_FEE_CEILING = 50 * GWEI     # above what any of the chains asks (Polygon: 25-30 gwei)
BASE_FEE_HEADROOM = 2                # maxFeePerGas = BASE_FEE_HEADROOM * base fee + priority fee
GAS_LIMIT_MARGIN = (6, 5)            # estimate * 6 / 5, rounded up
REPLACEMENT_BUMP = (11, 10)          # nodes take a replacement that pays at least 10 % more
CANCEL_GAS = 21000

PENDING_REASON = "钱包有待确认的交易（nonce {nonce}），为避免替换它，本任务未发送；请先加速或取消它"


class Fees:
    """The fee fields of one transaction: EIP-1559 (max_fee, priority, and the base fee they were
    read with) or legacy (gas_price)."""

    def __init__(self, max_fee=None, priority=None, base=None, gas_price=None):
        self.max_fee, self.priority, self.base, self.gas_price = max_fee, priority, base, gas_price

    @property
    def dynamic(self):
        return self.max_fee is not None

    @property
    def ceiling(self):
        """The most one unit of gas can cost: what a reserve for gas must cover."""
        return self.max_fee if self.dynamic else self.gas_price

    @property
    def asked(self):
        """What one unit of gas costs at the current base fee: what the cap is compared with."""
        return self.base + self.priority if self.dynamic else self.gas_price

    def within(self, cap):
        """These fees with maxFeePerGas bounded by cap (wei); the priority fee never above it."""
        if not self.dynamic:
            return Fees(gas_price=min(self.gas_price, cap))
        max_fee = min(self.max_fee, cap)
        return Fees(max_fee=max_fee, priority=min(self.priority, max_fee), base=self.base)

    def fields(self):
        """The transaction fields."""
        if self.dynamic:
            return {"type": 2, "maxFeePerGas": self.max_fee, "maxPriorityFeePerGas": self.priority}
        return {"gasPrice": self.gas_price}

    def report(self):
        """The fees as the report channel gives them (wei as decimal texts)."""
        if self.dynamic:
            return {"type": 2, "maxFeePerGas": str(self.max_fee), "maxPriorityFeePerGas": str(self.priority)}
        return {"type": 0, "gasPrice": str(self.gas_price)}

    @classmethod
    def of_transaction(cls, tx):
        """The fees of a transaction (a dict as built or as the node returns it), or None."""
        if tx.get("maxFeePerGas") is not None:
            return cls(max_fee=int(tx["maxFeePerGas"]), priority=int(tx["maxPriorityFeePerGas"]))
        if tx.get("gasPrice") is not None:
            return cls(gas_price=int(tx["gasPrice"]))
        return None


def base_fee(w3):
    """The base fee of the latest block, or None on a chain without one."""
    block = w3.eth.get_block("latest")
    fee = block.get("baseFeePerGas")
    return None if fee is None else int(fee)


def priority_fee(w3, base):
    """The priority fee a transaction offers: the node's suggestion, or what its gas price asks above
    the base fee when that is more (a chain whose base fee is 0 prices by the tip alone, and a node
    may suggest no tip there); never above PRIORITY_FEE_CEILING."""
    above_base = max(0, int(w3.eth.gas_price) - base)
    try:
        suggested = int(w3.eth.max_priority_fee)
    except Exception:
        suggested = 0   # a node without the method: its gas price tells
    return max(0, min(max(suggested, above_base), PRIORITY_FEE_CEILING))


def current_fees(w3):
    """The fees the chain asks for now, unbounded."""
    base = base_fee(w3)
    if base is None:
        return Fees(gas_price=int(w3.eth.gas_price))
    priority = priority_fee(w3, base)
    return Fees(max_fee=BASE_FEE_HEADROOM * base + priority, priority=priority, base=base)


def fees_for_cap(w3, cap, no_cap):
    """(fees to send with now, whether the chain's price is within cap).  no_cap: the cap is "0"."""
    now = current_fees(w3)
    if no_cap:
        return now, True
    return now.within(cap), now.asked <= cap


def with_margin(estimate):
    num, den = GAS_LIMIT_MARGIN
    return -(-int(estimate) * num // den)


def bumped(value):
    """value raised by what a node requires of a replacement, rounded up."""
    num, den = REPLACEMENT_BUMP
    return -(-int(value) * num // den)


def next_nonce(w3, address):
    """The nonce of the wallet's next transaction; refuses while one of its transactions is pending."""
    latest = w3.eth.get_transaction_count(address, "latest")
    pending = w3.eth.get_transaction_count(address, "pending")
    if pending > latest:
        raise PendingTransactionRefusal(latest)
    return pending


class PendingTransactionRefusal(JobRefused):
    def __init__(self, nonce):
        super().__init__(PENDING_REASON.format(nonce=nonce))
        self.nonce = nonce


def replacement_fees(w3, original, cap, no_cap):
    """The fees of a transaction replacing `original` (its Fees): each fee raised by
    REPLACEMENT_BUMP, and at least what the chain asks now.  Returns (fees, least max fee that a
    node would take); fees is None when that least max fee is above cap."""
    now = current_fees(w3)
    if original.dynamic:
        base = now.base if now.dynamic else 0
        priority_now = now.priority if now.dynamic else 0
        priority = max(bumped(original.priority), priority_now)
        least = max(bumped(original.max_fee), base + priority)
        wanted = max(least, BASE_FEE_HEADROOM * base + priority)
        if not no_cap:
            if least > cap:
                return None, least
            wanted = min(wanted, cap)
        return Fees(max_fee=wanted, priority=min(priority, wanted), base=base), least
    least = max(bumped(original.gas_price), now.asked)
    if not no_cap and least > cap:
        return None, least
    return Fees(gas_price=least), least


def gwei_text(wei):
    """wei in gwei, exactly, without trailing zeros."""
    return format((Decimal(int(wei)) / GWEI).normalize(), "f")
