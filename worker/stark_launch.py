"""Runs the user's StarkNet script without putting a secret on any command line.

    python -u stark_launch.py <script.py> <method> <arg> ...

Arguments that are exactly "@secret" take, in order, the values of the
"secrets" array of the JSON object on the standard input (the worker's
secret channel).  The script then runs in this same process with its full
argument list in place (its own sys.argv), and everything it prints is
scrubbed of the secret values.
"""
import io
import json
import os
import runpy
import sys

SECRET_ARG = "@secret"


class _Scrubbing(io.TextIOBase):
    def __init__(self, target, secrets):
        self._target = target
        self._secrets = sorted((s for s in secrets if len(s) >= 4), key=len, reverse=True)
        self._pending = ""

    def writable(self):
        return True

    def _clean(self, text):
        for s in self._secrets:
            text = text.replace(s, "***")
        return text

    def write(self, text):
        # Whole lines only, so a secret split across two writes is still found.
        self._pending += text
        if "\n" in self._pending:
            head, _, self._pending = self._pending.rpartition("\n")
            self._target.write(self._clean(head + "\n"))
            self._target.flush()
        return len(text)

    def flush(self):
        self._target.flush()

    def close_out(self):
        if self._pending:
            self._target.write(self._clean(self._pending))
            self._pending = ""
        self._target.flush()

    @property
    def encoding(self):
        return getattr(self._target, "encoding", "utf-8")

    def isatty(self):
        return False

    def fileno(self):
        raise io.UnsupportedOperation("scrubbed stream")


def read_secrets(stdin):
    raw = stdin.read()
    if not raw.strip():
        return []
    obj = json.loads(raw)
    secrets = obj.get("secrets") or [] if isinstance(obj, dict) else None
    if not isinstance(secrets, list) or not all(isinstance(s, str) for s in secrets):
        raise ValueError("\"secrets\" must be a list of texts")
    return secrets


def main(argv):
    if not argv:
        sys.stderr.write("error info: no StarkNet script given\n")
        return 0
    script = argv[0]
    try:
        secrets = read_secrets(sys.stdin)
    except Exception as e:
        sys.stderr.write("error info: unreadable standard input: %s\n" % e)
        return 0
    args, pending = [], list(secrets)
    for arg in argv[1:]:
        if arg == SECRET_ARG:
            if not pending:
                sys.stderr.write("error info: no secret value given for argument %d\n" % len(args))
                return 0
            arg = pending.pop(0)
        args.append(arg)
    if not script.endswith(".py"):
        sys.stderr.write("error info: the StarkNet script must be a Python script: %s\n" % script)
        return 0
    out, err = _Scrubbing(sys.stdout, secrets), _Scrubbing(sys.stderr, secrets)
    sys.stdout, sys.stderr = out, err
    sys.stdin = io.StringIO("")
    sys.argv = [script] + args
    sys.path.insert(0, os.path.dirname(os.path.abspath(script)))
    code = 0
    try:
        runpy.run_path(script, run_name="__main__")
    except SystemExit as e:
        code = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
        if not isinstance(e.code, (int, type(None))):
            err.write(str(e.code) + "\n")
    except BaseException:
        import traceback
        err.write(traceback.format_exc())
        code = 1
    finally:
        out.close_out()
        err.close_out()
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
