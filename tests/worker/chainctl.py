"""Starts the worker test chain for other test suites and keeps it running.

    python tests/worker/chainctl.py [--port 8545] [--explorer-port 8546]

Starts anvil on 127.0.0.1 with the test contracts at the worker's fixed
addresses (the standard anvil accounts hold 10000 ETH each), a fake
Etherscan-like explorer serving their ABIs and fake OKX, Binance and
Layerswap services, then prints one JSON line:

    {"rpc": ..., "chainId": ..., "explorer": ..., "endpoints": {...},
     "accounts": [{"address", "privateKey"}...], "contracts": {...}}

"endpoints" is ready to be passed to the worker's standard input.  Runs
until it receives SIGTERM or SIGINT, then stops everything it started.
"""
import argparse
import json
import signal
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from chain import Chain  # noqa: E402
from fakes import FakeBinance, FakeExplorer, FakeLayerswap, FakeOkx  # noqa: E402

EXPLORER_CHAINS = ["ETH", "ARB", "OP", "BSC", "Polygon", "zkSync", "Avalanche", "Fantom"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="anvil port (default: a free one)")
    parser.add_argument("--explorer-port", type=int, default=0, help="explorer port (default: a free one)")
    args = parser.parse_args()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())

    chain = Chain(args.port).start()
    services = []
    try:
        explorer = FakeExplorer(chain.abis, args.explorer_port)
        okx, binance, layerswap = FakeOkx(), FakeBinance(), FakeLayerswap()
        services = [explorer, okx, binance, layerswap]
        endpoints = {"explorer/" + c: explorer.url + "/api" for c in EXPLORER_CHAINS}
        endpoints.update(okx=okx.url, binance=binance.url, layerswapId=layerswap.url, layerswapApi=layerswap.url)
        info = chain.describe()
        info.update(explorer=explorer.url + "/api", endpoints=endpoints,
                    okx={"key": okx.key, "passphrase": okx.passphrase, "secret": okx.secret},
                    binance={"key": binance.key, "secret": binance.secret},
                    layerswap={"depositAddress": layerswap.deposit_address})
        print(json.dumps(info), flush=True)
        while not stop.wait(0.5):
            if chain.proc.poll() is not None:
                print("anvil exited", file=sys.stderr)
                return 1
        return 0
    finally:
        for s in services:
            s.stop()
        chain.stop()


if __name__ == "__main__":
    sys.exit(main())
