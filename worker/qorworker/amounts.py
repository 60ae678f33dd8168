"""Amounts, delays and the gas share of a balance."""
import random
from decimal import Decimal, localcontext

from . import clock
from .net import W3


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
        clock.sleep(seconds)


def dec(x):
    """Exact decimal of a number as the interpreter prints it."""
    return x if isinstance(x, Decimal) else Decimal(str(x))


def number(text):
    """A decimal number given as text, exactly."""
    try:
        return Decimal(str(float(text))) if "e" in text.lower() else Decimal(text.strip())
    except Exception:
        raise ValueError("could not convert string to number: %r" % text)


def text(x):
    """A number as printed in messages (a decimal without trailing zeros)."""
    if isinstance(x, Decimal):
        return format(x.normalize(), "f")
    return str(x)


def share_of_gas(balance, cap, gas_limit, share, fee=0):
    """(balance - cap * gas_limit / 10^18 - fee - 0.0001) * share, in ether."""
    with localcontext() as ctx:
        ctx.prec = 80
        rest = dec(balance) - Decimal(cap * gas_limit) / Decimal(10 ** 18) - dec(fee) - Decimal("0.0001")
        return rest * dec(share)


def to_wei(ether):
    return W3().to_wei(dec(ether), "ether")
