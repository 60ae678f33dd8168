"""The worker host: one long-lived process that has imported the worker and
its heavy packages once, and forks one child per job.

The program starts  python host.py <fd>  where <fd> is its end of an
inherited AF_UNIX SOCK_SEQPACKET socket pair, the control connection.  Every
packet is one JSON object:

  program -> host  {"op": "start", "id": N, "argv": [method, arg, ...]}
                   with three descriptors attached (SCM_RIGHTS): the job's
                   standard input, output and error, and optionally a fourth,
                   the job's report channel, which the child gets as
                   descriptor 3.  The program keeps the other ends: it writes
                   the secret channel straight to the job's standard input
                   and reads its lines and reports; nothing of the job passes
                   through the host.
                   {"op": "kill", "id": N}: stop job N and what it started.
  host -> program  {"op": "ready"} once warm; {"op": "started", "id": N,
                   "pid": P}; {"op": "exit", "id": N, "status": S} when the
                   child has ended (S: exit code, or minus the signal);
                   {"op": "failed", "id": N, "error": text}.

The host ends when the control connection closes and kills its children
first; it and every child also get SIGKILL when their parent dies.
"""
import ctypes
import gc
import json
import os
import random
import selectors
import signal
import socket
import sys

PR_SET_PDEATHSIG = 1
_MAX_FDS = 4  # standard input, output, error, and the report channel


def load_prctl():
    """The C library's prctl, or None where there is none."""
    try:
        return ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None


def die_with_parent(parent, prctl=None):
    """SIGKILL when the parent dies; ends at once if it already has.  prctl:
    load_prctl()'s answer when the caller has it already (a forked child
    would otherwise open the C library again for every job)."""
    prctl = prctl or load_prctl()
    if prctl is not None:
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(1)


def warm():
    """Imports everything a job needs and builds one client, so that a forked
    job starts with all of it in place."""
    from . import abi, entry  # noqa: F401  (the modules of every family)
    from .net import connect, http
    try:
        import requests  # noqa: F401
        import web3
        # A closed local port, asked without the provider's retries on refused connections.
        w3 = web3.Web3(web3.Web3.HTTPProvider("http://127.0.0.1:9", exception_retry_configuration=None,
                                              request_kwargs={"timeout": 2}))
        connect("http://127.0.0.1:9")
        key = "0x" + "11" * 32
        w3.eth.account.sign_transaction({"nonce": 0, "to": web3.Web3.to_checksum_address("0x" + "22" * 20),
                                         "value": 1, "gas": 21000, "gasPrice": 1, "chainId": 1}, key)
        w3.eth.contract(address="0x" + "33" * 20, abi=abi.normalABI()).functions.transfer(
            "0x" + "33" * 20, 1)._encode_transaction_data()
        http()
        # The first request of a client sets up lazily built parts (formatters, the HTTP session
        # machinery); a refused one on a closed local port does that without reaching anything.
        for call in (lambda: w3.eth.get_balance("0x" + "22" * 20), lambda: w3.eth.gas_price):
            try:
                call()
            except Exception:
                pass
    except Exception:
        pass  # a missing package is reported by the job that needs it
    for name in ("binance.client", "ua_generator"):
        try:
            __import__(name)
        except Exception:
            pass


def prepare():
    """Everything the host does once before it forks: the imports, a
    rehearsal of the job path, and freezing what it built.  A forked job
    writes a page it shares with the host only when it touches an object
    there; frozen objects are never visited by the child's collector, so the
    collector alone copies nothing.  Returns how many rehearsal jobs
    succeeded."""
    warm()
    from .rehearsal import rehearse
    try:
        rehearsed = rehearse()
    except Exception:
        rehearsed = 0  # a host without a loopback port only starts slower jobs
    gc.collect()  # no garbage of the warm-up ends up frozen
    gc.freeze()
    return rehearsed


def run_child(host_pid, argv, fds, prctl=None):
    """In the forked child: becomes the job's own process and runs it."""
    code = 1
    try:
        os.setsid()  # its own process group: a stop reaches what it starts
        die_with_parent(host_pid, prctl)
        signal.set_wakeup_fd(-1)
        for sig in (signal.SIGCHLD, signal.SIGTERM, signal.SIGINT, signal.SIGPIPE):
            signal.signal(sig, signal.SIG_DFL)
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
        os.closerange(len(fds), os.sysconf("SC_OPEN_MAX"))  # the report channel, when given, stays as 3
        random.seed()  # never the host's sequence
        gc.enable()
        sys.stdin = open(0, "r", encoding="utf-8", closefd=False)
        sys.stdout = open(1, "w", encoding="utf-8", closefd=False, buffering=1)
        sys.stderr = open(2, "w", encoding="utf-8", closefd=False, buffering=1)
        from .entry import main
        code = main(argv, sys.stdin, sys.stderr)
        sys.stdout.flush()
        sys.stderr.flush()
    except BaseException:
        code = 1
    os._exit(code or 0)


class Host:
    def __init__(self, sock):
        self.sock = sock
        self.prctl = load_prctl()
        self.jobs = {}   # id -> pid
        self.ids = {}    # pid -> id

    def send(self, obj):
        try:
            self.sock.send(json.dumps(obj).encode())
        except OSError:
            pass

    def start(self, msg, fds):
        job = msg.get("id")
        try:
            if len(fds) not in (3, 4):
                raise ValueError("a job needs three descriptors, or four with its report channel")
            argv = [str(a) for a in msg["argv"]]
            sys.stdout.flush()
            sys.stderr.flush()
            pid = os.fork()
        except Exception as e:
            for fd in fds:
                os.close(fd)
            self.send({"op": "failed", "id": job, "error": str(e)})
            return
        if pid == 0:
            self.sock.close()
            run_child(self.pid, argv, fds, self.prctl)
        for fd in fds:
            os.close(fd)
        self.jobs[job] = pid
        self.ids[pid] = job
        self.send({"op": "started", "id": job, "pid": pid})

    def kill(self, job, sig=signal.SIGTERM):
        pid = self.jobs.get(job)
        if pid is None:
            return  # already reaped: the id of a reaped child is never signalled
        try:
            os.killpg(pid, sig)
        except OSError:
            try:
                os.kill(pid, sig)
            except OSError:
                pass

    def reap(self):
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            job = self.ids.pop(pid, None)
            if job is None:
                continue
            self.jobs.pop(job, None)
            code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
            self.send({"op": "exit", "id": job, "status": code})

    def serve(self):
        self.pid = os.getpid()
        wake_r, wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(wake_w)
        signal.signal(signal.SIGCHLD, lambda *a: None)
        signal.signal(signal.SIGTERM, lambda *a: None)
        sel = selectors.DefaultSelector()
        sel.register(self.sock, selectors.EVENT_READ)
        sel.register(wake_r, selectors.EVENT_READ)
        gc.freeze()  # what serving built stays shared with the children too
        self.send({"op": "ready"})
        fd_space = socket.CMSG_SPACE(_MAX_FDS * 4)
        try:
            while True:
                for key, _ in sel.select():
                    if key.fileobj is wake_r:
                        try:
                            while os.read(wake_r, 512):
                                pass
                        except BlockingIOError:
                            pass
                        self.reap()
                        continue
                    try:
                        data, anc, flags, _ = self.sock.recvmsg(65536, fd_space)
                    except InterruptedError:
                        continue
                    except OSError:
                        return
                    fds = []
                    for level, kind, payload in anc:
                        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                            usable = len(payload) - len(payload) % 4
                            fds.extend(int.from_bytes(payload[i:i + 4], sys.byteorder, signed=True)
                                       for i in range(0, usable, 4))
                    if not data:
                        return  # the program is gone
                    try:
                        msg = json.loads(data)
                    except ValueError:
                        msg = {}
                    if msg.get("op") == "start":
                        self.start(msg, fds)
                    else:
                        for fd in fds:
                            os.close(fd)
                        if msg.get("op") == "kill":
                            self.kill(msg.get("id"))
        finally:
            for job in list(self.jobs):
                self.kill(job, signal.SIGKILL)
            self.reap()


def main(argv):
    # argv: the control descriptor, and the program's process id (to notice a
    # program that died before the tie was made)
    parent = int(argv[1]) if len(argv) > 1 else os.getppid()
    die_with_parent(parent)
    fd = int(argv[0])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET, fileno=fd)
    os.set_inheritable(sock.fileno(), False)
    devnull = os.open(os.devnull, os.O_RDONLY)
    os.dup2(devnull, 0)
    os.close(devnull)
    prepare()
    Host(sock).serve()
    return 0
