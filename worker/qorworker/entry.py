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
"""
import sys

from . import bridges, chain, clock, exchanges, swaps, transfers
from .context import SECRET_ARG, RunContext, log, read_channel, using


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
    "getGasBalance": chain.getGasBalance,
    "checkTokenbalance": chain.checkTokenbalance,
    "test": test,
}


def run(ctx, argv, stdin):
    """Runs one method in ctx (already current)."""
    try:
        secrets, endpoints = read_channel(stdin)
    except Exception as e:
        ctx.line("error info: unreadable standard input: " + str(e))
        return 0
    ctx.set_channel(secrets, endpoints)
    if not argv or argv[0] not in METHODS:
        ctx.line("Invalid function name")
        return 0
    params = []
    pending = list(secrets)
    for arg in argv[1:]:
        if arg == SECRET_ARG:
            if not pending:
                ctx.line("error info: no secret value given for argument %d" % (len(params) + 1))
                return 0
            arg = pending.pop(0)
        params.append(arg)
    try:
        result = METHODS[argv[0]](*params)
    except Exception as e:
        ctx.line("error info: " + str(e))
        return 0
    ctx.line(str(result))
    return 0


def main(argv=None, stdin=None, stream=None):
    """Runs one method.  argv: method and arguments; stdin: the channel (a
    text or a file); stream: where the lines go.  Returns the exit status."""
    argv = sys.argv[1:] if argv is None else list(argv)
    ctx = RunContext(sys.stderr if stream is None else stream)
    with using(ctx):
        return run(ctx, argv, stdin)
