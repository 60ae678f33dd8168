"""The warm worker host: each job a child of its own, stopped alone, and
nothing left behind when the program or the host goes away."""
import json
import os
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

from chain import ACCOUNTS
from conftest import HERE, python_for_subprocess
from hostctl import HostClient

WALLET, KEY = ACCOUNTS[1]
TO = ACCOUNTS[2][0]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_gone(pid, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if not alive(pid):
            return True
        time.sleep(0.05)
    return False


@pytest.fixture
def host():
    h = HostClient()
    yield h
    h.close()


def first_line(f, timeout=30):
    import select
    ready, _, _ = select.select([f], [], [], timeout)
    assert ready, "no line within %d s" % timeout
    return f.readline().decode()


def test_stop_during_the_delay_sends_nothing(env, host):
    job, out, err = host.start(["sendGastoken", env.url, WALLET, TO, "@secret", "0.1", "0", "30"],
                               json.dumps({"secrets": [KEY]}).encode())
    pid = host.wait_for(job, "started")["pid"]
    time.sleep(0.5)  # inside the delay
    host.kill(job)
    assert host.wait_for(job, "exit")["status"] == -signal.SIGTERM
    assert err.read() == b"" and out.read() == b""
    assert not alive(pid)
    assert env.w3.eth.get_transaction_count(WALLET) == 0


def descriptors(pid):
    """The child's descriptors apart from its link to the host, which must be
    a close-on-exec socket (nothing the job starts inherits it)."""
    fds = sorted(os.listdir("/proc/%d/fd" % pid), key=int)
    others = [fd for fd in fds if int(fd) > 3]
    assert len(others) <= 1, fds
    for fd in others:
        assert os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
            flags = int(f.read().split("flags:")[1].split()[0], 8)
        assert flags & os.O_CLOEXEC
    return [fd for fd in fds if int(fd) <= 3]


def test_a_child_owns_only_its_three_descriptors_and_its_own_group(host):
    job, out, err = host.start(["test"], b"")
    pid = host.wait_for(job, "started")["pid"]
    assert first_line(err) == "当前进度-=-=: 0\n"
    assert descriptors(pid) == ["0", "1", "2"]
    assert os.getpgid(pid) == pid
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        assert KEY.encode() not in f.read()
    host.kill(job)
    assert host.wait_for(job, "exit")["status"] == -signal.SIGTERM


def test_children_draw_their_own_random_numbers(env, host):
    amounts = set()
    for sender, key in ACCOUNTS[3:6]:
        status, out, lines = host.run(["sendGastoken", env.url, sender, TO, "@secret", "0.1-0.2", "0", "0"],
                                      json.dumps({"secrets": [key]}).encode())
        (done,) = [line for line in lines if line.startswith("完成转账")]
        amounts.add(done)
    assert len(amounts) == 3


def test_closing_the_connection_ends_the_host_and_its_children(host):
    job, out, err = host.start(["test"], b"")
    pid = host.wait_for(job, "started")["pid"]
    host.sock.shutdown(socket.SHUT_RDWR)
    assert host.proc.wait(10) == 0
    assert wait_gone(pid, 5)


def test_a_child_runs_the_next_job_with_only_that_jobs_descriptors(env, host):
    # A child whose job ended cleanly takes the next one: same process, but the earlier job's
    # output is closed (the program saw its end) and the new one sees only its own channel.
    pids, outputs = [], []
    for sender, key in ACCOUNTS[3:5]:
        job, out, err = host.start(["sendGastoken", env.url, sender, TO, "@secret", "0.01", "0", "0"],
                                   json.dumps({"secrets": [key]}).encode())
        pids.append(host.wait_for(job, "started")["pid"])
        lines = err.read().decode().splitlines()  # ends when the job lets go of its output
        out.close()
        err.close()
        assert host.wait_for(job, "exit")["status"] == 0
        outputs.append(lines)
    assert pids[0] == pids[1]
    assert descriptors(pids[1]) == ["0", "1", "2"]
    with open("/proc/%d/comm" % pids[1]) as f:
        assert f.read().strip() == "qor-idle"
    assert [sum(line.startswith("完成转账") for line in lines) for lines in outputs] == [1, 1]
    assert ACCOUNTS[3][0] not in "\n".join(outputs[1])


def test_a_late_stop_of_an_ended_job_never_reaches_the_next_job_of_its_child(env, host):
    first, out, err = host.start(["sendGastoken", env.url, WALLET, TO, "@secret", "0.01", "0", "0"],
                                 json.dumps({"secrets": [KEY]}).encode())
    err.read()
    assert host.wait_for(first, "exit")["status"] == 0
    job, out, err = host.start(["test"], b"")
    pid = host.wait_for(job, "started")["pid"]
    assert pid == host.wait_for(first, "started")["pid"]
    assert first_line(err) == "当前进度-=-=: 0\n"
    host.kill(first)  # the user pressed Stop on a row that had just ended
    assert first_line(err) == "当前进度-=-=: 1\n"
    assert alive(pid)
    host.kill(job)
    assert host.wait_for(job, "exit")["status"] == -signal.SIGTERM
    assert wait_gone(pid, 5)
    # the next job gets a fresh child
    nxt, out, err = host.start(["test"], b"")
    assert host.wait_for(nxt, "started")["pid"] != pid
    host.kill(nxt)


LEFT_BEHIND = textwrap.dedent("""
    import subprocess, sys, threading
    sys.path.insert(0, %r)
    from qorworker.host import _left_nothing_behind as clean
    seen = [clean()]
    stop = threading.Event()
    t = threading.Thread(target=stop.wait)
    t.start()
    seen.append(clean())
    stop.set()
    t.join()
    child = subprocess.Popen(["sleep", "5"])
    seen.append(clean())
    child.kill()
    child.wait()
    ended = subprocess.Popen(["true"])
    while ended.poll() is None:
        pass
    seen.append(clean())
    print(seen)
""")


def test_a_job_that_leaves_a_thread_or_process_behind_ends_its_child():
    # The rule that decides whether a child may take another job, checked in a process of its own.
    out = subprocess.run([python_for_subprocess(), "-c", LEFT_BEHIND % str(HERE.parent.parent / "worker")],
                         capture_output=True, timeout=60, check=True).stdout
    assert out.decode().strip() == "[True, False, False, True]"


PROGRAM = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, %r)
    from hostctl import HostClient
    h = HostClient()
    job, out, err = h.start(["test"], b"")
    pid = h.wait_for(job, "started")["pid"]
    print(h.proc.pid, pid, flush=True)
    time.sleep(120)
""")


def test_kill_9_of_the_program_leaves_no_host_and_no_child():
    program = subprocess.Popen([python_for_subprocess(), "-c", PROGRAM % str(HERE)], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    try:
        host_pid, child = map(int, program.stdout.readline().split())
        assert alive(host_pid) and alive(child)
        os.kill(program.pid, signal.SIGKILL)
        program.wait(10)
        assert wait_gone(host_pid, 2) and wait_gone(child, 2)
    finally:
        if program.poll() is None:
            program.kill()
        program.stdout.close()


def test_kill_9_of_the_host_takes_its_children(host):
    job, out, err = host.start(["test"], b"")
    pid = host.wait_for(job, "started")["pid"]
    os.kill(host.proc.pid, signal.SIGKILL)
    assert wait_gone(pid, 2)
    assert host.wait_for(job, "exit") is None  # the connection closed without an exit report


PREPARE = textwrap.dedent("""
    import gc, json, sys
    sys.path.insert(0, %r)
    from qorworker import host, rehearsal
    rehearsed = host.prepare()
    print(json.dumps({"rehearsed": rehearsed, "expected": rehearsal.ROUNDS * len(rehearsal._jobs("")),
                      "frozen": gc.get_freeze_count(), "threads": __import__("threading").active_count(),
                      "modules": [m for m in ("web3", "eth_account", "eth_abi", "requests", "urllib3",
                                              "binance.client", "ua_generator") if m in sys.modules]}))
""")


def test_the_host_rehearses_the_job_path_then_freezes_what_it_built():
    # What a forked job finds in place: the packages imported, the job path run through to its
    # success line (so its code is specialised and its lazily built parts exist), and every object
    # frozen out of the collector's reach, with no thread of the rehearsal left behind.
    out = subprocess.run([python_for_subprocess(), "-c", PREPARE % str(HERE.parent.parent / "worker")],
                         capture_output=True, timeout=120, check=True).stdout
    state = json.loads(out)
    assert state["rehearsed"] == state["expected"] > 0
    assert state["modules"] == ["web3", "eth_account", "eth_abi", "requests", "urllib3", "binance.client",
                                "ua_generator"]
    assert state["frozen"] > 10000
    assert state["threads"] == 1


# The host with its limits changed, for soaks that make children retire and leave often.
TUNED_HOST = textwrap.dedent("""
    import sys
    sys.path.insert(0, %r)
    from qorworker import host
    host.JOBS_PER_CHILD, host.MAX_IDLE, host.IDLE_SECONDS = %d, %d, %r
    sys.exit(host.main(sys.argv[1:]))
""")


def children(pid):
    """The live (not yet ended) child processes of pid."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(c) for c in f.read().split() if alive(int(c))]


def wait_until(condition, timeout, what):
    end = time.time() + timeout
    while not condition():
        assert time.time() < end, what
        time.sleep(0.02)


# name, the host's JOBS_PER_CHILD, MAX_IDLE, IDLE_SECONDS, then rounds of (waves, jobs at once per wave, and
# whether every idle child must have left before the next wave).
SOAKS = [
    # The shipped limits: waves of MAX_IDLE jobs give each waiting child one job per wave, so all of them
    # reach JOBS_PER_CHILD in the same wave and retire together (twice); then waves wider than MAX_IDLE,
    # after which the children that wait too many are let go at once.
    ("shipped limits", None, [(80, 16, False), (30, 24, False)]),
    # Children that retire after two jobs, at most four waiting, and idle ones leaving after 50 ms: many
    # children end in the same instant, again and again, and every tenth wave starts after all have left.
    ("children retiring and leaving all the time", (2, 4, 0.05), [(7, 30, False), (1, 30, True)] * 9),
]


@pytest.mark.parametrize("name,limits,rounds", SOAKS, ids=[s[0] for s in SOAKS])
def test_the_host_survives_a_soak_of_thousands_of_jobs(task, tmp_path, name, limits, rounds):
    from qorworker.host import JOBS_PER_CHILD
    script = None
    per_child = JOBS_PER_CHILD
    if limits:
        script = tmp_path / "host.py"
        script.write_text(TUNED_HOST % ((str(HERE.parent.parent / "worker"),) + limits))
        per_child = limits[0]
    client = HostClient(script)
    jobs_of = {}  # child pid -> jobs it ran
    done = 0
    try:
        for waves, at_once, settle in rounds:
            for _ in range(waves):
                started = [client.start(["noSuchMethod"], b"{}\n") for _ in range(at_once)]
                for job, out, err in started:
                    lines = err.read().decode().splitlines()  # ends when the job lets go of its output
                    out.read()
                    out.close()
                    err.close()
                    ended = client.wait_for(job, "exit", 30)
                    assert ended is not None, "the host ended %d jobs into the soak (status %s)" % (
                        done, client.proc.poll())
                    assert (ended["status"], lines) == (0, ["Invalid function name"])
                    pid = client.wait_for(job, "started")["pid"]
                    jobs_of[pid] = jobs_of.get(pid, 0) + 1
                    done += 1
                if settle:
                    wait_until(lambda: not children(client.proc.pid), 10, "idle children did not leave")
        assert done >= 2000
        assert client.proc.poll() is None
        assert max(jobs_of.values()) == per_child  # children ran their full share, and no more
        assert len(jobs_of) >= done // per_child
    finally:
        client.close()
    assert client.proc.returncode == 0
