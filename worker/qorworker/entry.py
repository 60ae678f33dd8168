"""The run frame and the method registry.

Every message goes to the run's output stream (the standard error), one
message per line, flushed at once.  The last line of a run that returned is
the method's result converted to text; a run that raised ends with
"error info: " and the error's text.  The exit status is always 0.

Secret channel: an argument that is exactly "@secret" is replaced by the next
value of the "secrets" array of a JSON object read from the standard input,
{"secrets": [...], "endpoints": {name: url}}.  "endpoints" replaces the
default hosts of the outside services (context.DEFAULT_ENDPOINTS).  A
standard input that is a terminal or empty means no secrets and the default
hosts.  Secret values never appear in the output: every line is scrubbed.
"reportFd" names an inherited descriptor for the run's reports (report.py):
the transactions it sends and its verdict, apart from the visible lines.

A method that refuses to go on (report.JobRefused: a wallet with a pending
transaction, a replacement that is not possible) ends with its reason as a
line of its own instead of "error info: ".
"""
import sys

from . import bridges, chain, clock, exchanges, replacements, swaps, transfers
from .context import SECRET_ARG, RunContext, log, read_channel, using
from .net import proxy_failure
from .report import OUTCOME_FAIL, OUTCOME_UNCONFIRMED, SENT_NOT_CONFIRMED, JobRefused, Reporter, SendOutcomeUnknown


def test():
    i = 0
    while True:
        log.info("当前进度-=-=: " + str(i))
        i += 1
        if i == 5:
            return 5
        clock.sleep(2)


METHODS = {
    "syncswap1": swaps.syncswap1,
    "izumi": swaps.izumi,
    "spacefi": swaps.spacefi,
    "velocore": swaps.velocore,
    "layerswap": bridges.layerswap,
    "stargateBridge": bridges.stargateBridge,
    "syncswap": swaps.syncswap,
    "evmContractinteract": swaps.evmContractinteract,
    "bnApiwithdraw": exchanges.bnApiwithdraw,
    "okxApiwithdraw": exchanges.okxApiwithdraw,
    "sendToken": transfers.sendToken,
    "sendGastoken": transfers.sendGastoken,
    "speedUpTx": replacements.speedUpTx,
    "cancelTx": replacements.cancelTx,
    "getGasBalance": chain.getGasBalance,
    "checkTokenbalance": chain.checkTokenbalance,
    "test": test,
}


def _open_report(ctx, report_fd, report_stream):
    if report_stream is not None:
        ctx.set_report(Reporter(report_stream, ctx.scrub))
    elif report_fd is not None:
        try:
            ctx.set_report(Reporter.on_descriptor(report_fd, ctx.scrub))
        except OSError:
            pass  # no usable descriptor: the run reports nothing, its lines still say everything


def run(ctx, argv, stdin, report_stream=None):
    """Runs one method in ctx (already current).  report_stream: where the
    reports go when the channel names no descriptor (tests)."""
    try:
        secrets, endpoints, report_fd, proxy = read_channel(stdin)
    except Exception as e:
        ctx.line("error info: unreadable standard input: " + str(e))
        return 0
    ctx.set_channel(secrets, endpoints, proxy)
    _open_report(ctx, report_fd, report_stream)
    report = ctx.report
    try:
        return _run_method(ctx, report, argv, secrets)
    finally:
        report.close()


def _fail(ctx, report, text):
    ctx.line(text)
    report.verdict(OUTCOME_FAIL, ctx.scrub(text))
    return 0


def _run_method(ctx, report, argv, secrets):
    report.started(argv[0] if argv else "")
    if not argv or argv[0] not in METHODS:
        return _fail(ctx, report, "Invalid function name")
    params = []
    pending = list(secrets)
    for arg in argv[1:]:
        if arg == SECRET_ARG:
            if not pending:
                return _fail(ctx, report, "error info: no secret value given for argument %d" % (len(params) + 1))
            arg = pending.pop(0)
        params.append(arg)
    try:
        result = METHODS[argv[0]](*params)
    except JobRefused as e:
        return _fail(ctx, report, str(e))
    except SendOutcomeUnknown as e:
        ctx.line("error info: " + str(e))
        report.verdict(OUTCOME_UNCONFIRMED, SENT_NOT_CONFIRMED + e.tx_hash)
        return 0
    except Exception as e:
        return _fail(ctx, report, "error info: " + proxy_failure(e) + str(e))
    outcome, reason = report.verdict_of_return()  # before the result line, which decides nothing
    ctx.line(str(result))
    report.verdict(outcome, reason)
    return 0


def main(argv=None, stdin=None, stream=None, report=None):
    """Runs one method.  argv: method and arguments; stdin: the channel (a
    text or a file); stream: where the lines go; report: where the reports go
    when the channel names no descriptor.  Returns the exit status."""
    argv = sys.argv[1:] if argv is None else list(argv)
    ctx = RunContext(sys.stderr if stream is None else stream)
    with using(ctx):
        return run(ctx, argv, stdin, report)
