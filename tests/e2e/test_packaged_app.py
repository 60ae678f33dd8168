"""The program as it ships, driven through the desktop's accessibility interface (AT-SPI).

    /usr/bin/python3 tests/e2e/test_packaged_app.py --qor ROOT/usr/bin/qor --venv-python .venv/bin/python

Expects to run inside an X server and a D-Bus session with a Secret Service (tests/e2e/run.sh sets these
up). Starts the local test chain (tests/worker/chainctl.py), then the program with a throw-away home, and
drives it by accessible names only: wallets imported through the import button and the file dialog, the
chains' RPC addresses set on the Setting page, balances queried, an "ETH与WETH互换" batch created, started
and checked on the chain, the batch's report with its counts and fees received by a fake Telegram Bot
API, a delayed batch stopped before it sent anything, a transfer and an exchange
withdrawal set through the pickers' row and 全选 actions and checked on the chain and the exchange fake,
and every page and dialog walked for controls without a name. Prints one line per scenario and a closing summary line.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request
from pathlib import Path

import pyatspi

sys.path.insert(0, str(Path(__file__).resolve().parent))
import atspi_driver as ui  # noqa: E402
import xwd_png  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
WALLETS = 5
WETH_SCALE = 10 ** 18


class Chain:
    """tests/worker/chainctl.py: anvil with the test contracts and the fake services."""

    def __init__(self, python):
        self.proc = subprocess.Popen([python, str(REPO / "tests/worker/chainctl.py")], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, cwd=str(REPO))
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("chainctl.py did not start: " + self.proc.stderr.read()[-2000:])
        self.info = json.loads(line)
        self.url = self.info["rpc"]

    def call(self, method, *params):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": list(params)}).encode()
        req = urllib.request.Request(self.url, body, {"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as r:
            out = json.loads(r.read())
        if "error" in out:
            raise RuntimeError(out["error"])
        return out["result"]

    def weth_balance(self, address):
        data = "0x70a08231" + address[2:].lower().rjust(64, "0")
        return int(self.call("eth_call", {"to": self.info["contracts"]["WETH"], "data": data}, "latest"), 16)

    def nonce(self, address):
        return int(self.call("eth_getTransactionCount", address, "latest"), 16)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Program:
    def __init__(self, qor, home, python, chain):
        self.home = home
        self.qor = qor
        self.deb = ""
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_CACHE_HOME=home + "/.cache", QOR_PYTHON=python, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb", QT_QPA_PLATFORMTHEME="", LANG="C.UTF-8")
        env.pop("QT_QPA_PLATFORMTHEME", None)
        # Outside services point at the local fakes: the chain status at the local chain, the rest as the
        # worker tests set them.
        conf = Path(home, ".config/QOR")
        conf.mkdir(parents=True, exist_ok=True)
        anvil = sorted(Path(__file__).resolve().parents[1].glob("worker/node_modules/@foundry-rs/anvil-*/bin/anvil"))
        lines = ["[General]", "anvilPath=" + (str(anvil[0]) if anvil else ""), "[endpoints]", "status=" + chain.url]
        for key, url in chain.info["endpoints"].items():
            lines.append("%s=%s" % (key.replace("/", "\\"), url))
        (conf / "QOR.conf").write_text("\n".join(lines) + "\n")
        Path(home, "Documents").mkdir(parents=True, exist_ok=True)
        self.env = env
        self.log = open(Path(home, "qor.log"), "w")
        self.proc = subprocess.Popen([qor], env=env, stdout=self.log, stderr=subprocess.STDOUT, cwd=home)

    def attach(self):
        # A fresh virtual X server now and then refuses the first client: start the program again then.
        for _ in range(3):
            deadline = time.time() + 10
            while time.time() < deadline and self.proc.poll() is None:
                time.sleep(0.2)
            if self.proc.poll() is None or "could not connect to display" not in self.output():
                break
            time.sleep(2)
            self.proc = subprocess.Popen([self.qor], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                         cwd=self.home)
        self.app = ui.app_named("QOR", timeout=120)
        self.window = ui.wait_for("the main window", lambda: next(
            (w for w in ui.children(self.app) if ui.showing(w)), None), 60)

    def output(self):
        self.log.flush()
        return Path(self.home, "qor.log").read_text(errors="replace")[-4000:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()

    # -- helpers by accessible name
    def button(self, name, root=None, **kw):
        return ui.find(root or self.app, pyatspi.ROLE_PUSH_BUTTON, name, **kw)

    def press(self, name, role=pyatspi.ROLE_PUSH_BUTTON, root=None, **kw):
        ui.press(ui.find(root or self.app, role, name, **kw))

    def field(self, name, root=None):
        def f():
            for role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT):
                for acc in ui.find_all(root or self.app, role):
                    if acc.name == name and ui.showing(acc):
                        return acc
            return None
        return ui.wait_for("text field %r" % name, f)

    def section(self, name):
        # The side bar's entries are check-able buttons.
        acc = ui.wait_for("side-bar entry %r" % name, lambda: next(
            (a for a in ui.walk(self.app) if a.name == name and a.getRole() in
             (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON)), None))
        ui.press(acc)
        ui.wait_for("the %s page" % name, lambda: ui.checked(acc)
                    or not acc.getState().contains(pyatspi.STATE_CHECKABLE), 10)

    def rows(self, list_name):
        lst = ui.find(self.app, None, list_name)
        names = []
        for acc in ui.walk(lst):
            try:
                if acc is not lst and acc.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL) and acc.name:
                    names.append(acc.name)
            except Exception:
                continue
        return names


class FakeTelegram:
    """The Telegram Bot API on 127.0.0.1: answers every sendMessage with ok and keeps what it got."""

    def __init__(self):
        self.messages = []  # (path, body)
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                fake.messages.append((self.path, json.loads(body or b"{}")))
                answer = b'{"ok":true,"result":{}}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


TELEGRAM = None  # the fake the program's "telegram" endpoint points at (set up in main)
BOT_TOKEN = "7012345678:AAH-e2e_token_value"


def write_csv(path, accounts):
    rows = ["serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd"]
    for i, a in enumerate(accounts, 1):
        rows.append("%d,acct%05d,%s,%s,,,,,%s" % (i, i, a["address"], a["privateKey"], a["address"]))
    Path(path).write_text("\n".join(rows) + "\n")


# ---- scenarios ---------------------------------------------------------------------------------

def scenario_import_settings_balances(p, chain, work):
    csv = os.path.join(work, "wallets.csv")
    write_csv(csv, chain.info["accounts"][:WALLETS])
    p.section("Wallet")
    p.press("导入钱包")
    dialog = ui.wait_for("the file dialog", lambda: next(
        (w for w in ui.children(p.app) if w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER)
         and ui.showing(w)), None), 30)
    name_field = ui.wait_for("the file name field", lambda: next(
        (a for a in ui.walk(dialog) if a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)
         and "name" in (a.name or "").lower() and ui.showing(a)), None))
    ui.set_text(name_field, csv)
    open_button = ui.wait_for("the dialog's Open button", lambda: next(
        (a for a in ui.walk(dialog) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON
         and (a.name or "").replace("&", "") in ("Open", "打开") and ui.showing(a)), None))
    ui.press(open_button)
    rows = ui.wait_for("%d wallet rows" % WALLETS, lambda: (lambda r: r if len(r) >= WALLETS else None)(
        [n for n in p.rows("钱包列表") if "acct" in n]), 60)
    assert any("acct00001" in r for r in rows), rows

    p.section("Setting")
    for chain_name in ("ETH", "zkSync"):
        chooser = ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, contains="RPC ")
        if chooser.name != "RPC " + chain_name:
            ui.press(chooser)
            item = ui.find(p.app, pyatspi.ROLE_MENU_ITEM, chain_name)
            ui.press(item)
            ui.wait_for("chooser on %s" % chain_name,
                        lambda: ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, "RPC " + chain_name, timeout=1))
        ui.set_text(p.field("RPC"), chain.url)
        # The press lands after the button's short animation: the toast seen must be this save's, or
        # the next chain switch can come before the save and the address goes to that chain instead.
        ui.wait_for("the last save's toast to go", lambda: not any(
            a.name == "保存成功" and ui.showing(a) for a in ui.find_all(p.app, pyatspi.ROLE_LABEL)), 15)
        p.press("保存")
        ui.find(p.app, pyatspi.ROLE_LABEL, "保存成功")
    # what was saved is there after switching chains
    ui.press(ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, "RPC zkSync"))
    ui.press(ui.find(p.app, pyatspi.ROLE_MENU_ITEM, "ETH"))
    ui.wait_for("ETH's address in the RPC field", lambda: ui.text_of(p.field("RPC")) == chain.url)

    p.section("Wallet")
    box = ui.find(p.app, pyatspi.ROLE_CHECK_BOX, "全选")  # balances are queried for the ticked wallets
    if not ui.checked(box):
        ui.press(box)
    ui.wait_for("all wallets ticked", lambda: ui.checked(box), 10)
    p.press("查询余额")
    p.press("查询")
    # the anvil accounts hold about 10000 ETH each, shown as "1.00 万"
    ui.wait_for("balances in the wallet rows", lambda: all(
        "1.00 万" in r for r in [n for n in p.rows("钱包列表") if "acct" in n][:WALLETS]), 90,
        show=lambda: p.rows("钱包列表"))

    # each row's icons are buttons named with the row's wallet; the transfer icon opens the transfer dialog
    for label in ("勾选", "转账", "删除"):
        ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, label + " acct00001")
    p.press("转账 acct00001")

    def transfer_buttons():
        return [b for b in ui.find_all(p.app, pyatspi.ROLE_PUSH_BUTTON, "转账") if b.name == "转账" and ui.showing(b)]
    ui.wait_for("the transfer dialog", transfer_buttons, 30)
    p.press("关闭", last=True)
    ui.wait_for("the transfer dialog to close", lambda: not transfer_buttons(), 30)
    # the delete icon asks first, as a click does; "取消" keeps the wallet
    p.press("删除 acct00002")
    ui.find(p.app, pyatspi.ROLE_LABEL, "确定删除 1 个钱包（acct00002）吗？删除后无法恢复。")
    p.press("取消")
    ui.wait_for("the question to close", lambda: not any(
        ui.showing(b) for b in ui.find_all(p.app, pyatspi.ROLE_PUSH_BUTTON) if b.name == "取消"), 30)
    assert any("acct00002" in r for r in p.rows("钱包列表")), p.rows("钱包列表")
    ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, "删除 acct00002")
    return "%d wallets imported, 2 RPC addresses saved, balances shown, a row's transfer and delete pressed" % WALLETS


def create_batch(p, wallets, amount, delay):
    p.section("Task")
    p.press("Create")
    p.button("Save")  # the dialog is up
    p.press("zksync交互", last=True)  # the dialog's, over the page's filter bar
    p.press("ETH与WETH互换")
    picker = p.field("钱包地址")

    def focused():  # the closing pop-up hands the focus back a moment later: insist
        ui.focus(picker)
        time.sleep(0.3)
        return picker.getState().contains(pyatspi.STATE_FOCUSED)
    ui.wait_for("the wallet field to take the focus", focused, 20)
    ui.set_text(picker, wallets)
    ui.focus(p.field("Amount"))  # leaving the picker's field applies the range

    p.press("币对")
    p.press("ETH换WETH")
    ui.set_text(p.field("Amount"), amount)
    ui.set_text(p.field("TaskDelay"), delay)
    # A fixed cap well above the local chain's price keeps the scenario apart from how that price moves.
    ui.set_text(p.field("TaskGas"), "100")
    p.press("Save")
    # the dialog closes once the rows are made; a refused save shows why in a toast
    toasts = []

    def closed():
        toasts.extend(a.name for a in ui.find_all(p.app, pyatspi.ROLE_LABEL) if a.name and ui.showing(a)
                      and a.name not in toasts and a.name not in ("钱包地址", "币对", "Amount", "TaskDelay", "TaskGas"))
        return not any(ui.showing(b) for b in ui.find_all(p.app, pyatspi.ROLE_PUSH_BUTTON) if b.name == "Save")
    ui.wait_for("the new-task dialog to close", closed, 30, step=0.2, show=lambda: toasts[-12:])


def select_all_rows(p):
    box = ui.find(p.app, pyatspi.ROLE_CHECK_BOX, "全选")
    if ui.checked(box):
        ui.press(box)  # off: empties the selection
        ui.wait_for("select-all off", lambda: not ui.checked(box), 10)
    ui.press(box)
    ui.wait_for("select-all on", lambda: ui.checked(box), 10)


def screen_texts(p):
    """What the window shows now (for failure messages): rows and labels."""
    out = []
    for acc in ui.walk(p.app):
        try:
            if ui.showing(acc) and acc.name and acc.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_LIST_ITEM,
                                                                  pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TEXT):
                out.append(acc.name)
        except Exception:
            continue
    return out


def task_rows(p):
    return [n for n in p.rows("任务列表") if "acct" in n]


def scenario_weth_batch(p, chain, work):
    accounts = chain.info["accounts"]
    before = [chain.weth_balance(a["address"]) for a in accounts[:4]]
    create_batch(p, "1-3", "0.5", "0")
    ui.wait_for("three idle rows", lambda: len(task_rows(p)) == 3, 30, show=lambda: screen_texts(p))
    # each task row's icons are buttons named with the row's wallet; Edit opens the task dialog
    for label in ("勾选", "Start", "Edit", "Delete"):
        ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, label + " acct00001")
    p.press("Edit acct00001")

    def save_shown():
        return [b for b in ui.find_all(p.app, pyatspi.ROLE_PUSH_BUTTON) if b.name == "Save" and ui.showing(b)]
    ui.wait_for("the edit dialog", save_shown, 30)
    p.press("关闭", last=True)
    ui.wait_for("the edit dialog to close", lambda: not save_shown(), 30)
    select_all_rows(p)
    p.press("Start")
    ui.wait_for("three successful rows", lambda: sum("Execution Successful" in r for r in task_rows(p)) == 3,
                240, step=1)
    for i in range(3):
        got = chain.weth_balance(accounts[i]["address"]) - before[i]
        assert got == WETH_SCALE // 2, "wallet %d got %d WETH wei" % (i + 1, got)
    assert chain.weth_balance(accounts[3]["address"]) == before[3], "wallet 4 was not in the batch"
    # clear the list for the next scenario: the rows are still selected
    p.press("Delete")
    # the question names how many rows go; "删除" answers it
    ui.find(p.app, pyatspi.ROLE_LABEL, "确定删除选中的 3 个任务吗？")
    p.press("删除")
    ui.wait_for("an empty task list", lambda: not task_rows(p), 30)
    return "3 rows succeeded, 0.5 WETH each on the chain"


def scenario_dry_run(p, chain, work):
    accounts = chain.info["accounts"]
    nonces = [chain.nonce(a["address"]) for a in accounts[:3]]
    weth = [chain.weth_balance(a["address"]) for a in accounts[:3]]
    create_batch(p, "1-2", "0.5", "0")
    ui.wait_for("two idle rows", lambda: len(task_rows(p)) == 2, 30, show=lambda: screen_texts(p))
    select_all_rows(p)
    p.press("演练")

    def cells():
        return [a.name for a in ui.find_all(p.app, pyatspi.ROLE_TABLE_CELL) if a.name]
    ui.wait_for("two would-succeed dry-run rows", lambda: cells().count("演练·可成功") == 2, 120, step=1,
                show=lambda: cells()[-20:])
    shots = os.environ.get("QOR_SCREENSHOT_DIR")
    if shots:
        os.makedirs(shots, exist_ok=True)
        subprocess.run(["convert", "x:root", os.path.join(shots, "e2e_dry_run.png")], check=False)
    assert [chain.nonce(a["address"]) for a in accounts[:3]] == nonces, "a dry run sent to the chain"
    assert [chain.weth_balance(a["address"]) for a in accounts[:3]] == weth, "a dry run moved WETH"
    p.press("关闭", last=True)
    ui.wait_for("the dry run's dialog to close", lambda: not cells(), 30)
    p.press("Delete")
    p.press("删除")
    ui.wait_for("an empty task list", lambda: not task_rows(p), 30)
    return "2 rows rehearsed on a local fork (演练·可成功), nonces and WETH on the chain unchanged"


def job_processes(p):
    """The program's worker jobs that are alive now: its descendants apart from the warm worker host
    (a direct child running host.py; the jobs it forks are its children) and the host's children that
    wait for their next job (named "qor-idle")."""
    parents, alive = {}, set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        parents.setdefault(int(fields[1]), []).append(int(entry))
        if fields[0] != "Z":
            alive.add(int(entry))

    def is_host(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return b"host.py" in f.read()
        except OSError:
            return False

    def is_waiting(pid):
        try:
            with open("/proc/%d/comm" % pid, "rb") as f:
                return f.read().strip() == b"qor-idle"
        except OSError:
            return False

    jobs, todo = [], [(pid, True) for pid in parents.get(p.proc.pid, [])]
    while todo:
        pid, direct = todo.pop()
        todo.extend((child, False) for child in parents.get(pid, []))
        if pid in alive and not (direct and is_host(pid)) and not is_waiting(pid):
            jobs.append(pid)
    return sorted(jobs)


def scenario_stop(p, chain, work):
    accounts = chain.info["accounts"][3:5]
    nonces = [chain.nonce(a["address"]) for a in accounts]
    weth = [chain.weth_balance(a["address"]) for a in accounts]
    create_batch(p, "4-5", "0.1", "20")
    ui.wait_for("two idle rows", lambda: len(task_rows(p)) == 2, 30)
    select_all_rows(p)
    p.press("Start")
    ui.wait_for("two rows in progress", lambda: sum("In progress" in r for r in task_rows(p)) == 2, 60)
    ui.wait_for("two job processes in their delay", lambda: len(job_processes(p)) == 2, 30,
                show=lambda: job_processes(p))
    p.press("Stop")
    ui.wait_for("no row in progress", lambda: not any("In progress" in r for r in task_rows(p)), 60)
    # A job whose process has ended sends nothing any more: once both are gone, the chain is final.
    ui.wait_for("the stopped jobs' processes to end", lambda: not job_processes(p), 30, show=lambda: job_processes(p))
    rows = task_rows(p)
    assert not any("Execution Successful" in r for r in rows), rows
    for a, n, w in zip(accounts, nonces, weth):
        assert chain.nonce(a["address"]) == n, "a stopped job sent a transaction from " + a["address"]
        assert chain.weth_balance(a["address"]) == w
    return "2 delayed rows stopped, nothing sent"


def eth_balance(chain, address):
    return int(chain.call("eth_getBalance", address, "latest"), 16)


def ether_text(wei):
    """wei in ether, exactly, without trailing zeros (how the program writes amounts)."""
    whole, frac = divmod(wei, 10 ** 18)
    frac = str(frac).rjust(18, "0").rstrip("0")
    return "%d.%s" % (whole, frac) if frac else str(whole)


def scenario_batch_report(p, chain, work):
    accounts = chain.info["accounts"][3:5]
    before = [eth_balance(chain, a["address"]) for a in accounts]
    p.section("Setting")
    ui.set_text(p.field("Telegram Bot Token"), BOT_TOKEN)
    ui.set_text(p.field("Telegram Chat ID"), "-100123")
    ui.wait_for("the last save's toast to go", lambda: not any(
        a.name == "保存成功" and ui.showing(a) for a in ui.find_all(p.app, pyatspi.ROLE_LABEL)), 15)
    p.press("保存报告设置")
    ui.find(p.app, pyatspi.ROLE_LABEL, "保存成功")
    create_batch(p, "4-5", "0.25", "0")
    ui.wait_for("two idle rows", lambda: len(task_rows(p)) == 2, 30, show=lambda: screen_texts(p))
    select_all_rows(p)
    p.press("Start")
    ui.wait_for("two successful rows", lambda: sum("Execution Successful" in r for r in task_rows(p)) == 2,
                240, step=1)
    ui.wait_for("the batch's report", lambda: TELEGRAM.messages, 30)
    time.sleep(1)  # one report per batch: nothing more comes
    assert len(TELEGRAM.messages) == 1, TELEGRAM.messages
    path, body = TELEGRAM.messages[0]
    assert path == "/bot%s/sendMessage" % BOT_TOKEN and body["chat_id"] == "-100123", (path, body)
    text = body["text"]
    # what the two wallets paid besides their 0.25 ETH deposits, to the wei
    fees = sum(b - eth_balance(chain, a["address"]) for a, b in zip(accounts, before)) - 2 * 25 * 10 ** 16
    assert fees > 0
    for want in ("QOR 批次完成：任务列表：zksync交互", "成功 2 · 失败 0 · 未确认 0（共 2）",
                 "手续费合计：%s（链 %d）" % (ether_text(fees), chain.info["chainId"])):
        assert want in text, (want, text)
    assert not any(a["privateKey"][2:].lower() in text.lower() for a in chain.info["accounts"])
    p.press("Delete")
    ui.find(p.app, pyatspi.ROLE_LABEL, "确定删除选中的 2 个任务吗？")
    p.press("删除")
    ui.wait_for("an empty task list", lambda: not task_rows(p), 30)
    TELEGRAM.messages.clear()
    return "one report with the counts and the fees paid (%s ETH), to the wei" % ether_text(fees)


def picker_arrow(p, field, index):
    """The arrow that opens a wallet picker's list: the field's own, or the index-th in the open dialog."""
    try:
        return ui.find(field, pyatspi.ROLE_PUSH_BUTTON, "选择钱包", timeout=2)
    except ui.NotFound:
        arrows = [a for a in ui.find_all(p.app, pyatspi.ROLE_PUSH_BUTTON) if a.name == "选择钱包" and ui.showing(a)]
        return arrows[index]


def pick_wallets(p, field, index, accounts=(), everything=False):
    """Sets a wallet picker through its actions alone: its arrow opens the list, each named row is
    toggled (or 全选 pressed), the arrow closes the list again."""
    arrow = picker_arrow(p, field, index)
    ui.press(arrow)
    lst = ui.find(p.app, pyatspi.ROLE_LIST, "钱包地址", last=True)

    def row(account):
        return next((r for r in ui.children(lst) if r.getRole() == pyatspi.ROLE_LIST_ITEM
                     and (r.name or "").split()[-1:] == [account]), None)
    if everything:
        ui.press(ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, "全选", last=True))
    for account in accounts:
        item = ui.wait_for("the row of %s" % account, lambda: row(account), 10,
                           show=lambda: [r.name for r in ui.children(lst)])
        assert not ui.checked(item), item.name
        ui.press(item)
        ui.wait_for("%s ticked" % account, lambda: ui.checked(row(account)), 10)
    ui.press(arrow)
    ui.wait_for("the wallet list to close", lambda: not any(
        ui.showing(a) for a in ui.find_all(p.app, pyatspi.ROLE_LIST) if a.name == "钱包地址"), 10)


def banner(p, lead):
    return next((a.name for a in ui.find_all(p.app, pyatspi.ROLE_LABEL) if (a.name or "").startswith(lead)
                 and ui.showing(a)), None)


def scenario_transfer_by_actions(p, chain, work):
    accounts = chain.info["accounts"]
    senders, receiver = accounts[0:2], accounts[4]
    before = eth_balance(chain, receiver["address"])
    nonces = [chain.nonce(a["address"]) for a in senders]
    p.section("Wallet")
    p.press("批量转账")
    p.press("多对一转账", role=pyatspi.ROLE_PAGE_TAB)
    send = p.field("Send")
    pick_wallets(p, send, 0, ["acct00001", "acct00002"])
    to = p.field("To")
    pick_wallets(p, to, 1, ["acct00005"])  # a one-wallet picker, set by its row alone
    assert ui.text_of(send) == "acct00001、acct00002", ui.text_of(send)
    assert ui.text_of(to) == "acct00005", ui.text_of(to)
    ui.set_text(p.field("转账数量"), "0.01")
    ui.set_text(p.field("转账延迟"), "0")
    p.press("转账", last=True)
    ui.wait_for("the transfer dialog to close", lambda: not any(
        a.getRole() == pyatspi.ROLE_DIALOG and ui.showing(a) for a in ui.walk(p.app)), 30)
    ui.wait_for("the transfer to be received", lambda: eth_balance(chain, receiver["address"]) - before == 2 * 10 ** 16,
                120, step=1, show=lambda: (eth_balance(chain, receiver["address"]) - before, banner(p, "当前转账")))
    ui.wait_for("the transfer banner", lambda: (banner(p, "当前转账") or "").startswith("当前转账成功2 个，交易异常 0 个"),
                60, show=lambda: banner(p, "当前转账"))
    for a, n in zip(senders, nonces):
        assert chain.nonce(a["address"]) == n + 1, "one transaction from " + a["address"]
    return "2 wallets sent 0.01 ETH each to acct00005, pickers set by their rows' actions"


def scenario_withdrawal_by_actions(p, chain, work):
    bn = chain.info["binance"]
    p.section("Setting")
    ui.set_text(p.field("BN API"), "%s;%s" % (bn["key"], bn["secret"]))
    p.press("保存")
    ui.find(p.app, pyatspi.ROLE_LABEL, "保存成功")
    p.section("Wallet")
    p.press("BN API提币")
    ui.set_text(p.field("输入代币名称"), "ETH")
    ui.set_text(p.field("输入提币链名称"), "ETH")
    ui.set_text(p.field("输入提币数量"), "0.1")
    wallets = p.field("Enter number of accounts")
    pick_wallets(p, wallets, 0, everything=True)
    assert ui.text_of(wallets).count("acct") == WALLETS, ui.text_of(wallets)
    ui.set_text(p.field("输入延迟数值"), "0")
    p.press("提币")
    ui.wait_for("the withdrawal dialog to close", lambda: not any(
        a.getRole() == pyatspi.ROLE_DIALOG and ui.showing(a) for a in ui.walk(p.app)), 30)
    # the fake exchange accepts only requests signed with the saved key
    ui.wait_for("the withdrawal banner", lambda: (banner(p, "BN 提币账户") or "").startswith(
        "BN 提币账户成功%d 个，失败钱包数 0 个" % WALLETS), 120, step=1, show=lambda: banner(p, "BN 提币账户"))
    return "%d wallets withdrawn from the exchange fake, picker set by 全选's action" % WALLETS


def scenario_modal_dialog_holds_assistive_tools(p, chain, work):
    """While the transfer dialog is open, a tool reaches the window behind it: its search field, a side-bar
    entry and the focus must not move; the dialog's own tabs switch; once it is closed the window acts."""
    p.section("Wallet")
    search = p.field("搜索钱包")

    def wallets():
        return [n for n in p.rows("钱包列表") if "acct" in n]
    rows_before = wallets()
    assert len(rows_before) > 1, rows_before
    p.press("批量转账")
    dialog = open_dialog(p)
    ui.set_text(search, "acct00002")
    ui.focus(search)
    task = next(a for a in ui.walk(p.app) if a.name == "Task" and a.getRole() in
                (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON))
    ui.press(task)
    tab = ui.find(dialog, pyatspi.ROLE_PAGE_TAB, "一对多转账")
    ui.press(tab)
    ui.wait_for("the dialog's tab to switch", lambda: tab.getState().contains(pyatspi.STATE_SELECTED), 10)
    time.sleep(0.5)
    assert ui.text_of(search) == "", "text reached a field behind the dialog: %r" % ui.text_of(search)
    assert not search.getState().contains(pyatspi.STATE_FOCUSED), "the focus moved behind the dialog"
    assert not ui.checked(task), "a side-bar entry was pressed behind the dialog"
    assert wallets() == rows_before
    close_dialog(p)
    ui.set_text(search, "acct00002")
    ui.wait_for("the search to filter the wallets", lambda: wallets() and all(
        "acct00002" in r for r in wallets()), 10, show=wallets)
    ui.set_text(search, "")
    ui.wait_for("every wallet to show again", lambda: wallets() == rows_before, 10, show=wallets)
    return "text, focus, a side-bar entry behind the transfer dialog did nothing; its own tab switched; " \
           "the search filtered after it closed"


def scenario_window_frame(p, chain, work):
    # what a screen reader or a window list reads first: the application's window, a frame named "QOR"
    windows = ui.children(p.app)
    assert windows, "the application lists no window"
    first = windows[0]
    assert (first.getRole(), first.name) == (pyatspi.ROLE_FRAME, "QOR"), (ui.role_name(first), first.name)
    assert ui.showing(first)
    return "the application's window is a frame named QOR"


def open_dialog(p):
    """The dialog open now: a window of its own or a modal panel over the page."""
    return ui.wait_for("an open dialog", lambda: next(
        (a for a in ui.walk(p.app) if a.getRole() == pyatspi.ROLE_DIALOG and ui.showing(a)), None), 15)


def close_dialog(p):
    """Closes the open dialog (when it has a close button) and waits until no dialog shows."""
    try:
        p.press("关闭", timeout=5, last=True)
    except ui.NotFound:
        pass
    ui.wait_for("the dialog to close", lambda: not any(
        a.getRole() == pyatspi.ROLE_DIALOG and ui.showing(a) for a in ui.walk(p.app)), 15)


def scenario_accessibility_walk(p, chain, work):
    problems = []
    checked = 0
    controls = []

    def walk(where):
        nonlocal checked
        if "dialog" in where:
            open_dialog(p)
        seen = []
        found = ui.accessibility_problems(p.app, seen)
        assert seen, "no control found on the " + where
        controls.extend(seen)
        checked += 1
        problems.extend("%s: %s" % (where, x) for x in found)

    for section in ("Task", "Wallet", "Setting"):
        p.section(section)
        walk(section + " page")
    # the new-task dialog with one form
    p.section("Task")
    p.press("Create")
    p.button("Save")
    p.press("zksync交互", last=True)
    p.press("ETH与WETH互换")
    ui.find(p.app, None, "Amount")
    walk("new-task dialog")
    p.press("币对", last=True)
    ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, "ETH换WETH")
    walk("pair choice pop-up")
    p.press("ETH换WETH")
    p.press("关闭", last=True)
    # the wallet page's dialogs
    p.section("Wallet")
    p.press("查询余额")
    ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, "查询")
    walk("balance dialog")
    close_dialog(p)  # the window takes input again only once the dialog is gone
    p.press("批量转账")
    walk("transfer dialog")
    close_dialog(p)
    p.press("OKX API 提币")
    walk("withdrawal dialog")
    close_dialog(p)
    assert not problems, "\n".join(sorted(set(problems)))
    return "%d pages and dialogs walked, %d controls named" % (checked, len(controls))


def scenario_picker_rows_held_by_a_tool(p, chain, work):
    """An assistive tool keeps the rows of a wallet picker's list while the list changes under it: rows
    ticked, 全选, the list opened again (the old one goes), the dialog closed. The program stays up, and a
    held row of a list that is gone is never shown again."""
    def picker_list():
        lst = ui.find(p.app, pyatspi.ROLE_LIST, "钱包地址", last=True, timeout=15)
        return lst, ui.wait_for("the picker's rows", lambda: (lambda r: r if len(r) >= WALLETS else None)(
            [r for r in ui.children(lst) if "acct" in (r.name or "")]), 15)

    def read(rows):
        for r in rows:
            try:
                r.name, r.getState(), ui.action_names(r), r.getIndexInParent(), r.parent
            except Exception:
                pass  # a row that is gone may answer nothing

    held = []
    for opener in ("withdrawal dialog", "new-task dialog"):
        if opener == "withdrawal dialog":
            p.section("Wallet")
            p.press("OKX API 提币")
            open_dialog(p)
        else:
            p.section("Task")
            p.press("Create")
            p.button("Save")
            p.press("zksync交互", last=True)
            p.press("ETH与WETH互换")
        for _ in range(3):
            p.press("选择钱包", last=True)  # opens the list again (the one before has gone)
            lst, rows = picker_list()
            held.extend(rows)
            for r in rows[:2]:
                try:
                    ui.press(r)
                except Exception:
                    pass
            select_all = [a for a in ui.walk(lst.parent) if a.name in ("全选", "取消全选") and ui.showing(a)]
            if select_all and ui.action_names(select_all[0]):
                try:
                    ui.press(select_all[0])
                except AssertionError:
                    pass  # shown without a press action: nothing to do with the list's life
            read(held)
            p.press("选择钱包", last=True)  # the arrow closes its open list: the list goes
            ui.wait_for("the list to go", lambda: not any(
                ui.showing(a) for a in ui.find_all(p.app, pyatspi.ROLE_LIST) if a.name == "钱包地址"), 15)
            read(held)
        p.press("关闭", last=True)  # with the rows still held
        time.sleep(0.5)
        read(held)
        assert p.proc.poll() is None, "the program ended: %s" % p.proc.returncode
    shown = []
    for r in held:
        try:
            if ui.showing(r) and r.name:
                shown.append(r.name)
        except Exception:
            continue
    assert not shown, "rows of closed pickers still shown: %s" % shown[:5]
    return "%d picker rows held through ticks, 全选, reopened lists and closed dialogs" % len(held)


def scenario_command_line(p, chain, work):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for arg, want in (("--version", "qor 1."), ("--help", "Usage: qor")):
        r = subprocess.run([p.qor, arg], env=env, capture_output=True, text=True, timeout=30)
        assert r.returncode == 0 and r.stdout.startswith(want), (arg, r.returncode, r.stdout, r.stderr)
    return "--version and --help answer without a display"


def database_locks(pid, path):
    """The record locks (SQLite's) the process holds on a file, as the kernel lists them."""
    inode = ":%d " % os.stat(path).st_ino
    with open("/proc/locks") as f:
        return [line for line in f if "POSIX" in line and " %d " % pid in line and inode in line]


def deleted_database_files(pid):
    """Files of the database the process still writes to although they are deleted."""
    out = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if "qor.db" in target and target.endswith("(deleted)"):
            out.append(target)
    return out


def scenario_database_keeps_its_lock(p, chain, work):
    import sqlite3
    db = os.path.join(p.home, "Documents", "qor.db")
    pid = p.proc.pid
    locks = database_locks(pid, db)
    assert locks, "the program holds no lock on qor.db"

    def still_held(when):
        assert database_locks(pid, db), "the lock on qor.db is gone " + when
        assert not deleted_database_files(pid), "%s: %s" % (when, deleted_database_files(pid))

    # the export dialog lists the documents folder, where qor.db, its -wal and -shm are; cancelled
    p.section("Wallet")
    p.press("历史记录")
    p.press("导出CSV")
    dialog = ui.wait_for("the export file dialog", lambda: next(
        (w for w in ui.children(p.app) if w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER)
         and ui.showing(w) and ui.find_all(w, pyatspi.ROLE_PUSH_BUTTON, "Cancel")), None), 30)
    time.sleep(3)  # the dialog has listed the folder with each file's type
    ui.press(ui.find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
    ui.wait_for("the file dialog to close", lambda: not ui.showing(dialog), 15)
    p.press("关闭", last=True)
    still_held("after the export dialog")

    # a second start with the same database ends at once and opens nothing of it
    wal = os.stat(db + "-wal")
    second = subprocess.run([p.qor], env=p.env, cwd=p.home, capture_output=True, text=True, timeout=60)
    assert second.returncode == 0, (second.returncode, second.stdout, second.stderr)
    assert "already running" in second.stdout + second.stderr, second.stdout + second.stderr
    assert os.stat(db + "-wal").st_ino == wal.st_ino, "the write-ahead log was replaced"
    still_held("after a second start")

    # an outside reader, which on closing checkpoints and deletes the log when it thinks itself the last
    outside = sqlite3.connect(db)
    outside.execute("SELECT count(*) FROM rpc").fetchone()
    outside.close()
    still_held("after an outside read")

    # a save, then kill -9: the save is in the files
    url = "http://127.0.0.1:9/kept-" + str(int(time.time()))
    p.section("Setting")
    chooser = ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, contains="RPC ")
    if chooser.name != "RPC Polygon":
        ui.press(chooser)
        ui.press(ui.find(p.app, pyatspi.ROLE_MENU_ITEM, "Polygon"))
        ui.wait_for("chooser on Polygon", lambda: ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, "RPC Polygon", timeout=1))
    ui.set_text(p.field("RPC"), url)
    p.press("保存")
    ui.wait_for("保存成功", lambda: any(a.name == "保存成功" for a in ui.find_all(p.app, pyatspi.ROLE_LABEL)), 15,
                step=0.1)
    still_held("after the save")
    p.proc.send_signal(signal.SIGKILL)
    p.proc.wait(30)
    stored = sqlite3.connect(db).execute("SELECT rpcUrl FROM rpc WHERE rpcName = 'Polygon'").fetchone()
    assert stored and stored[0] == url, "after kill -9 the file holds %r" % (stored,)

    # started again, the program shows the save
    start_again(p)
    p.section("Setting")
    chooser = ui.find(p.app, pyatspi.ROLE_PUSH_BUTTON, contains="RPC ")
    if chooser.name != "RPC Polygon":
        ui.press(chooser)
        ui.press(ui.find(p.app, pyatspi.ROLE_MENU_ITEM, "Polygon"))
    ui.wait_for("the saved address after the restart", lambda: ui.text_of(p.field("RPC")) == url, 30)
    assert database_locks(p.proc.pid, db), "the restarted program holds no lock on qor.db"
    return "lock held through the export dialog, a second start and an outside read; a save survived kill -9"


def start_again(p):
    """Starts the program again after it was killed, and waits for its window."""
    p.proc = subprocess.Popen([p.qor], env=p.env, stdout=p.log, stderr=subprocess.STDOUT, cwd=p.home)

    def restarted():  # the killed program may still be listed on the accessibility bus for a moment
        for app in ui.children(pyatspi.Registry.getDesktop(0)):
            try:
                if app.name == "QOR" and app.get_process_id() == p.proc.pid:
                    return app
            except Exception:
                continue
        return None
    p.app = ui.wait_for("the restarted program on the accessibility bus", restarted, 120)
    ui.wait_for("its window", lambda: any(ui.showing(w) for w in ui.children(p.app)), 60)


def set_most_jobs(p, n):
    p.section("Setting")
    ui.set_text(p.field("最大执行任务数"), str(n))
    ui.focus(p.field("RPC"))  # leaving the field stores it
    ui.wait_for("the limit stored", lambda: ui.text_of(p.field("最大执行任务数")) == str(n), 10)


def scenario_resume_after_kill_9(p, chain, work):
    # One job at a time: the first row succeeds, the second is in its delay when the program is killed,
    # the third never started. Started again, the Task page offers what is left and runs exactly that.
    accounts = chain.info["accounts"][:3]
    weth = [chain.weth_balance(a["address"]) for a in accounts]
    nonces = [chain.nonce(a["address"]) for a in accounts]
    set_most_jobs(p, 1)
    try:
        create_batch(p, "1-3", "0.1", "6")
        ui.wait_for("three idle rows", lambda: len(task_rows(p)) == 3, 30, show=lambda: screen_texts(p))
        select_all_rows(p)
        p.press("Start")

        seen = []

        def first_done_second_waiting():
            rows = task_rows(p)
            states = [r.split(" ", 3)[-1][:40] for r in rows]
            if not seen or seen[-1] != states:
                seen.append(states)
            return (len(rows) == 3 and "Execution Successful" in rows[0] and "In progress" in rows[1]
                    and "Execution Successful" not in rows[2] and "In progress" not in rows[2])
        ui.wait_for("the first row done and the second in its delay", first_done_second_waiting, 120, step=0.2,
                    show=lambda: seen)
        p.proc.send_signal(signal.SIGKILL)
        p.proc.wait(30)
        assert [chain.nonce(a["address"]) - n for a, n in zip(accounts, nonces)] == [1, 0, 0]

        start_again(p)
        p.section("Task")
        notice = ui.wait_for("the offer to run what is left", lambda: next(
            (b for b in ui.find_all(p.app, pyatspi.ROLE_PUSH_BUTTON) if b.name == "继续执行剩余任务" and ui.showing(b)),
            None), 60, show=lambda: screen_texts(p))
        offer = notice.description
        assert "还有 2 个未完成" in offer, offer
        ui.press(notice)
        def left_rows_done():
            rows = task_rows(p)
            return all(any(w in r and "Execution Successful" in r for r in rows) for w in ("acct00002", "acct00003"))
        ui.wait_for("the two rows that were left to succeed", left_rows_done, 240, step=1, show=lambda: task_rows(p))
        assert [chain.nonce(a["address"]) - n for a, n in zip(accounts, nonces)] == [1, 1, 1]
        assert [chain.weth_balance(a["address"]) - w for a, w in zip(accounts, weth)] == [WETH_SCALE // 10] * 3
        # clear the list
        select_all_rows(p)
        p.press("Delete")
        p.press("删除")
        ui.wait_for("an empty task list", lambda: not task_rows(p), 30)
    finally:
        set_most_jobs(p, 10)
    return "kill -9 after the first of three rows; started again, only the other two ran (one transaction each)"


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def scenario_package_contents(p, chain, work):
    # the unpacked package: the program under /usr, its menu entry, its icon as SVG and as PNG at each size
    root = Path(p.qor).resolve().parents[2]
    assert (root / "usr/bin/qor").is_file()
    entry = (root / "usr/share/applications/qor.desktop").read_text()
    for line in ("Type=Application", "Name=QOR", "Exec=qor", "Icon=qor"):
        assert line in entry.splitlines(), (line, entry)
    hicolor = root / "usr/share/icons/hicolor"
    assert (hicolor / "scalable/apps/qor.svg").is_file()
    for size in ICON_SIZES:
        png = (hicolor / ("%dx%d/apps/qor.png" % (size, size))).read_bytes()
        assert png[:8] == b"\x89PNG\r\n\x1a\n", size
        got = (int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big"))
        assert got == (size, size), (size, got)
    if p.deb:
        depends = subprocess.run(["dpkg-deb", "-f", p.deb, "Depends"], capture_output=True, text=True,
                                 check=True).stdout
        for need in ("qt6-qpa-plugins", "python3-venv", "libqt6widgets6"):
            assert need in depends, (need, depends)
    return "menu entry, SVG and %d PNG icon sizes in the package" % len(ICON_SIZES)


SCENARIOS = [
    ("package contents", scenario_package_contents),
    ("command line without a window", scenario_command_line),
    ("the window as the desktop sees it", scenario_window_frame),
    ("import, settings and balances", scenario_import_settings_balances),
    # its title holds the one above, so that "-k 'import, settings and balances'" runs both
    ("a dry run after import, settings and balances", scenario_dry_run),
    ("ETH与WETH互换 batch for three wallets", scenario_weth_batch),
    ("a batch's report reaches the user's chat with its fees", scenario_batch_report),
    ("stop during a delayed batch", scenario_stop),
    ("transfer set through the accessibility interface alone", scenario_transfer_by_actions),
    ("withdrawal set through the accessibility interface alone", scenario_withdrawal_by_actions),
    ("a modal dialog holds assistive tools to itself", scenario_modal_dialog_holds_assistive_tools),
    ("accessibility walk of pages and dialogs", scenario_accessibility_walk),
    ("wallet picker rows held by an assistive tool while their lists change and close",
     scenario_picker_rows_held_by_a_tool),
    # last: these end the program with kill -9 and start it again
    ("the database keeps its lock through a dialog, a second start, an outside read and kill -9",
     scenario_database_keeps_its_lock),
    ("a batch cut off by kill -9 runs only what it left", scenario_resume_after_kill_9),
]


def keep_screen(title):
    """With QOR_SCREENSHOT_DIR set (tests/e2e/run.sh passes the screen's file), a picture of the screen
    now, named after the scenario."""
    out, screen = os.environ.get("QOR_SCREENSHOT_DIR"), os.environ.get("QOR_SCREEN_FILE")
    if not out or not screen or not os.path.exists(screen):
        return
    name = "".join(c if c.isalnum() else "-" for c in title.encode("ascii", "ignore").decode()).strip("-")
    try:
        xwd_png.convert(screen, os.path.join(out, "%02d-%s.png" % (len(os.listdir(out)) + 1, name[:60])))
    except Exception as e:  # a picture is no part of the verdict
        print("no picture of %r: %s" % (title, e), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qor", required=True)
    parser.add_argument("--venv-python", required=True)
    parser.add_argument("--deb", default="", help="the package the program was unpacked from")
    parser.add_argument("-k", default="", help="run only scenarios whose title contains this")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="qor-e2e-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    passed = failed = 0
    chain = program = None
    global TELEGRAM
    try:
        chain = Chain(args.venv_python)
        TELEGRAM = FakeTelegram()
        chain.info["endpoints"]["telegram"] = TELEGRAM.url
        program = Program(args.qor, home, os.path.abspath(args.venv_python), chain)
        program.deb = args.deb
        program.attach()
        for title, fn in SCENARIOS:
            if args.k and args.k not in title:
                continue
            started = time.monotonic()
            try:
                detail = fn(program, chain, work)
                keep_screen(title)
                passed += 1
                print("PASSED %s (%.0f s): %s" % (title, time.monotonic() - started, detail), flush=True)
            except Exception:
                failed += 1
                print("FAILED %s (%.0f s)" % (title, time.monotonic() - started), flush=True)
                keep_screen("FAILED " + title)
                traceback.print_exc()
                print("---- program output (tail)\n" + program.output(), flush=True)
                try:  # a dialog left open would hold the window for the scenarios after this one
                    close_dialog(program)
                except Exception:
                    pass
                if program.proc.poll() is not None:
                    print("the program has ended: %s" % program.proc.returncode, flush=True)
                    break
    except Exception:
        failed += 1
        print("FAILED set-up", flush=True)
        traceback.print_exc()
        if program:
            print("---- program output (tail)\n" + program.output(), flush=True)
    finally:
        if program:
            program.stop()
        if chain:
            chain.stop()
        if TELEGRAM:
            TELEGRAM.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("e2e: %d passed, %d failed" % (passed, failed), flush=True)
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
