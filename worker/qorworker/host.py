"""The worker host: one long-lived process that has imported the worker and
its heavy packages once, and forks the processes that run the jobs.

A job always runs in a child process of its own, never in the host.  A child
whose job ended cleanly (no thread or process of the job left behind) waits
for another job instead of exiting: it has already copied the pages a job
writes, so its next job costs about what a thread would.  A child runs at most
JOBS_PER_CHILD jobs, and an idle child leaves after IDLE_SECONDS or when more
than MAX_IDLE are waiting.  Between jobs a child holds only its private link
to the host; every descriptor of the job is closed before the host is told
that the job ended.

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

host <-> child (the child's link: a SOCK_SEQPACKET pair, close-on-exec, kept
above the job's descriptors): host -> child {"argv": [...]} with the job's
descriptors attached; child -> host {"done": status} when its job has ended
and it is ready for another.
"""
import array
import ctypes
import fcntl
import gc
import json
import os
import random
import selectors
import signal
import socket
import sys
import time

PR_SET_PDEATHSIG = 1
PR_SET_NAME = 15
RUNNING_NAME = b"qor-job"   # what ps and /proc/<pid>/comm show for a child running a job
WAITING_NAME = b"qor-idle"  # and for one waiting for its next job
_MAX_FDS = 4  # standard input, output, error, and the report channel
JOBS_PER_CHILD = 40
MAX_IDLE = 16
IDLE_SECONDS = 60.0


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
    for name in ("binance.client", "ua_generator", "socks", "urllib3.contrib.socks"):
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


def _fds_of(anc):
    fds = []
    for level, kind, payload in anc:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            usable = len(payload) - len(payload) % 4
            fds.extend(int.from_bytes(payload[i:i + 4], sys.byteorder, signed=True)
                       for i in range(0, usable, 4))
    return fds


def _name_process(prctl, name):
    if prctl is not None:
        prctl(PR_SET_NAME, ctypes.c_char_p(name), 0, 0, 0)


def _place(fds):
    """Puts the job's descriptors at 0, 1, 2 (and 3, its report channel).
    They arrive in ascending order above 2, so no move overwrites one not yet
    moved."""
    for target, fd in enumerate(fds):
        os.dup2(fd, target)
    for fd in fds:
        if fd >= len(fds):
            os.close(fd)


def _run_placed(argv):
    """Runs the job whose descriptors are in place; returns its exit code."""
    random.seed()  # never the host's sequence, nor the previous job's
    sys.stdin = open(0, "r", encoding="utf-8", closefd=False)
    sys.stdout = open(1, "w", encoding="utf-8", closefd=False, buffering=1)
    sys.stderr = open(2, "w", encoding="utf-8", closefd=False, buffering=1)
    from .entry import main
    code = main(argv, sys.stdin, sys.stderr)
    sys.stdout.flush()
    sys.stderr.flush()
    return code or 0


def _let_go_of_the_job():
    """Closes every descriptor of the ended job, so the program has seen the
    end of its output before it hears that the job ended."""
    devnull = os.open(os.devnull, os.O_RDWR)
    for target in (0, 1, 2):
        os.dup2(devnull, target)
    os.close(devnull)
    try:
        os.close(3)
    except OSError:
        pass


def _left_nothing_behind():
    """True when the ended job left no thread and no child process running
    (ended children are reaped here)."""
    import threading
    if threading.active_count() != 1:
        return False
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return True
        if pid == 0:
            return False


def run_child(host_pid, argv, fds, prctl=None, link=None):
    """In the forked child: becomes the job's own process and runs it; given
    its link to the host, it then runs the further jobs the host sends."""
    code = 1
    try:
        os.setsid()  # its own process group: a stop reaches what it starts
        die_with_parent(host_pid, prctl)
        signal.set_wakeup_fd(-1)
        for sig in (signal.SIGCHLD, signal.SIGTERM, signal.SIGINT, signal.SIGPIPE):
            signal.signal(sig, signal.SIG_DFL)
        top = os.sysconf("SC_OPEN_MAX")
        link_fd = -1
        if link is not None:
            # above every descriptor of the job, so placing them cannot overwrite it
            link_fd = fcntl.fcntl(link.fileno(), fcntl.F_DUPFD_CLOEXEC, max(fds + [3]) + 1)
            link.close()
        _place(fds)
        if link_fd < 0:
            os.closerange(len(fds), top)  # the report channel, when given, stays as 3
        else:
            os.closerange(len(fds), link_fd)
            os.closerange(link_fd + 1, top)
            link = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET, fileno=link_fd)
        gc.enable()
        _name_process(prctl, RUNNING_NAME)
        code = _run_placed(argv)
        jobs = 1
        while link is not None and jobs < JOBS_PER_CHILD:
            _let_go_of_the_job()
            if not _left_nothing_behind():
                break
            _name_process(prctl, WAITING_NAME)
            link.send(json.dumps({"done": code}).encode())
            data, anc, _, _ = link.recvmsg(65536, socket.CMSG_SPACE(_MAX_FDS * 4))
            fds = _fds_of(anc)
            if not data or len(fds) not in (3, 4):
                break  # the host let this child go
            code = 1
            _name_process(prctl, RUNNING_NAME)
            _place(fds)
            code = _run_placed([str(a) for a in json.loads(data)["argv"]])
            jobs += 1
    except BaseException:
        code = 1
    os._exit(code)


def _done_status(data):
    """The job's exit status in a child's {"done": status}; 1 for anything else."""
    try:
        return int(json.loads(data).get("done", 1))
    except (ValueError, TypeError, AttributeError):
        return 1


class Host:
    def __init__(self, sock):
        self.sock = sock
        self.prctl = load_prctl()
        self.jobs = {}   # id -> pid of the child running it
        self.ids = {}    # pid -> id of the job it runs
        self.links = {}  # pid -> the host's end of that child's link
        self.idle = []   # (pid, since) of children waiting for a job, the longest waiting first
        self.sel = None

    def send(self, obj):
        try:
            self.sock.send(json.dumps(obj).encode())
        except OSError:
            pass

    def _give_to_idle(self, argv, fds):
        """Hands the job to a waiting child; its pid, or None when none took it."""
        while self.idle:
            pid, _ = self.idle.pop()  # the most recently used: its pages are the warmest
            link = self.links.get(pid)
            if link is None:
                continue
            try:
                link.sendmsg([json.dumps({"argv": argv}).encode()],
                             [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds).tobytes())])
                return pid
            except OSError:
                self._let_go(pid)  # it died meanwhile; its end is reaped as usual
        return None

    def _fork(self, argv, fds):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        sys.stdout.flush()
        sys.stderr.flush()
        try:
            pid = os.fork()
        except Exception:
            ours.close()
            theirs.close()
            raise
        if pid == 0:
            self.sock.close()
            ours.close()
            run_child(self.pid, argv, fds, self.prctl, theirs)
        theirs.close()
        ours.setblocking(False)
        self.links[pid] = ours
        if self.sel is not None:
            self.sel.register(ours, selectors.EVENT_READ, pid)
        return pid

    def start(self, msg, fds):
        job = msg.get("id")
        try:
            if len(fds) not in (3, 4):
                raise ValueError("a job needs three descriptors, or four with its report channel")
            argv = [str(a) for a in msg["argv"]]
            pid = self._give_to_idle(argv, fds)
            if pid is None:
                pid = self._fork(argv, fds)
        except Exception as e:
            for fd in fds:
                os.close(fd)
            self.send({"op": "failed", "id": job, "error": str(e)})
            return
        for fd in fds:
            os.close(fd)
        self.jobs[job] = pid
        self.ids[pid] = job
        self.send({"op": "started", "id": job, "pid": pid})

    def kill(self, job, sig=signal.SIGTERM):
        pid = self.jobs.get(job)
        if pid is None:
            return  # already ended: a child that waits for its next job is never signalled for an old one
        try:
            os.killpg(pid, sig)
        except OSError:
            try:
                os.kill(pid, sig)
            except OSError:
                pass

    def _ended(self, pid, code):
        job = self.ids.pop(pid, None)
        if job is None:
            return
        self.jobs.pop(job, None)
        self.send({"op": "exit", "id": job, "status": code})

    def _let_go(self, pid):
        """Closes the host's end of a child's link: a waiting child then exits."""
        link = self.links.pop(pid, None)
        if link is not None:
            if self.sel is not None:
                self.sel.unregister(link)
            link.close()
        self.idle = [(p, t) for p, t in self.idle if p != pid]

    def heard(self, pid, link):
        """A child's link is readable: its job ended and it waits for another.
        One round of the selector can hold the events of several children:
        a child handled earlier in the round may already be gone (reaped when
        several ended at once, or let go as one waiting too many), and its pid
        may even belong to a newer child by now; only the link that is still
        that child's is read."""
        if self.links.get(pid) is not link:
            return
        try:
            data = link.recv(512)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self._let_go(pid)  # it is exiting; reap() reports how its job ended
            return
        self._ended(pid, _done_status(data))
        self.idle.append((pid, time.monotonic()))
        while len(self.idle) > MAX_IDLE:
            self._let_go(self.idle[0][0])

    def retire_idle(self):
        """Lets children go that waited longer than IDLE_SECONDS; returns the
        seconds until the next one is due, or None."""
        now = time.monotonic()
        for pid, since in list(self.idle):
            if now - since >= IDLE_SECONDS:
                self._let_go(pid)
        if not self.idle:
            return None
        return max(0.0, IDLE_SECONDS - (now - self.idle[0][1]))

    def reap(self):
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            link = self.links.get(pid)
            if link is not None:
                # a "done" it wrote just before ending is still to be read
                try:
                    data = link.recv(512)
                except OSError:
                    data = b""
                if data:
                    self._ended(pid, _done_status(data))
            self._let_go(pid)
            code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
            self._ended(pid, code)

    def serve(self):
        self.pid = os.getpid()
        wake_r, wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(wake_w)
        signal.signal(signal.SIGCHLD, lambda *a: None)
        signal.signal(signal.SIGTERM, lambda *a: None)
        sel = selectors.DefaultSelector()
        sel.register(self.sock, selectors.EVENT_READ)
        sel.register(wake_r, selectors.EVENT_READ)
        self.sel = sel
        gc.freeze()  # what serving built stays shared with the children too
        self.send({"op": "ready"})
        fd_space = socket.CMSG_SPACE(_MAX_FDS * 4)
        try:
            while True:
                for key, _ in sel.select(self.retire_idle()):
                    if key.fileobj is wake_r:
                        try:
                            while os.read(wake_r, 512):
                                pass
                        except BlockingIOError:
                            pass
                        self.reap()
                        continue
                    if key.data is not None:
                        self.heard(key.data, key.fileobj)
                        continue
                    try:
                        data, anc, flags, _ = self.sock.recvmsg(65536, fd_space)
                    except InterruptedError:
                        continue
                    except OSError:
                        return
                    fds = _fds_of(anc)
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
            for pid in list(self.links):
                self._let_go(pid)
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
