"""Stand-in worker for the task runner tests and benchmarks.

Called like the real worker: task_job.py <method> <arg> ... with the secret channel on standard input.
The argument that starts with "job:" tells the job what to do, a list of steps separated by ";":
  sleep=S     wait S seconds
  until=S     wait until S seconds after the process started (interpreter start-up included; Linux)
  line=TEXT   print TEXT as one line
  marker      print the success marker line "完成tx"
  lines=N@R   print N lines at R lines per second
  argv        print the command line and the number of secrets received
  out=TEXT    print TEXT on the standard output (the run's final output text)
  report=R    write a report on the report channel the program named ("reportFd"), if any:
              tx:HASH or tx:HASH@CHAINID (a transaction sent, on zkSync unless told), ok:HASH /
              reverted:HASH / unconfirmed:HASH (what became of it; ok:HASH:FEE and reverted:HASH:FEE
              tell what it paid, in wei), verdict:success or verdict:fail:REASON
  ahead=HASH|JOURNAL  report the transaction HASH as the worker does before a send, wait for the
              program's answer, then print "kept:N", N the rows of the journal file JOURNAL that hold
              HASH at that moment ("not kept" without an answer)
The argument that starts with "addr-" names the job in the event file given by QOR_TASK_EVENTS
("start <name> <time>" and "end <name> <time>").
"""
import os
import sys
import time

err = sys.stderr


def say(text):
    err.write(text + "\n")
    err.flush()


def main():
    args = sys.argv[2:]
    name = next((a for a in args if a.startswith("addr-")), "?")
    spec = next((a[4:] for a in args if a.startswith("job:")), "")
    events = os.environ.get("QOR_TASK_EVENTS")
    channel = sys.stdin.readline() if not sys.stdin.isatty() else ""
    reports = []

    def report(text):
        if not reports:
            import json
            fd = json.loads(channel or "{}").get("reportFd")
            reports.append(os.fdopen(fd, "w", buffering=1) if fd is not None else None)
        if reports[0] is None:
            return
        import json
        what, _, rest = text.partition(":")
        if what == "tx":
            tx_hash, _, chain = rest.partition("@")
            obj = {"event": "tx", "hash": tx_hash, "nonce": 7, "chainId": int(chain or 324), "from": name,
                   "to": "0x01", "kind": "call"}
        elif what == "verdict":
            outcome, _, reason = rest.partition(":")
            obj = {"event": "verdict", "outcome": outcome, "reason": reason}
        else:
            tx_hash, _, fee = rest.partition(":")
            obj = {"event": "txStatus", "hash": tx_hash, "status": {"ok": "success"}.get(what, what)}
            if fee:
                obj["fee"] = fee
        reports[0].write(json.dumps(obj) + "\n")

    def event(kind):
        if events:
            with open(events, "a") as f:
                f.write("%s %s %.6f\n" % (kind, name, time.time()))

    event("start")
    say("begin " + name)  # the first line of a run is never forwarded
    for step in filter(None, spec.split(";")):
        key, _, value = step.partition("=")
        if key == "sleep":
            time.sleep(float(value))
        elif key == "until":
            with open("/proc/self/stat") as f:
                start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
            with open("/proc/uptime") as f:
                uptime = float(f.read().split()[0])
            age = uptime - start_ticks / os.sysconf("SC_CLK_TCK")
            time.sleep(max(0.0, float(value) - age))
        elif key == "line":
            say(value)
        elif key == "marker":
            say("完成tx")
        elif key == "lines":
            n, _, rate = value.partition("@")
            gap = 1.0 / float(rate)
            t0 = time.time()
            for i in range(int(n)):
                say("line %d of %s" % (i, name))
                delay = t0 + (i + 1) * gap - time.time()
                if delay > 0:
                    time.sleep(delay)
        elif key == "argv":
            import json
            say("argv=" + " ".join(sys.argv[1:]))
            say("secrets=%d" % len(json.loads(channel or "{}").get("secrets", [])))
        elif key == "out":
            sys.stdout.write(value + "\n")
            sys.stdout.flush()
        elif key == "report":
            report(value)
        elif key == "ahead":
            # As the worker sends a transaction: report it, wait for the program's "ok", then say how many
            # times the journal named (a file given after "|") holds its hash at that moment.
            import json
            import select
            import sqlite3
            tx_hash, _, journal = value.partition("|")
            report("tx:" + tx_hash)
            fd = json.loads(channel or "{}").get("reportFd")
            got, deadline = b"", time.time() + 20
            while fd is not None and b"\n" not in got and time.time() < deadline:
                if not select.select([fd], [], [], max(0.0, deadline - time.time()))[0]:
                    break
                chunk = os.read(fd, 64)
                if not chunk:
                    break
                got += chunk
            if not got.startswith(b"ok\n"):
                say("not kept")
                continue
            with sqlite3.connect("file:%s?mode=ro" % journal, uri=True) as db:
                kept = db.execute("SELECT COUNT(*) FROM hashes WHERE hash=?", (tx_hash,)).fetchone()[0]
            say("kept:%d" % kept)
    event("end")


if __name__ == "__main__":
    main()
