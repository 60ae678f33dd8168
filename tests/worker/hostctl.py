"""A small client of the worker host, doing what the program does: start the
host on an inherited socket pair, hand each job its three pipe ends, write the
secret channel straight to the job and read its output."""
import array
import json
import os
import socket
import subprocess
import threading

from conftest import WORKER, python_for_subprocess


class HostClient:
    def __init__(self, script=None):
        """script: the host's entry (the worker's host.py unless told)."""
        self.sock, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.proc = subprocess.Popen([python_for_subprocess(), "-u", str(script or WORKER / "host.py"), str(theirs.fileno()),
                                      str(os.getpid())], pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL)
        theirs.close()
        self.next_id = 0
        self.lock = threading.Lock()
        self.events = {}
        self.cond = threading.Condition(self.lock)
        ready = self._recv()
        assert ready == {"op": "ready"}, ready
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _recv(self):
        data = self.sock.recv(65536)
        return json.loads(data) if data else None

    def _read(self):
        while True:
            try:
                msg = self._recv()
            except OSError:
                msg = None
            with self.cond:
                if msg is None:
                    self.events["closed"] = True
                    self.cond.notify_all()
                    return
                self.events.setdefault(msg.get("id"), []).append(msg)
                self.cond.notify_all()

    def wait_for(self, job, op, timeout=60):
        with self.cond:
            ok = self.cond.wait_for(lambda: any(m["op"] == op for m in self.events.get(job, []))
                                    or self.events.get("closed"), timeout)
            assert ok, "no %s for job %s" % (op, job)
            for m in self.events.get(job, []):
                if m["op"] == op:
                    return m
            return None

    def start(self, argv, channel, report_fd=None):
        """Starts a job; returns (id, stdin writer end closed already, stdout, stderr readers).
        report_fd: a descriptor handed to the job as its report channel (descriptor 3)."""
        with self.lock:
            self.next_id += 1
            job = self.next_id
        in_r, in_w = os.pipe()
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        msg = json.dumps({"op": "start", "id": job, "argv": list(argv)}).encode()
        fds = (in_r, out_w, err_w) + (() if report_fd is None else (report_fd,))
        self.sock.sendmsg([msg], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds).tobytes())])
        for fd in (in_r, out_w, err_w):
            os.close(fd)
        with os.fdopen(in_w, "wb") as w:
            if channel is not None:
                try:
                    w.write(channel)
                except BrokenPipeError:
                    pass
        return job, os.fdopen(out_r, "rb"), os.fdopen(err_r, "rb")

    def kill(self, job):
        self.sock.send(json.dumps({"op": "kill", "id": job}).encode())

    def run(self, argv, channel, timeout=60, report_fd=None):
        job, out, err = self.start(argv, channel, report_fd)
        result = {}

        def drain(name, f):
            result[name] = f.read()
            f.close()

        threads = [threading.Thread(target=drain, args=("out", out)), threading.Thread(target=drain, args=("err", err))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout)
        status = self.wait_for(job, "exit", timeout)["status"]
        return status, result["out"].decode(), result["err"].decode().splitlines()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the reader thread; the host sees the end
        except OSError:
            pass
        self.sock.close()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
