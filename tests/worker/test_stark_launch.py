"""The StarkNet launcher: the user's script gets its secrets from the channel,
in its own sys.argv, and nothing it prints shows them."""
import json
import subprocess

import pytest

from conftest import WORKER, python_for_subprocess

KEY = "0x" + "cd" * 32


def launch(tmp_path, body, args, secrets=(KEY,), name="starkNet.py"):
    script = tmp_path / name
    script.write_text(body)
    done = subprocess.run([python_for_subprocess(), "-u", str(WORKER / "stark_launch.py"), str(script), *args],
                          input=json.dumps({"secrets": list(secrets)}).encode(), capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def test_the_script_runs_with_its_full_argument_list(tmp_path):
    body = ("import sys\nprint(repr(sys.argv[1:]))\nprint('key', sys.argv[3], end='')\nprint(' tail')\n"
            "sys.stderr.write('err %s\\n' % sys.argv[3])\n")
    code, out, err = launch(tmp_path, body, ["swap", "0xabc", "@secret", "ETH"])
    assert code == 0
    assert out == "['swap', '0xabc', '***', 'ETH']\nkey *** tail\n" and err == "err ***\n"


@pytest.mark.parametrize("body, args, secrets, code, err", [
    ("import sys; sys.exit(3)", ["m"], (), 3, ""),
    ("raise ValueError('bad ' + __import__('sys').argv[2])", ["m", "@secret"], (KEY,), 1, "ValueError: bad ***"),
    ("print(1)", ["m", "@secret", "@secret"], (KEY,), 0, "error info: no secret value given for argument 2"),
])
def test_endings_and_errors(tmp_path, body, args, secrets, code, err):
    got_code, out, got_err = launch(tmp_path, body, args, secrets)
    assert got_code == code and err in got_err and KEY not in got_err + out


def test_only_python_scripts_are_run(tmp_path):
    code, out, err = launch(tmp_path, "#!/bin/sh\necho $2\n", ["m", "@secret"], name="starkNet.sh")
    assert err.startswith("error info: the StarkNet script must be a Python script") and out == ""
