"""Withdrawals from the OKX and Binance exchanges."""
import base64
import datetime
import hmac
import json
from hashlib import sha256

from .amounts import dealAmount, dealdelay
from .context import endpoint, log, report
from .net import http, request_params


def _okx_timestamp():
    t = datetime.datetime.now(datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def _okx_headers(APIkey, passphrase, secretkey, method, path, body=""):
    ts = _okx_timestamp()
    mac = hmac.new(secretkey.encode("utf-8"), (ts + method + path + body).encode("utf-8"), sha256)
    return {
        "Accept": "application/json",
        "Content-Type": "application/json",
        "OK-ACCESS-KEY": APIkey,
        "OK-ACCESS-SIGN": base64.b64encode(mac.digest()).decode(),
        "OK-ACCESS-TIMESTAMP": ts,
        "OK-ACCESS-PASSPHRASE": passphrase,
    }


def okx_network_name(ccy, chain):
    """The network part of an OKX chain id: "USDT-Arbitrum One" -> "Arbitrum One"."""
    prefix = ccy + "-"
    return chain[len(prefix):] if chain.upper().startswith(prefix.upper()) else chain


def choose_okx_network(items, token_name, chain_name):
    """The one network whose name (or whole chain id) equals chain_name, case
    ignored.  Returns (item, None) or (None, the line that names the candidates)."""
    wanted = chain_name.strip().lower()
    names = [okx_network_name(token_name, item["chain"]) for item in items]
    hits = [item for item, name in zip(items, names)
            if wanted in (name.lower(), item["chain"].lower())]
    if len(hits) == 1:
        return hits[0], None
    if hits:
        return None, "OKX提币网络不唯一：" + chain_name + "，候选网络：" + "、".join(
            okx_network_name(token_name, h["chain"]) for h in hits)
    return None, "未找到OKX提币网络：" + chain_name + "，可选网络：" + ("、".join(names) if names else "无")


REFUSED = "交易所拒绝提币"


def _refused(reason=REFUSED):
    report().fail(reason)
    return 0


def okxApiwithdraw(APIkey, passphrase, secreatkey, token_name, amount, toAddr, chain_name, delay):
    dealdelay(delay)
    client = http()
    host = endpoint("okx")
    path = "/api/v5/asset/currencies?ccy=" + token_name
    answer = client.get(host + path, headers=_okx_headers(APIkey, passphrase, secreatkey, "GET", path)).json()
    items = [item for item in answer["data"] if isinstance(item, dict) and "chain" in item]
    if not items:
        return _refused()
    chosen, problem = choose_okx_network(items, token_name, chain_name)
    if chosen is None:
        log.info(problem)
        return _refused(report().last_line)
    flag, amt = dealAmount(amount)
    if flag == 1:
        return _refused()
    path = "/api/v5/asset/withdrawal"
    body = json.dumps({
        "amt": str(amt),
        "fee": chosen["minFee"],
        "dest": "4",
        "ccy": token_name,
        "chain": chosen["chain"],
        "toAddr": toAddr,
    })
    result = client.post(host + path, data=body,
                         headers=_okx_headers(APIkey, passphrase, secreatkey, "POST", path, body)).json()
    log.info(str(result))
    if result.get("code") != "0":
        return _refused(report().last_line)
    data = result.get("data")
    first = data[0] if isinstance(data, list) and data and isinstance(data[0], dict) else {}
    report().withdrawal("okx", first.get("wdId", ""))
    report().succeed()
    return 1


def bnApiwithdraw(api_key, api_secret, coin, toAddr, amount, chain_name, delay):
    dealdelay(delay)
    flag, amt = dealAmount(amount)
    if flag == 1:
        return _refused()
    try:
        from binance.client import Client
        from binance.exceptions import BinanceAPIException
    except ImportError as e:
        raise RuntimeError("missing Python package python-binance (pip install -r requirements.txt): %s" % e)
    client = Client(api_key, api_secret, ping=False, requests_params=request_params())
    base = endpoint("binance")
    client.API_URL = base + "/api"
    client.MARGIN_API_URL = base + "/sapi"
    try:
        result = client.withdraw(coin=coin, address=toAddr, amount=amt, network=chain_name)
    except BinanceAPIException as e:
        log.info(str(e))
        return _refused(report().last_line)
    log.info("BN提币Success," + str(result))
    report().withdrawal("binance", result.get("id", "") if isinstance(result, dict) else "")
    report().succeed()
    return 1
