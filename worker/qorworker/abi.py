"""ABIs: the ERC-20 subset the worker uses, and contract ABIs from an explorer."""
import json

from .context import current, log
from .net import http, retry_wait

# An explorer's definite answer that it holds no ABI for the address.
_NO_ABI = ("not verified", "source code not verified", "invalid address")


def normalABI():
    return json.dumps([
        {"inputs": [{"internalType": "address", "name": "recipient", "type": "address"},
                    {"internalType": "uint256", "name": "amount", "type": "uint256"}],
         "name": "transfer",
         "outputs": [{"internalType": "bool", "name": "", "type": "bool"}],
         "stateMutability": "nonpayable", "type": "function"},
        {"inputs": [{"internalType": "address", "name": "account", "type": "address"}],
         "name": "balanceOf",
         "outputs": [{"internalType": "uint256", "name": "", "type": "uint256"}],
         "stateMutability": "view", "type": "function"},
        {"inputs": [],
         "name": "decimals",
         "outputs": [{"internalType": "uint8", "name": "", "type": "uint8"}],
         "stateMutability": "view", "type": "function"},
        {"inputs": [{"internalType": "address", "name": "owner", "type": "address"},
                    {"internalType": "address", "name": "spender", "type": "address"}],
         "name": "allowance",
         "outputs": [{"internalType": "uint256", "name": "", "type": "uint256"}],
         "payable": False, "stateMutability": "view", "type": "function"},
        {"inputs": [{"internalType": "address", "name": "spender", "type": "address"},
                    {"internalType": "uint256", "name": "amount", "type": "uint256"}],
         "name": "approve",
         "outputs": [{"internalType": "bool", "name": "", "type": "bool"}],
         "payable": False, "stateMutability": "nonpayable", "type": "function"},
    ], separators=(",", ":"))


def explorer_url(RPCname, contract_address):
    url = current().endpoints.get("explorer/" + str(RPCname))
    if not url:
        raise ValueError("no explorer for chain %s" % RPCname)
    head, sep, query = url.partition("?")
    scheme, _, rest = head.partition("://")
    if "/" not in rest.strip("/"):
        head = head.rstrip("/") + "/api"
    query = query + "&" if query else ""
    return head + "?" + query + "module=contract&action=getabi&address=" + contract_address


class NoVerifiedABI(Exception):
    pass


def getABI(RPCname, contract_address):
    """The contract's ABI.  Asks again, waiting longer each time, while the
    explorer fails or is busy; one line per try.  An answer that the contract
    has no verified ABI ends the job with that answer."""
    url = explorer_url(RPCname, contract_address)
    client = http()
    log.info("正在获取智能合约ABI")
    attempt = 0
    while True:
        try:
            answer = client.get(url).json()
            result = answer["result"]
        except Exception:
            log.info("正在重新获取智能合约ABI")
        else:
            log.info("abi =: " + str(result))
            if "function" in str(result):
                return result
            if answer.get("status") == "0" and any(m in str(result).lower() for m in _NO_ABI):
                raise NoVerifiedABI(str(result))
        retry_wait(attempt)
        attempt += 1
