"""ABIs: the ERC-20 subset the worker uses, and contract ABIs from an explorer."""
import json

from .context import current, log
from .net import attempts, http, proxy_failed

# getABI asks at most this often, and starts no try later than this many seconds after its first:
# an explorer that keeps failing ends the job with its last answer in minutes.
ABI_TRIES = 10
ABI_DEADLINE = 180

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


class ExplorerGaveUp(Exception):
    pass


def _answer_of(response):
    """(answer, result) of an explorer's response, or the error that says what was wrong with it."""
    try:
        answer = response.json()
    except ValueError:
        raise ValueError("HTTP %d, %s" % (response.status_code, "not JSON" if response.ok else response.reason))
    if not isinstance(answer, dict) or "result" not in answer:
        raise ValueError("HTTP %d, no \"result\" in the answer" % response.status_code)
    return answer, answer["result"]


def getABI(RPCname, contract_address):
    """The contract's ABI.  Each try says "正在获取智能合约ABI" and then the answer, or that it asks
    again; between tries it waits longer each time.  An answer that the contract has no verified ABI
    ends the job with that answer; a failing proxy ends it at once; an explorer that still fails
    after ABI_TRIES tries or ABI_DEADLINE seconds ends it with its last answer."""
    url = explorer_url(RPCname, contract_address)
    client = http()
    last, tries = None, 0
    for tries in attempts(ABI_TRIES, ABI_DEADLINE):
        log.info("正在获取智能合约ABI")
        try:
            answer, result = _answer_of(client.get(url))
        except Exception as e:
            if proxy_failed(e):
                raise
            last = e
            log.info("正在重新获取智能合约ABI")
            continue
        log.info("abi =: " + str(result))
        if "function" in str(result):
            return result
        if answer.get("status") == "0" and any(m in str(result).lower() for m in _NO_ABI):
            raise NoVerifiedABI(str(result))
        last = result
    raise ExplorerGaveUp("获取智能合约ABI失败%d次，已放弃：%s" % (tries + 1, last))
