"""QOR launcher: opens an Adspower browser profile through the browser's local
API and attaches a Selenium Chrome driver to it.

Command line:  python open.py <profile serial number> <cache: 0 or 1>
"""
import sys

import requests
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

# The Adspower browser's local API.
ADS_HOST = "http://127.0.0.1:50325"
ATTEMPTS = 5


def _url(path, params):
    # The serial number is encoded as a query value, never spliced in raw.
    return requests.Request("GET", ADS_HOST + path, params=params).prepare().url


def adspower(ads_serial_number, cache):
    serial = str(ads_serial_number)
    start = {"serial_number": serial, "open_tabs": 1, "launch_args": '["--disable-popup-blocking"]'}
    if str(cache) == "0":
        start["clear_cache_after_closing"] = 1
    open_url = _url("/api/v1/browser/start", start)
    close_url = _url("/api/v1/browser/stop", {"serial_number": serial})
    for _ in range(ATTEMPTS):
        try:
            resp = requests.get(open_url).json()
            print(resp)
            if resp["code"] != 0:
                print("报错：" + str(resp["msg"]))
                print("报错：please check ads_serial_number")
                continue
            chrome_driver = resp["data"]["webdriver"]
            options = Options()
            options.add_experimental_option("debuggerAddress", resp["data"]["ws"]["selenium"])
            driver = webdriver.Chrome(service=Service(executable_path=chrome_driver), options=options)
            return driver, close_url
        except Exception:
            print("打开" + serial + "号浏览器失败，正在重试")
    print("报错：打开" + serial + "号浏览器失败")
    return "err", "err"


if __name__ == "__main__":
    adspower(sys.argv[1], sys.argv[2])
