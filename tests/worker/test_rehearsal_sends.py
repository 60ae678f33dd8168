"""A dry run's jobs: the program gives them "impersonate:<address>" instead of the wallet's key, and
the worker sends their transactions unsigned from that address to a node that impersonates it (the
dry run's fork).  The execution must be the signed run's, to the unit of gas; nothing signed may exist."""
import pytest

from chain import ACCOUNTS, USDC
from helpers import receipt_of, tx_of

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]
IMPERSONATE = "impersonate:"

JOBS = {
    "gas token": ("sendGastoken", lambda url, key: [url, WALLET, TO, key, "0.5", "0", "0"]),
    "token": ("sendToken", lambda url, key: [url, USDC, WALLET, TO, key, "2", "0", "0"]),
}


def _one_run(env, run, method, args, key):
    """Runs the job and returns (its lines without the hash line, its transaction, receipt, sent report)."""
    signed = not key.startswith(IMPERSONATE)
    r = run(method, *args(env.url, "@secret" if signed else key), secrets=[KEY] if signed else [])
    hashes = r.tx_hashes()
    assert len(hashes) == 1, r
    sent = r.events("tx")
    return ([line for line in r.quiet if not line.startswith("txHash")], tx_of(env, hashes[0]),
            receipt_of(env, hashes[0]), sent[0] if sent else None, r)


@pytest.mark.parametrize("job", sorted(JOBS))
def test_unsigned_rehearsal_matches_the_signed_run(env, run, job):
    method, args = JOBS[job]
    env.mint(WALLET, 10 * 10 ** 6)
    snap = env.snapshot()
    lines, tx, receipt, _, _ = _one_run(env, run, method, args, KEY)
    env.revert(snap)
    env.rpc("anvil_impersonateAccount", WALLET)
    try:
        r_lines, r_tx, r_receipt, sent, r = _one_run(env, run, method, args, IMPERSONATE + WALLET)
    finally:
        env.rpc("anvil_stopImpersonatingAccount", WALLET)
    assert r_lines == lines, r
    assert r_receipt["status"] == receipt["status"] == 1
    assert r_receipt["gasUsed"] == receipt["gasUsed"]
    for field in ("from", "to", "value", "gas", "nonce", "input", "maxFeePerGas", "maxPriorityFeePerGas", "type"):
        assert r_tx[field] == tx[field], field
    # Nothing signed: no signature, and a hash that is not the signed transaction's.
    assert int.from_bytes(r_tx["r"], "big") == int.from_bytes(r_tx["s"], "big") == 0
    assert r_tx["hash"] != tx["hash"]
    assert sent["from"] == WALLET and sent["hash"] == r_tx["hash"].to_0x_hex()


def test_a_stand_in_for_another_wallet_sends_nothing(env, run):
    # The token transfer's transaction is from WALLET; a stand-in naming another address must not send it.
    other = ACCOUNTS[3][0]
    env.mint(WALLET, 10 * 10 ** 6)
    env.rpc("anvil_impersonateAccount", other)
    nonce = env.w3.eth.get_transaction_count(WALLET)
    try:
        r = run("sendToken", env.url, USDC, WALLET, TO, IMPERSONATE + other, "2", "0", "0")
    finally:
        env.rpc("anvil_stopImpersonatingAccount", other)
    assert r.tx_hashes() == [] and r.events("tx") == []
    assert r.last == "error info: the transaction is not from the rehearsed wallet"
    assert env.w3.eth.get_transaction_count(WALLET) == nonce
