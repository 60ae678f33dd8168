import importlib.util
import io
import json
import os
import re
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
WORKER = ROOT / "worker"
sys.path.insert(0, str(HERE))

from chain import ACCOUNTS, Chain  # noqa: E402
from fakes import FakeBinance, FakeExplorer, FakeLayerswap, FakeOkx, RpcProxy  # noqa: E402

EXPLORER_CHAINS = ["ETH", "ARB", "OP", "BSC", "Polygon", "zkSync", "Avalanche", "Fantom"]


def python_for_subprocess():
    """The interpreter of the project's virtual environment."""
    venv = os.environ.get("QOR_VENV")
    if venv:
        return str(Path(venv) / "bin" / "python")
    return sys.executable


def load_module(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def task():
    """The worker package with its modules (entry, context, clock, amounts, abi, ...)."""
    if str(WORKER) not in sys.path:
        sys.path.insert(0, str(WORKER))
    import qorworker
    from qorworker import (abi, amounts, bridges, chain, clock, context, entry, exchanges,  # noqa: F401
                           net, swaps, transfers)
    return qorworker


@pytest.fixture(scope="session")
def chain():
    c = Chain().start()
    yield c
    c.stop()


@pytest.fixture(scope="session")
def legacy_chain():
    """A chain without a base fee (before London): transactions there stay legacy ones."""
    c = Chain(hardfork="berlin", place=False).start()
    yield c
    c.stop()


@pytest.fixture
def legacy(legacy_chain):
    """The legacy chain rolled back after the test."""
    snap = legacy_chain.snapshot()
    yield legacy_chain
    legacy_chain.revert(snap)


@pytest.fixture(scope="session")
def services(chain):
    s = {
        "explorer": FakeExplorer(chain.abis),
        "okx": FakeOkx(),
        "binance": FakeBinance(),
        "layerswap": FakeLayerswap(),
        "proxy": RpcProxy(chain.url),
    }
    yield s
    for service in s.values():
        service.stop()


def endpoints_for(services):
    e = {"explorer/" + c: services["explorer"].url + "/api" for c in EXPLORER_CHAINS}
    e.update({
        "okx": services["okx"].url,
        "binance": services["binance"].url,
        "layerswapId": services["layerswap"].url,
        "layerswapApi": services["layerswap"].url,
    })
    return e


NOT_FOUND = re.compile(r"^Transaction with hash: '0x[0-9a-f]{64}' not found\.$")


class SleepLimit(BaseException):
    """Stops a run that waits far longer than any test expects."""


class Result:
    def __init__(self, lines, sleeps, said, reports=()):
        self.stopped = False
        self.lines = lines
        self.sleeps = sleeps
        self.said = said            # the number of lines said when each sleep began
        self.reports = list(reports)  # the objects written to the report channel

    def events(self, kind):
        return [r for r in self.reports if r["event"] == kind]

    @property
    def verdict(self):
        """(outcome, reason) of the one verdict report."""
        found = self.events("verdict")
        assert len(found) == 1 and self.reports[-1] is found[0], self.reports
        return found[0]["outcome"], found[0]["reason"]

    @property
    def quiet(self):
        """The lines without the receipt-poll lines that appear when anvil
        has not yet stored a block (it mines just after it answers)."""
        return [line for line in self.lines
                if line != "gas过低,等待写入区块中。。。" and not NOT_FOUND.match(line)]

    @property
    def last(self):
        return self.lines[-1] if self.lines else None

    def has(self, text):
        return any(text in line for line in self.lines)

    def index(self, text):
        for i, line in enumerate(self.lines):
            if text in line:
                return i
        raise AssertionError("%r not in %r" % (text, self.lines))

    def tx_hashes(self):
        out = []
        for line in self.lines:
            for prefix in ("txHash: ", "txHash:", "3-layerswap,转账成功,hash:"):
                if line.startswith(prefix):
                    out.append(line[len(prefix):])
                    break
        return out

    def receipt_windows(self, interval, skip=0):
        """The receipt wait seen as its poll windows: the sleeps from index skip
        on, cut into windows of interval seconds.  Returns (lines said by the end
        of each full window, seconds slept in a last window left early)."""
        ends, filled = [], 0
        for i in range(skip, len(self.sleeps)):
            filled += self.sleeps[i]
            assert filled <= interval + 1e-9, "a pause runs over its poll window"
            if filled >= interval - 1e-9:
                ends.append(self.said[i])
                filled = 0
        return ends, filled

    def __repr__(self):
        return "\n".join(self.lines)


@pytest.fixture
def env(chain, services):
    """A chain rolled back after the test and fake services with clean state."""
    snap = chain.snapshot()
    for s in services.values():
        s.reset()
    services["proxy"].overrides.clear()
    yield chain
    chain.revert(snap)


@pytest.fixture
def run(task, services, monkeypatch):
    """Runs one worker method in-process through its real frame (argument
    handling, secret channel, output lines).  Sleeps are recorded and skipped;
    on_sleep(seconds, count) may act on the chain or the fakes meanwhile."""

    def _run(method, *args, secrets=(), endpoints=None, on_sleep=None, max_sleeps=400, stdin=None):
        sleeps, said = [], []
        out = io.StringIO()
        reports = io.StringIO()

        def fake_sleep(seconds):
            sleeps.append(seconds)
            said.append(len(out.getvalue().splitlines()))
            if len(sleeps) > max_sleeps:
                raise SleepLimit("more than %d sleeps" % max_sleeps)
            if on_sleep:
                on_sleep(seconds, len(sleeps))

        monkeypatch.setattr(task.clock, "sleep", fake_sleep)
        if stdin is None:
            eps = endpoints_for(services)
            eps.update(endpoints or {})
            stdin = json.dumps({"secrets": list(secrets), "endpoints": eps})
        try:
            assert task.entry.main([method, *args], stdin, out, report=reports) == 0
            stopped = False
        except SleepLimit:
            stopped = True
        result = Result(out.getvalue().splitlines(), sleeps, said,
                        [json.loads(line) for line in reports.getvalue().splitlines()])
        result.stopped = stopped
        return result

    return _run


@pytest.fixture
def accounts():
    return ACCOUNTS
