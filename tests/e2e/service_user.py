"""corvalen-ipc against the local test service, in a D-Bus session and
keyring of the test file's own: the session token and the saved login are
per-user entries of the Secret Service, so parallel tests must not share one."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ipc_user import SOURCE, IpcUser  # noqa: E402

sys.path.insert(0, str(SOURCE / "tests" / "service"))
from fake_service import FakeService  # noqa: E402,F401

for _var in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(_var, None)
os.environ["NO_PROXY"] = os.environ["no_proxy"] = "127.0.0.1,localhost"

SAVED_LOGIN_SERVICE = "corvalen-veduz"


def in_private_session(test_file):
    """Runs the test file again inside a session of its own (once)."""
    if os.environ.get("CORVALEN_PRIVATE_SESSION") == "1":
        return
    env = dict(os.environ, CORVALEN_PRIVATE_SESSION="1")
    for name in ("CORVALEN_IN_SESSION", "GNOME_KEYRING_CONTROL"):
        env.pop(name, None)
    os.execve("/bin/bash", ["bash", str(SOURCE / "scripts" / "with-session.sh"), "/usr/bin/python3",
                            str(test_file)] + sys.argv[1:], env)


def secret_tool(*args, data=None):
    out = subprocess.run(["secret-tool", *args], input=data, capture_output=True, timeout=30)
    return out


def plant_saved(key, value):
    """Writes a saved-login entry as another program would."""
    raw = value if isinstance(value, bytes) else value.encode()
    out = secret_tool("store", "--label=" + SAVED_LOGIN_SERVICE + "/" + key,
                      "service", SAVED_LOGIN_SERVICE, "account", key, data=raw)
    assert out.returncode == 0, out.stderr


def read_saved(key):
    """The entry's bytes, or None."""
    out = secret_tool("lookup", "service", SAVED_LOGIN_SERVICE, "account", key)
    return out.stdout if out.returncode == 0 else None


def stored_token():
    """The session token's bytes as the keyring holds them, or None."""
    out = secret_tool("lookup", "service", "org.corvalen.dovez", "account", "jwt_token")
    return out.stdout if out.returncode == 0 else None


def saved_item_collections(key):
    """The collections that hold the saved-login entry `key`, and the default one."""
    import dbus
    bus = dbus.SessionBus()
    service = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                             "org.freedesktop.Secret.Service")
    unlocked, locked = service.SearchItems({"service": SAVED_LOGIN_SERVICE, "account": key})
    holders = [str(path).rsplit("/", 1)[0] for path in list(unlocked) + list(locked)]
    return holders, str(service.ReadAlias("default"))


class ServiceUser(IpcUser):
    """A user whose calls go to the test service `svc` (or another base)."""

    def __init__(self, svc, prefix="service-e2e-"):
        super().__init__(prefix=prefix, timeout=300)
        self.svc = svc
        self.base = svc.base
        self.stderr = ""

    def ipc_args(self):
        return ["--api-base", self.base, "--ca-file", self.svc.ca_file]

    def lines(self, *calls):
        """Raw output lines, one per call, run in one process."""
        script = self.root / "script.txt"
        script.write_text("".join(f"{name} {json.dumps(args)}\n" for name, args in calls))
        from ipc_user import IPC
        out = subprocess.run([str(IPC), *self.ipc_args(), "--script", str(script)], env=self.vars,
                             capture_output=True, text=True, timeout=self.timeout)
        self.stderr += out.stderr
        lines = [line for line in out.stdout.splitlines() if line.strip()]
        assert len(lines) == len(calls), (out.stdout, out.stderr)
        return lines

    def values(self, *calls):
        """Parsed values of calls that must resolve."""
        out = []
        for line in self.lines(*calls):
            parsed = json.loads(line)
            assert parsed["ok"], line
            out.append(parsed["value"])
        return out

    def value(self, name, args=None):
        return self.values((name, {} if args is None else args))[0]

    def raw_value(self, name, args=None):
        """The reply exactly as the dispatcher wrote it."""
        line = self.lines((name, {} if args is None else args))[0]
        prefix = '{"ok":true,"value":'
        assert line.startswith(prefix) and line.endswith("}"), line
        return line[len(prefix):-1]


def body_bytes(entry):
    return base64.b64decode(entry["body_b64"]) if entry["body_b64"] is not None else b""


def header_names(entry):
    return [name.lower() for name, _ in entry["headers"]]


def header(entry, name):
    values = [v for n, v in entry["headers"] if n.lower() == name.lower()]
    return values[0] if values else None


def sequential(path, replies):
    """Rules answering the next requests to `path` one after another."""
    return [dict(reply, path=path, times=1) for reply in replies]


def new_service():
    folder = tempfile.mkdtemp(prefix="fake-service-")
    return FakeService(folder)


def rule_reply(status, body):
    """A rule's reply: a JSON value, or a text sent as an HTML page."""
    if isinstance(body, str):
        return {"status": status, "body": body, "content_type": "text/html"}
    return {"status": status, "json": body}


class ServiceTestCase(unittest.TestCase):
    """Tests sharing one test service; `self.svc`."""

    @classmethod
    def setUpClass(cls):
        cls.svc = new_service()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
