"""The report channel: the transactions a job sends and its verdict, written
apart from its visible lines, which stay what they were."""
import io
import json
import os
import re
import subprocess
import threading

import pytest
from web3 import Web3

from chain import ACCOUNTS, SG_USDC, SINK, USDC
from conftest import NOT_FOUND, WORKER, endpoints_for, python_for_subprocess
from helpers import receipt_of, tx_of

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]
HASH = re.compile(r"0x[0-9a-f]{64}")


def sent(r):
    return [(e["hash"], e["kind"]) for e in r.events("tx")]


def statuses(r):
    return [(e["hash"], e["status"]) for e in r.events("txStatus")]


def test_gas_token_transfer_reports_its_hash_and_success(env, run):
    before = env.w3.eth.get_balance(WALLET)
    r = run("sendGastoken", env.url, WALLET, TO.lower(), "@secret", "0.5", "0", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    tx, receipt = tx_of(env, h), receipt_of(env, h)
    fee = before - env.w3.eth.get_balance(WALLET) - Web3.to_wei(0.5, "ether")  # what the wallet paid besides
    assert fee == receipt["gasUsed"] * receipt["effectiveGasPrice"] > 0
    assert r.reports == [
        {"event": "start", "method": "sendGastoken"},
        {"event": "tx", "hash": h, "nonce": tx["nonce"], "chainId": env.w3.eth.chain_id, "from": WALLET, "to": TO,
         "kind": "transfer", "fees": {"type": 2, "maxFeePerGas": str(tx["maxFeePerGas"]),
                                      "maxPriorityFeePerGas": str(tx["maxPriorityFeePerGas"])}},
        {"event": "txStatus", "hash": h, "status": "success", "block": receipt["blockNumber"], "fee": str(fee)},
        {"event": "verdict", "outcome": "success", "reason": ""},
    ]
    assert KEY[2:].lower() not in json.dumps(r.reports).lower()


def test_reverted_gas_token_transfer_fails_with_its_line(env, run):
    env.send(env.contract("Recorder", SINK).functions.setReverting(True))
    before = env.w3.eth.get_balance(WALLET)
    r = run("sendGastoken", env.url, WALLET, SINK, "@secret", "0.01", "0", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert statuses(r) == [(h, "reverted")]
    # a reverted transaction still pays for its gas, and the report says what
    assert r.events("txStatus")[0]["fee"] == str(before - env.w3.eth.get_balance(WALLET))
    assert r.verdict == ("fail", "交易失败(reverted)，tx hash：" + h)
    assert r.has("交易失败(reverted)")  # the visible line stays


def test_reverted_token_transfer_fails_although_its_receipt_came(env, services, run):
    proxy = services["proxy"]
    proxy.overrides["eth_estimateGas"] = hex(100000)
    env.mint(WALLET, 10)
    r = run("sendToken", proxy.url, USDC, WALLET, TO, "@secret", "1", "0", "0", secrets=[KEY])
    (h,) = r.tx_hashes()
    assert sent(r) == [(h, "tokenTransfer")] and statuses(r) == [(h, "reverted")]
    assert r.verdict == ("fail", "交易失败(reverted)，tx hash：" + h)


def test_reverted_approval_is_the_reason_and_no_bridge_is_sent(env, services, run):
    proxy = services["proxy"]
    proxy.overrides["eth_estimateGas"] = hex(150000)
    token_address = Web3.to_checksum_address(SG_USDC["ARB"][0])
    env.mint(WALLET, 10 ** 6, token=token_address)
    env.send(env.token(token_address).functions.setFailApprove(True))
    r = run("stargateBridge", proxy.url, "ARB", "OP", WALLET, "@secret", "1", "0", "USDC", "0", secrets=[KEY],
            endpoints=endpoints_for(services))
    (h,) = r.tx_hashes()
    assert sent(r) == [(h, "approval")]
    assert r.verdict == ("fail", "交易失败(reverted)，tx hash：" + h)


def test_transfer_not_mined_in_time_is_unconfirmed(env, run):
    env.rpc("evm_setAutomine", False)
    try:
        r = run("sendGastoken", env.url, WALLET, TO, "@secret", "0.01", "0", "0", secrets=[KEY])
    finally:
        env.rpc("evm_mine")
        env.rpc("evm_setAutomine", True)
    (h,) = r.tx_hashes()
    assert statuses(r) == [(h, "unconfirmed")]
    assert "block" not in r.events("txStatus")[0] and "fee" not in r.events("txStatus")[0]
    assert r.verdict == ("unconfirmed", "交易已发送但未确认，txHash:" + h)
    assert r.lines[-2:] == ["gas过低，检测5分钟未被写入进区块，转账hash：" + h + "，请自行查询。", "None"]  # the line stays


@pytest.mark.parametrize("method, args, reason", [
    ("sendGastoken", ("only-one",), "error info: sendGastoken() missing 6"),
    ("nosuch", (), "Invalid function name"),
    ("layerswap", ("{url}", "ARB", "zkera", WALLET, TO, "1.5", "@secret", "false", "0"), "超过可跨链限额（1ETH）！"),
])
def test_runs_without_a_transaction_fail_with_their_last_line(env, run, method, args, reason):
    r = run(method, *(a.format(url=env.url) for a in args), secrets=[KEY])
    outcome, said = r.verdict
    assert outcome == "fail" and said.startswith(reason)
    assert said == [line for line in r.lines if line != "None"][-1]  # the result line decides nothing
    assert r.events("tx") == []


def test_an_error_reason_never_holds_a_secret(env, run):
    # The key itself ends up in the error text: the verdict is scrubbed like the line.
    r = run("sendGastoken", env.url, WALLET, TO, "@secret", "abc" + KEY, "0", "0", secrets=[KEY])
    outcome, reason = r.verdict
    assert outcome == "fail" and reason.startswith("error info: ")
    assert KEY not in reason and KEY not in json.dumps(r.reports)


def test_layerswap_arrival_and_time_out(env, services, run):
    ls = services["layerswap"]
    ls.statuses.extend(["user_transfer_pending", "completed"])
    args = (env.url, "ARB", "zkera", WALLET, TO, "0.01", "@secret", "false", "0")
    r = run("layerswap", *args, secrets=[KEY])
    (h,) = r.tx_hashes()
    assert sent(r) == [(h, "deposit")] and r.verdict == ("success", "")

    ls.reset()
    ls.statuses.extend(["pending"] * 100)
    r = run("layerswap", *args, secrets=[KEY])
    (h,) = r.tx_hashes()
    assert r.verdict == ("fail", "超时未到账，请自行查询，hash:" + h)


OKX_CURRENCIES = [{"ccy": "USDT", "chain": "USDT-Arbitrum One", "minFee": "0.1"}]


def okx_run(run, okx, amount="1"):
    return run("okxApiwithdraw", "@secret", "@secret", "@secret", "USDT", amount, TO, "Arbitrum One", "0",
               secrets=[okx.key, okx.passphrase, okx.secret])


def test_withdrawals_report_the_accepted_request(env, services, run):
    okx = services["okx"]
    okx.currencies = OKX_CURRENCIES
    r = okx_run(run, okx)
    assert r.events("withdrawal") == [{"event": "withdrawal", "exchange": "okx", "id": "67485"}]
    assert r.verdict == ("success", "")
    bn = services["binance"]
    r = run("bnApiwithdraw", "@secret", "@secret", "USDT", TO, "1.5", "ARBITRUM", "0", secrets=[bn.key, bn.secret])
    assert r.events("withdrawal") == [{"event": "withdrawal", "exchange": "binance",
                                       "id": "7213fea8e94b4a5593d507237e5a555b"}]
    assert r.verdict == ("success", "")
    text = json.dumps(r.reports)
    assert bn.secret not in text and bn.key not in text


def test_refused_withdrawals_fail_with_the_exchange_answer(env, services, run):
    okx = services["okx"]
    okx.currencies = OKX_CURRENCIES
    okx.withdraw_code = "58350"
    r = okx_run(run, okx)
    assert r.events("withdrawal") == [] and r.verdict == ("fail", r.lines[-2])
    r = okx_run(run, okx, amount="40%")
    assert r.lines == ["0"] and r.verdict == ("fail", "交易所拒绝提币")


# -- without a channel, and as the program runs it ------------------------------------------------

def normalised(lines):
    """The lines with hashes masked, without the receipt-poll lines that depend on whether anvil
    had stored its block when first asked (as Result.quiet)."""
    return [HASH.sub("0x<hash>", line) for line in lines
            if line != "gas过低,等待写入区块中。。。" and not NOT_FOUND.match(line)]


@pytest.mark.parametrize("method, args", [
    ("sendGastoken", ("{url}", WALLET, TO, "@secret", "0.01", "0", "0")),
    ("sendToken", ("{url}", USDC, WALLET, TO, "@secret", "0.5", "0", "0")),
    ("sendGastoken", ("only-one",)),
])
def test_a_job_without_a_channel_prints_what_it_printed_before(env, task, run, method, args):
    env.mint(WALLET, 10 ** 6)
    args = [a.format(url=env.url) for a in args]
    with_channel = run(method, *args, secrets=[KEY])
    out = io.StringIO()
    stdin = json.dumps({"secrets": [KEY], "endpoints": {}})
    assert task.entry.main([method, *args], stdin, out) == 0
    assert normalised(out.getvalue().splitlines()) == normalised(with_channel.lines)


@pytest.fixture(scope="module")
def host():
    from hostctl import HostClient
    h = HostClient()
    yield h
    h.close()


def read_reports(fd, into):
    with os.fdopen(fd, "rb") as f:
        into.extend(json.loads(line) for line in f.read().splitlines())


@pytest.mark.parametrize("how", ["spawned", "forked"])
def test_reports_reach_the_descriptor_the_program_gives(env, request, how):
    r, w = os.pipe()
    reports = []
    reader = threading.Thread(target=read_reports, args=(r, reports))
    reader.start()
    argv = ["sendGastoken", env.url, WALLET, TO, "@secret", "0.01", "0", "0"]
    try:
        if how == "forked":
            channel = json.dumps({"secrets": [KEY], "endpoints": {}, "reportFd": 3}).encode()
            code, out, lines = request.getfixturevalue("host").run(argv, channel, report_fd=w)
            os.close(w)
        else:
            channel = json.dumps({"secrets": [KEY], "endpoints": {}, "reportFd": w}).encode()
            done = subprocess.run([python_for_subprocess(), "-u", str(WORKER / "task.py"), *argv], input=channel,
                                  capture_output=True, timeout=60, pass_fds=[w])
            os.close(w)
            code, lines = done.returncode, done.stderr.decode().splitlines()
    finally:
        reader.join(60)
    assert code == 0 and lines[-1] == "None"
    h = lines[0].removeprefix("txHash: ")
    assert [e["event"] for e in reports] == ["start", "tx", "txStatus", "verdict"]
    assert reports[1]["hash"] == h and reports[2]["status"] == "success"
    assert reports[-1] == {"event": "verdict", "outcome": "success", "reason": ""}
    assert all(not line.startswith("{") for line in lines)  # nothing of the channel among the lines


@pytest.mark.parametrize("receipt, fee", [
    ({"gasUsed": 21000, "effectiveGasPrice": 3 * 10 ** 9}, 63 * 10 ** 12),
    # an OP-stack rollup adds its L1 data fee, which web3 leaves as the node's hex text
    ({"gasUsed": 21000, "effectiveGasPrice": 10 ** 6, "l1Fee": "0x5af3107a4000"}, 21 * 10 ** 9 + 10 ** 14),
    ({"gasUsed": "0x5208", "effectiveGasPrice": "0x3b9aca00"}, 21000 * 10 ** 9),
    ({"gasUsed": 21000}, None),  # an old node without effectiveGasPrice: unknown, never a guess
    ({"gasUsed": 21000, "effectiveGasPrice": "junk"}, None),
])
def test_fee_of_a_receipt(receipt, fee):
    from qorworker.report import fee_of
    assert fee_of(receipt) == fee


# -- written ahead: on a two-way channel nothing is sent before the program has kept the transaction

def keeping_program(sock, env, into, answer):
    """The program's end of a two-way channel: reads the reports; at each "tx" notes whether the
    node knew the hash then and what the wallet's nonce was, and answers with the line answer (None:
    goes away without a word)."""
    buffer = b""
    with sock:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                event = json.loads(line)
                into.append(event)
                if event["event"] != "tx":
                    continue
                try:
                    known = env.w3.eth.get_transaction(event["hash"]) is not None
                except Exception:
                    known = False
                event["_nodeKnew"], event["_nonceThen"] = known, env.w3.eth.get_transaction_count(WALLET, "pending")
                if answer is None:
                    return  # gone without a word: the job must not send
                sock.sendall(answer + b"\n")


@pytest.mark.parametrize("how", ["spawned", "forked"])
@pytest.mark.parametrize("answer", [b"ok", b"no", None], ids=["kept", "not-kept", "program-gone"])
def test_a_transaction_is_sent_only_after_the_program_kept_it(env, task, request, how, answer):
    import socket
    ours, theirs = socket.socketpair()
    reports = []
    program = threading.Thread(target=keeping_program, args=(ours, env, reports, answer))
    program.start()
    nonce = env.w3.eth.get_transaction_count(WALLET)
    argv = ["sendGastoken", env.url, WALLET, TO, "@secret", "0.01", "0", "0"]
    w = theirs.fileno()
    try:
        if how == "forked":
            channel = json.dumps({"secrets": [KEY], "endpoints": {}, "reportFd": 3}).encode()
            code, out, lines = request.getfixturevalue("host").run(argv, channel, report_fd=w)
        else:
            channel = json.dumps({"secrets": [KEY], "endpoints": {}, "reportFd": w}).encode()
            done = subprocess.run([python_for_subprocess(), "-u", str(WORKER / "task.py"), *argv], input=channel,
                                  capture_output=True, timeout=60, pass_fds=[w])
            code, lines = done.returncode, done.stderr.decode().splitlines()
    finally:
        theirs.close()
        program.join(60)
    assert code == 0
    (tx,) = [e for e in reports if e["event"] == "tx"]
    assert tx["_nodeKnew"] is False and tx["_nonceThen"] == nonce == tx["nonce"]  # reported before the send
    if answer == b"ok":
        assert [e["event"] for e in reports] == ["start", "tx", "txStatus", "verdict"]
        assert reports[-1]["outcome"] == "success" and lines[0] == "txHash: " + tx["hash"]
        assert env.w3.eth.get_transaction_count(WALLET) == nonce + 1
    else:
        from qorworker.report import NOT_KEPT
        assert lines[-1] == NOT_KEPT + tx["hash"] and not any(line.startswith("txHash") for line in lines)
        if answer is not None:  # a program still there hears that it was never sent, and the verdict
            assert [(e["event"], e.get("status") or e.get("outcome")) for e in reports[2:]] == [
                ("txStatus", "dropped"), ("verdict", "fail")]
        assert env.w3.eth.get_transaction_count(WALLET, "pending") == nonce  # nothing was sent
        with pytest.raises(Exception):
            env.w3.eth.get_transaction(tx["hash"])
