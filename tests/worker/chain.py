"""A local chain for the worker tests: anvil from tests/worker/node_modules,
with the test contracts compiled by the npm solc package and placed at the
mainnet addresses the worker uses.  Only 127.0.0.1 is ever contacted."""
import hashlib
import json
import os
import socket
import subprocess
import time
from pathlib import Path

import requests
from web3 import Web3

HERE = Path(__file__).resolve().parent
NODE_MODULES = HERE / "node_modules"
BUILD_DIR = HERE / ".build"

# The first accounts of anvil's default mnemonic (10000 ETH each).
ACCOUNTS = [
    ("0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266", "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80"),
    ("0x70997970C51812dc3A010C7d01b50e0d17dc79C8", "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d"),
    ("0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC", "0x5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a"),
    ("0x90F79bf6EB2c4f870365E785982E1f101E93b906", "0x7c852118294e51e653712a81e05800f419141751be58f605c371e15141b007a6"),
    ("0x15d34AAf54267DB7D7c367839AAf71A00a2C6A65", "0x47e179ec197488593b187f80a00eb0da91f1b9d0b13f8733639f19c30a34926a"),
    ("0x9965507D1a55bcC2695C58ba16FB37d819B0A4dc", "0x8b3a350cf5c34c9194ca85829a2df0ec3153be0318b5e2d3348e872092edffba"),
]

# zkSync Era addresses of the swap methods.
WETH = "0x5AEa5775959fBC2557Cc8789bC1bf90A239D9a91"
USDC = "0x3355df6D4c9C3035724Fd0e3914dE96A5a83aaf4"
ROUTERS = {
    "velocore": "0xd999E16e68476bC749A28FC14a0c3b6d7073F50c",
    "spacefi": "0xbE7D1FD1f6748bbDefC4fbaCafBb11C6Fc506d1d",
    "izumi": "0x9606eC131EeC0F84c95D82c9a63959F2331cF2aC",
    "syncswap1": "0x2da10A1e27bF85cEdD8FFb1AbBe97e53391C0295",
}
SYNC_FACTORY = "0xf2DAd89f2788a8CD54625C60b55cD3d2D0ACa7Cb"
SYNC_POOL = "0x0000000000000000000000000000000000005111"
TARGET = "0x0000000000000000000000000000000000C0FFEE"
SINK = "0x000000000000000000000000000000000000ABcD"

# Stargate.
SG_ETH = {
    "ETH": ("0x150f94B44927F078737562f0fcF3C95c01Cc2376", "0x8731d54E9D02c286767d56ac03e8037C07e01e98"),
    "ARB": ("0xbf22f0f184bCcbeA268dF387a49fF5238dD23E40", "0x53Bf833A5d6c4ddA888F69c22C88C9f356a41614"),
    "OP": ("0xB49c4e680174E331CB0A7fF3Ab58afC9738d5F8b", "0xB0D502E938ed5f4df2E681fE6E419ff29631d62b"),
}
SG_USDC = {
    "ETH": ("0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", "0x8731d54E9D02c286767d56ac03e8037C07e01e98"),
    "ARB": ("0xff970a61a04b1ca14834a43f5de4533ebddb5cc8", "0x53Bf833A5d6c4ddA888F69c22C88C9f356a41614"),
    "OP": ("0x7f5c764cbc14f9669b88837ca1490cca17c31607", "0xB0D502E938ed5f4df2E681fE6E419ff29631d62b"),
    "Avalanche": ("0xB97EF9Ef8734C71904D8002F8b6Bc66Dd9c48a6E", "0x45A01E4e04F14f7A4a6702c74187c5F6222033cd"),
    "Polygon": ("0x2791bca1f2de4661ed88a30c99a7a9449aa84174", "0x45A01E4e04F14f7A4a6702c74187c5F6222033cd"),
    "Fantom": ("0x04068da6c83afcfa0e13ba15a6696662335d5b75", "0xAf5191B0De278C7286d6C7CC6ab6BB8A73bA2Cd6"),
}
LZ_IDS = {"ETH": 101, "ARB": 110, "OP": 111, "Avalanche": 106, "Polygon": 109, "Fantom": 112}

CS = Web3.to_checksum_address


def find_anvil():
    """The anvil binary of the npm package (its platform sub-package)."""
    found = sorted((NODE_MODULES / "@foundry-rs").glob("anvil-*/bin/anvil*"))
    if found:
        return str(found[0])
    wrapper = NODE_MODULES / ".bin" / "anvil"
    if wrapper.exists():
        return str(wrapper)
    raise RuntimeError("anvil not installed: run `npm ci --prefix tests/worker`")


def compile_contracts():
    """Compiled test contracts; compiled once per source version and cached
    in tests/worker/.build."""
    digest = hashlib.sha256()
    for f in sorted((HERE / "contracts").glob("*.sol")) + [HERE / "compile.js", HERE / "package-lock.json"]:
        digest.update(f.name.encode() + b"\0" + f.read_bytes())
    out = BUILD_DIR / ("contracts-%s.json" % digest.hexdigest()[:16])
    if not out.exists():
        tmp = out.with_suffix(".tmp%d" % os.getpid())
        subprocess.run(["node", str(HERE / "compile.js"), str(tmp)], check=True, cwd=HERE)
        os.replace(tmp, out)
    return json.loads(out.read_text())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Chain:
    """anvil on 127.0.0.1 with every test contract in place.  hardfork: anvil's --hardfork (a fork
    before London has no base fee: legacy transactions only); place: put the test contracts in place."""

    def __init__(self, port=0, hardfork=None, place=True):
        self.hardfork, self.place = hardfork, place
        self.port = port or free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.proc = None
        self.artifacts = None
        self.w3 = None
        self.abis = {}  # lower-case address -> ABI, for the explorer

    def start(self):
        self.artifacts = compile_contracts()
        self.proc = subprocess.Popen(
            [find_anvil(), "--host", "127.0.0.1", "--port", str(self.port), "--silent",
             "--accounts", "10", "--balance", "10000"] + (["--hardfork", self.hardfork] if self.hardfork else []),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 30
        while True:
            try:
                requests.post(self.url, json={"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []},
                              timeout=1).raise_for_status()
                break
            except Exception:
                if self.proc.poll() is not None:
                    raise RuntimeError("anvil exited: %s" % self.proc.stderr.read().decode(errors="replace"))
                if time.time() > deadline:
                    raise RuntimeError("anvil did not answer on %s" % self.url)
                time.sleep(0.05)
        self.w3 = Web3(Web3.HTTPProvider(self.url))
        assert self.w3.eth.accounts[0] == ACCOUNTS[0][0]
        if self.place:
            self._place()
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    # -- JSON-RPC helpers -------------------------------------------------
    def rpc(self, method, *params):
        answer = self.w3.provider.make_request(method, list(params))
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"]))
        return answer.get("result")

    def snapshot(self):
        return self.rpc("evm_snapshot")

    def revert(self, snap):
        assert self.rpc("evm_revert", snap)

    def set_base_fee(self, wei):
        self.rpc("anvil_setNextBlockBaseFeePerGas", hex(wei))
        self.rpc("evm_mine")

    def contract(self, name, address):
        return self.w3.eth.contract(address=CS(address), abi=self.artifacts[name]["abi"])

    def send(self, fn, sender=None, value=0):
        """Sends a setter or minting call from an unlocked anvil account."""
        tx_hash = fn.transact({"from": sender or ACCOUNTS[-1][0], "value": value})
        receipt = self.w3.eth.wait_for_transaction_receipt(tx_hash)
        assert receipt["status"] == 1
        return receipt

    def token(self, address=USDC):
        return self.contract("TestToken", address)

    def mint(self, to, amount, token=USDC):
        self.send(self.token(token).functions.mint(CS(to), amount))

    # -- placement ----------------------------------------------------------
    def _put(self, name, address):
        self.rpc("anvil_setCode", CS(address), self.artifacts[name]["deployedBytecode"])
        self.abis[address.lower()] = self.artifacts[name]["abi"]

    def _place(self):
        self._put("WETH9", WETH)
        self._put("TestToken", USDC)
        for token, _ in SG_USDC.values():
            self._put("TestToken", token)
        for router in ROUTERS.values():
            self._put("Recorder", router)
        self._put("Recorder", SINK)
        self._put("SyncFactory", SYNC_FACTORY)
        self._put("SyncPool", SYNC_POOL)
        self._put("Target", TARGET)
        for router, quoter in SG_ETH.values():
            self._put("StargateMock", router)
            self._put("StargateMock", quoter)
        for chain, (token, router) in SG_USDC.items():
            self._put("StargateMock", router)
        for chain in ("ETH", "ARB", "OP", "Polygon", "Fantom"):
            token, router = SG_USDC[chain]
            self.send(self.contract("StargateMock", router).functions.setToken(CS(token)))
        self.send(self.contract("SyncFactory", SYNC_FACTORY).functions.setPool(CS(WETH), CS(USDC), CS(SYNC_POOL)))

    def describe(self):
        return {
            "rpc": self.url,
            "chainId": self.w3.eth.chain_id,
            "accounts": [{"address": a, "privateKey": k} for a, k in ACCOUNTS],
            "contracts": {
                "WETH": WETH, "USDC": USDC, "routers": ROUTERS, "syncswapFactory": SYNC_FACTORY,
                "syncswapPool": SYNC_POOL, "target": TARGET, "sink": SINK,
                "stargateEth": SG_ETH, "stargateUsdc": SG_USDC,
            },
        }
