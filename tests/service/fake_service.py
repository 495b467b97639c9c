#!/usr/bin/python3
"""A local HTTPS stand-in for the online service, for tests.

It plays the twelve endpoints under /auth/api and /auth/api/protected with a
small in-memory state (accounts, tokens, transfers, upload sessions), checks
what it receives, records every request, and obeys per-test rules that
replace a reply, redirect, stall or cut the connection.

Run:   fake_service.py --dir DIR        (see README.md for the files in DIR)
Import: from fake_service import FakeService
"""

import argparse
import base64
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
AUTH = "/auth/api"
PROT = "/auth/api/protected"
# The product web site's versions document, fetched by the page itself.
VERSIONS = "/api/versions.php"
PAGE_ORIGIN = "corvalen://app"
DEFAULT_VERSIONS = {"veduz": {"version": "4.0.0", "url": "https://www.corvalen.example/download"}}

DEFAULT_ACCOUNT = {
    "username": "alice",
    "email": "alice@example.com",
    "password": "Secret-Pass-1",
    "storage_plan": "free",
    "storage_plan_expiry_iso": None,
    "last_login_iso": "2024-05-01T10:00:00Z",
    "verified": True,
}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_jwt(claims):
    head = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    body = b64url(json.dumps(claims, separators=(",", ":")).encode())
    return head + "." + body + "." + b64url(os.urandom(16))


def jwt_exp(token):
    try:
        part = token.split(".")[1]
        part += "=" * (-len(part) % 4)
        exp = json.loads(base64.urlsafe_b64decode(part)).get("exp")
        return exp if isinstance(exp, int) else None
    except Exception:
        return None


def sample_transfers(count, form="compact"):
    """`count` transfers as a history lists them: "compact" ones hold the seven
    members the client reads; "realistic" ones (about 710 bytes each) also
    the members a real service adds, which the client does not read."""
    out = []
    for i in range(count):
        t = {"id": "t%d" % i, "recipient_email": "r@x.org", "original_filename": "t%d.cry" % i,
             "expires_at_iso": "2030-01-01T00:00:00Z", "downloaded_at_iso": None, "file_deleted_at_iso": None,
             "status": "available"}
        if form == "realistic":
            t.update(id="%08d-1c2d-4e5f-8a9b-0c1d2e3f4a5b" % i, recipient_email="recipient.%d@example.org" % i,
                     original_filename="Quarterly report %d, final version (signed).pdf.cry" % i,
                     downloaded_at_iso="2029-06-01T10:00:00Z", status="downloaded",
                     created_at_iso="2029-05-30T09:15:00Z", file_size=1234567, download_count=1,
                     sender_email="alice@example.com", language="fr", sms_sent=False,
                     message="Here is the signed report, as agreed on Monday. The password follows by SMS.",
                     recipient_name="Recipient %d" % i, storage_path="/var/lib/transfers/2029/05/30/%08d.bin" % i,
                     checksum="sha256:" + "%064x" % i)
        out.append(t)
    return out


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def make_certs(directory):
    if not os.path.exists(os.path.join(directory, "server.pem")):
        subprocess.run(["bash", os.path.join(HERE, "make_certs.sh"), directory], check=True)


class Reply(Exception):
    """Raised by an endpoint to answer at once."""

    def __init__(self, status, body, content_type="application/json"):
        super().__init__(status)
        self.status = status
        self.body = body
        self.content_type = content_type


def error(status, code):
    raise Reply(status, {"success": False, "error": code, "message": code})


def parse_multipart(content_type, body):
    """Parts of a multipart/form-data body as dicts; raises ValueError."""
    m = re.fullmatch(r"multipart/form-data; boundary=([0-9A-Za-z'()+_,\-./:=?]{1,70})", content_type or "")
    if not m:
        raise ValueError("not multipart/form-data with a boundary")
    delim = b"--" + m.group(1).encode()
    if not body.startswith(delim + b"\r\n") or not body.endswith(delim + b"--\r\n"):
        raise ValueError("body does not start and end with the boundary")
    parts = []
    # Each part ends with the CRLF that precedes the next delimiter line.
    for chunk in body[len(delim) + 2 : len(body) - len(delim) - 4].split(delim + b"\r\n"):
        if not chunk.endswith(b"\r\n"):
            raise ValueError("part does not end with CRLF")
        chunk = chunk[:-2]
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without header end")
        headers = {}
        for line in head.split(b"\r\n"):
            name, colon, value = line.decode("utf-8", "replace").partition(": ")
            if not colon:
                raise ValueError("bad part header")
            headers[name.lower()] = value
        cd = re.fullmatch(r'form-data; name="([^"]*)"(?:; filename="([^"]*)")?', headers.get("content-disposition", ""))
        if not cd:
            raise ValueError("bad Content-Disposition")
        parts.append({"name": cd.group(1), "filename": cd.group(2), "content_type": headers.get("content-type"),
                      "data": data})
    return parts


class State:
    """What the service remembers between requests."""

    def __init__(self, directory):
        self.dir = directory
        self.lock = threading.Lock()
        self.accounts = None  # taken from the script on first use
        self.tokens = {}  # token -> email
        self.transfers = []  # dicts in FileTransfer form, plus "size"
        self.uploads = {}  # upload_id -> session
        self.sms_credits = None
        self.counter = 0
        self.seq = 0
        self.connections = 0
        self.rule_hits = {}
        self.script_key = None
        self.script = {}

    def next_id(self, prefix):
        self.counter += 1
        return "%s%d" % (prefix, self.counter)

    def load_script(self):
        path = os.path.join(self.dir, "script.json")
        try:
            st = os.stat(path)
            key = (st.st_mtime_ns, st.st_size, st.st_ino)
        except FileNotFoundError:
            key = None
        if key != self.script_key:
            self.script_key = key
            self.rule_hits = {}
            if key is None:
                self.script = {}
            else:
                with open(path, encoding="utf-8") as f:
                    self.script = json.load(f)
            if "accounts" in self.script:
                self.accounts = [dict(DEFAULT_ACCOUNT, **a) for a in self.script["accounts"]]
            if "sms_credits" in self.script:
                self.sms_credits = self.script["sms_credits"]
        if self.accounts is None:
            self.accounts = [dict(DEFAULT_ACCOUNT)]
        if self.sms_credits is None:
            self.sms_credits = 10
        return self.script

    def storage_used(self):
        return sum(t["size"] for t in self.transfers if t["status"] == "available")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-service"
    sys_version = ""

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def handle(self):
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            return  # e.g. the client does not trust our CA
        state = self.server.state
        with state.lock:
            state.connections += 1
            self.conn_id = state.connections
        self.conn_requests = 0  # requests read on this connection so far
        super().handle()

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_PUT(self):
        self.serve("PUT")

    def do_DELETE(self):
        self.serve("DELETE")

    def do_OPTIONS(self):
        self.serve("OPTIONS")

    # -- plumbing -------------------------------------------------------

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            self.chunked = True
            data = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        self.chunked = False
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def send(self, status, body, content_type="application/json", extra_headers=(), pad_to=0, repeat=1):
        if isinstance(body, (dict, list)):
            data = json.dumps(body, separators=(",", ":")).encode()
        elif isinstance(body, str):
            data = body.encode()
        else:
            data = body or b""
        data = data * repeat
        if pad_to > len(data):
            data += b" " * (pad_to - len(data))
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_cors_headers()
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def send_cors_headers(self):
        """The versions document is read cross-origin by the page: every
        answer on its path, rules' answers too, names the allowed origin."""
        if getattr(self, "cors_origin", None):
            self.send_header("Access-Control-Allow-Origin", self.cors_origin)
            self.send_header("Vary", "Origin")

    def record(self, entry):
        state = self.server.state
        with state.lock:
            state.seq += 1
            entry["seq"] = state.seq
            with open(os.path.join(state.dir, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()

    # -- one request ----------------------------------------------------

    def serve(self, method):
        state = self.server.state
        body = self.read_body()
        self.conn_requests += 1
        with state.lock:
            limit = state.load_script().get("log_body_limit")
        log_bodies = limit is None or len(body) <= limit
        raw_path = self.path
        path, hop = raw_path, None
        m = re.fullmatch(r"/__hop/(\d+)(/.*)", raw_path)
        if m:
            hop, path = int(m.group(1)), m.group(2)
        entry = {
            "method": method,
            "path": path,
            "raw_path": raw_path,
            "hop": hop,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode() if log_bodies else None,
            "body_size": len(body),
            "chunked": self.chunked,
            "tls_version": self.connection.version(),
            "alpn": self.connection.selected_alpn_protocol(),
            "connection": self.conn_id,
            "on_connection": self.conn_requests,
        }
        try:
            entry["body"] = body.decode("utf-8") if log_bodies else None
        except UnicodeDecodeError:
            entry["body"] = None
        try:
            entry["json"] = json.loads(body) if body else None
        except ValueError:
            entry["json"] = None
        if (self.headers.get("Content-Type") or "").startswith("multipart/"):
            try:
                entry["multipart"] = [
                    {"name": p["name"], "filename": p["filename"], "content_type": p["content_type"],
                     "size": len(p["data"]),
                     "value": p["data"].decode("utf-8", "replace") if p["filename"] is None else None}
                    for p in parse_multipart(self.headers.get("Content-Type"), body)]
            except ValueError as e:
                entry["multipart_error"] = str(e)

        self.cors_origin = None
        if path == VERSIONS:
            with state.lock:
                self.cors_origin = state.load_script().get("versions_origin", PAGE_ORIGIN)

        if hop is not None and hop > 0:
            entry["status"] = 307
            self.record(entry)
            location = "https://%s/__hop/%d%s" % (self.headers.get("Host"), hop - 1, path)
            self.send(307, b"", None, [("Location", location)])
            return

        with state.lock:
            script = state.load_script()
            rule = self.match_rule(script, method, path, hop, self.conn_requests > 1)

        if rule is not None and "hold_until" in rule:
            self.hold(rule["hold_until"], path)
            rule = None
        if rule is not None:
            self.apply_rule(rule, entry, method, path, body)
            return

        self.entry = entry
        try:
            with state.lock:
                status, reply = self.endpoint(method, path, body, entry)
        except Reply as r:
            status, reply = r.status, r.body
        except Exception as e:  # a fault of this service: say so in the log
            entry["exception"] = repr(e)
            status, reply = 500, {"success": False, "error": "SERVER_ERROR"}
        entry["status"] = status
        self.record(entry)
        self.send(status, reply)

    def hold(self, release_name, path):
        """Says so in DIR/held, then waits (two minutes at most) for the test
        to create DIR/RELEASE_NAME, and takes it away again."""
        state = self.server.state
        tmp = os.path.join(state.dir, "held.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(path)
        os.replace(tmp, os.path.join(state.dir, "held"))
        release = os.path.join(state.dir, release_name)
        deadline = time.monotonic() + 120
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.02)
        for name in (release, os.path.join(state.dir, "held")):
            try:
                os.unlink(name)
            except FileNotFoundError:
                pass

    def match_rule(self, script, method, path, hop, reused):
        state = self.server.state
        for i, rule in enumerate(script.get("rules", [])):
            if rule.get("path") not in (None, path):
                continue
            if rule.get("method") not in (None, method):
                continue
            if rule.get("reused_only") and not reused:
                continue
            if hop is not None and "redirect" in rule:
                continue  # the end of a redirect chain is served normally
            times = rule.get("times")
            if times is not None and state.rule_hits.get(i, 0) >= times:
                continue
            state.rule_hits[i] = state.rule_hits.get(i, 0) + 1
            return rule
        return None

    def apply_rule(self, rule, entry, method, path, body):
        entry["rule"] = True
        if "redirect" in rule:
            red = rule["redirect"]
            count = red.get("count", 1)
            host = red.get("host")
            authority = ("%s:%d" % (host, self.server.server_port)) if host else self.headers.get("Host")
            status = red.get("status", 307)
            location = "https://%s/__hop/%d%s" % (authority, count - 1, path)
            if "to" in red:
                location = "https://%s%s" % (authority, red["to"])
            if "location" in red:
                location = red["location"]
            entry["status"] = status
            self.record(entry)
            self.send(status, b"", None, [("Location", location)])
            return
        status = None if rule.get("close") else rule.get("status", 200)
        entry["status"] = status
        # Logged before any delay: a client that gave up must not find its
        # request in the log of a later test.
        self.record(entry)
        if rule.get("delay"):
            time.sleep(rule["delay"])
        if rule.get("close"):
            self.close_connection = True  # no reply at all
            return
        if "json" in rule:
            reply = rule["json"]
        elif "body_b64" in rule:
            reply = base64.b64decode(rule["body_b64"])
        else:
            reply = rule.get("body", "")
        ctype = rule.get("content_type", "application/json")
        headers = [tuple(h) for h in rule.get("headers", [])]
        if rule.get("trickle"):
            # The headers, then the body (spaces after it) a few bytes a
            # second: never a stall, never an end.
            tr = rule["trickle"]
            data = reply.encode() if isinstance(reply, str) else json.dumps(reply).encode()
            rate, seconds = tr.get("bytes_per_s", 2), tr.get("seconds", 60)
            data += b" " * (rate * seconds)
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_cors_headers()
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            try:
                for i in range(0, len(data), rate):
                    self.wfile.write(data[i:i + rate])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass  # the client gave up
            self.close_connection = True
            return
        if rule.get("stall_body"):
            # Headers promising more than arrives, then silence.
            data = reply.encode() if isinstance(reply, str) else json.dumps(reply).encode()
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_cors_headers()
            self.send_header("Content-Length", str(len(data) + 1000))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            time.sleep(rule["stall_body"])
            self.close_connection = True
            return
        self.send(status, reply, ctype, headers, rule.get("pad_to", 0), rule.get("repeat", 1))

    # -- the service ----------------------------------------------------

    def endpoint(self, method, path, body, entry):
        if path == VERSIONS and method == "OPTIONS":
            return 204, b""
        routes = {
            VERSIONS: ("GET", False, self.versions),
            AUTH + "/login.php": ("POST", False, self.login),
            AUTH + "/create_account.php": ("POST", False, self.create_account),
            AUTH + "/forgot_password.php": ("POST", False, self.forgot_password),
            AUTH + "/verify_reset_code.php": ("POST", False, self.verify_reset_code),
            PROT + "/change_password.php": ("POST", True, self.change_password),
            PROT + "/file_transfer_history.php": ("GET", True, self.history),
            PROT + "/file_transfer_delete.php": ("POST", True, self.delete),
            PROT + "/send_sms.php": ("POST", True, self.send_sms),
            PROT + "/file_transfer_upload.php": ("POST", True, self.upload),
            PROT + "/chunked_upload_start.php": ("POST", True, self.chunk_start),
            PROT + "/chunked_upload_chunk.php": ("POST", True, self.chunk),
            PROT + "/chunked_upload_finalize.php": ("POST", True, self.chunk_finalize),
        }
        if path not in routes:
            error(404, "NOT_FOUND")
        want, protected, fn = routes[path]
        if method != want:
            error(405, "METHOD_NOT_ALLOWED")
        self.user = None
        if protected:
            self.user = self.check_token()
        return fn(body, entry)

    def check_token(self):
        state = self.server.state
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer ") or len(auth) == len("Bearer "):
            error(401, "AUTH_REQUIRED")
        token = auth[len("Bearer "):]
        exp = jwt_exp(token)
        if exp is not None and exp <= time.time():
            error(401, "AUTH_TOKEN_EXPIRED")
        email = state.tokens.get(token)
        for a in state.accounts:
            if a["email"] == email:
                return a
        return state.accounts[0] if state.accounts else None

    def json_fields(self, body, names, numbers=()):
        if (self.headers.get("Content-Type") or "") != "application/json":
            error(400, "VALIDATION_MISSING_FIELDS")
        try:
            data = json.loads(body)
        except ValueError:
            error(400, "VALIDATION_MISSING_FIELDS")
        if not isinstance(data, dict):
            error(400, "VALIDATION_MISSING_FIELDS")
        for n in names:
            kind = int if n in numbers else str
            if not isinstance(data.get(n), kind) or isinstance(data.get(n), bool):
                error(400, "VALIDATION_MISSING_FIELDS")
        return data

    def multipart_fields(self, body, names, file_name):
        try:
            parts = parse_multipart(self.headers.get("Content-Type"), body)
        except ValueError:
            error(400, "VALIDATION_MISSING_FIELDS")
        got = {p["name"]: p for p in parts}
        if [p["name"] for p in parts] != names + [file_name]:
            error(400, "VALIDATION_MISSING_FIELDS")
        f = got[file_name]
        if f["filename"] is None or f["content_type"] != "application/octet-stream":
            error(400, "VALIDATION_MISSING_FIELDS")
        return {n: got[n]["data"].decode("utf-8", "replace") for n in names}, f

    def account(self, email):
        for a in self.server.state.accounts:
            if a["email"] == email:
                return a
        return None

    def versions(self, body, entry):
        script = self.server.state.script
        return script.get("versions_status", 200), script.get("versions", DEFAULT_VERSIONS)

    def login(self, body, entry):
        state = self.server.state
        data = self.json_fields(body, ["email", "password"])
        acc = self.account(data["email"])
        if acc is None or acc["password"] != data["password"]:
            error(401, "AUTH_INVALID_CREDENTIALS")
        if not acc.get("verified", True):
            error(403, "EMAIL_NOT_VERIFIED")
        now = int(time.time())
        token = make_jwt({"sub": acc["email"], "iat": now, "exp": now + int(state.script.get("token_ttl", 3600))})
        state.tokens[token] = acc["email"]
        user = {k: acc.get(k) for k in ("username", "email", "last_login_iso", "storage_plan",
                                        "storage_plan_expiry_iso")}
        user["storage_used"] = state.storage_used()
        return 200, {"success": True, "token": token, "user": user, "smsCredit": state.sms_credits}

    def create_account(self, body, entry):
        state = self.server.state
        data = self.json_fields(body, ["email", "language", "password", "platform", "username"])
        platforms = state.script.get("platforms")
        if platforms is not None and data["platform"] not in platforms:
            error(400, "UNSUPPORTED_PLATFORM")
        if "@" not in data["email"]:
            error(400, "SERVERR_VALIDATION_INVALID_EMAIL")
        if self.account(data["email"]):
            error(409, "USER_ALREADY_EXISTS")
        state.accounts.append(dict(DEFAULT_ACCOUNT, username=data["username"], email=data["email"],
                                   password=data["password"], last_login_iso=None,
                                   verified=state.script.get("auto_verify", True)))
        return 201, {"success": True, "sms_credit": 3, "message": "Account created"}

    def forgot_password(self, body, entry):
        self.json_fields(body, ["email", "language"])
        return 200, {"success": True, "message": "If the account exists, a code was sent"}

    def verify_reset_code(self, body, entry):
        data = self.json_fields(body, ["code", "email", "new_password"])
        acc = self.account(data["email"])
        if acc is None or data["code"] != self.server.state.script.get("reset_code", "123456"):
            error(400, "SERVERR_INVALID_OR_EXPIRED_CODE")
        acc["password"] = data["new_password"]
        return 200, {"success": True}

    def change_password(self, body, entry):
        data = self.json_fields(body, ["current_password", "new_password"])
        if self.user is None or self.user["password"] != data["current_password"]:
            error(401, "AUTH_INVALID_CREDENTIALS")
        self.user["password"] = data["new_password"]
        return 200, {"success": True}

    def history(self, body, entry):
        state = self.server.state
        sample = state.script.get("history")
        if sample is not None:
            return 200, {"success": True, "transfers": sample_transfers(sample["count"], sample.get("form", "compact")),
                         "storage_used": 0}
        keys = ("id", "recipient_email", "original_filename", "expires_at_iso", "downloaded_at_iso",
                "file_deleted_at_iso", "status")
        return 200, {"success": True, "transfers": [{k: t[k] for k in keys} for t in state.transfers],
                     "storage_used": state.storage_used()}

    def delete(self, body, entry):
        state = self.server.state
        data = self.json_fields(body, ["transfer_id"])
        for t in state.transfers:
            if t["id"] == data["transfer_id"]:
                state.transfers.remove(t)
                return 200, {"success": True, "storage_info": {"used": state.storage_used()}}
        error(404, "SERVERR_TRANSFER_NOT_FOUND")

    def send_sms(self, body, entry):
        state = self.server.state
        data = self.json_fields(body, ["language", "password", "phoneNumber"])
        if not re.fullmatch(r"\+?[0-9]{6,15}", data["phoneNumber"]):
            error(400, "INVALID_PHONE_NUMBER")
        if state.sms_credits <= 0:
            error(403, "NO_CREDITS_SMS")
        state.sms_credits -= 1
        return 200, {"success": True, "credits_remaining": state.sms_credits}

    def store_transfer(self, data, filename, recipient, language, extra):
        state = self.server.state
        if len(data) > state.script.get("max_file_size", 100 * 1024 * 1024):
            error(413, "SERVERR_FILE_TOO_LARGE")
        if len([t for t in state.transfers if t["status"] == "available"]) >= state.script.get("max_files", 50):
            error(429, "SERVERR_MAX_FILES_LIMIT_REACHED")
        tid = str(uuid.uuid4())
        expires = iso(time.time() + 48 * 3600)
        os.makedirs(os.path.join(state.dir, "uploads"), exist_ok=True)
        with open(os.path.join(state.dir, "uploads", tid + ".bin"), "wb") as f:
            f.write(data)
        meta = dict(extra, transfer_id=tid, filename=filename, recipient_email=recipient, language=language,
                    size=len(data))
        with open(os.path.join(state.dir, "uploads", tid + ".json"), "w", encoding="utf-8") as f:
            json.dump(meta, f)
        state.transfers.append({"id": tid, "recipient_email": recipient, "original_filename": filename,
                                "expires_at_iso": expires, "downloaded_at_iso": None, "file_deleted_at_iso": None,
                                "status": "available", "size": len(data)})
        self.entry["transfer_id"] = tid
        return 200, {"success": True, "transfer_id": tid, "expires_at_iso": expires,
                     "storage_info": {"used": state.storage_used()}}

    def upload(self, body, entry):
        fields, f = self.multipart_fields(body, ["recipient_email", "language"], "file")
        return self.store_transfer(f["data"], f["filename"], fields["recipient_email"], fields["language"],
                                   {"kind": "single"})

    def chunk_start(self, body, entry):
        state = self.server.state
        data = self.json_fields(body, ["filename", "filesize", "recipient_email"], numbers=("filesize",))
        cfg = state.script.get("upload", {})
        chunk_size = cfg.get("chunk_size", 5242880)
        total = cfg.get("total_chunks")
        if total is None:
            total = -(-data["filesize"] // chunk_size) if isinstance(chunk_size, int) and chunk_size > 0 else 1
        uid = "up-" + uuid.uuid4().hex[:12]
        state.uploads[uid] = {"filename": data["filename"], "filesize": data["filesize"],
                              "recipient_email": data["recipient_email"], "chunks": {},
                              "total": total if isinstance(total, int) else 0}
        entry["upload_id"] = uid
        reply = {"success": True, "upload_id": uid, "total_chunks": total}
        if chunk_size is not None:
            reply["chunk_size"] = chunk_size
        return 200, reply

    def chunk(self, body, entry):
        state = self.server.state
        fields, f = self.multipart_fields(body, ["upload_id", "chunk_index"], "chunk")
        session = state.uploads.get(fields["upload_id"])
        if session is None:
            error(410, "SERVERR_UPLOAD_EXPIRED")
        if not re.fullmatch(r"0|[1-9][0-9]*", fields["chunk_index"]):
            error(400, "SERVERR_INVALID_CHUNK_INDEX")
        index = int(fields["chunk_index"])
        if index >= session["total"] or f["filename"] != "chunk_%d" % index:
            error(400, "SERVERR_INVALID_CHUNK_INDEX")
        session["chunks"][index] = f["data"]
        return 200, {"success": True, "chunk_index": index}

    def chunk_finalize(self, body, entry):
        state = self.server.state
        data = self.json_fields(body, ["language", "recipient_email", "upload_id"])
        session = state.uploads.get(data["upload_id"])
        if session is None:
            error(410, "SERVERR_UPLOAD_EXPIRED")
        if sorted(session["chunks"]) != list(range(session["total"])):
            error(400, "SERVERR_INCOMPLETE_UPLOAD")
        whole = b"".join(session["chunks"][i] for i in range(session["total"]))
        del state.uploads[data["upload_id"]]
        return self.store_transfer(whole, session["filename"], data["recipient_email"], data["language"],
                                   {"kind": "chunked", "upload_id": data["upload_id"],
                                    "chunk_sizes": [len(session["chunks"][i]) for i in range(session["total"])]})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def serve(directory, port=0):
    """Starts the service in a thread; returns the server (server.server_port)."""
    os.makedirs(directory, exist_ok=True)
    make_certs(directory)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(directory, "server.pem"), os.path.join(directory, "server.key"))
    ctx.set_alpn_protocols(["http/1.1"])
    httpd = Server(("127.0.0.1", port), Handler)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
    httpd.state = State(directory)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


class FakeService:
    """For Python tests: the service in this process, controlled by files."""

    def __init__(self, directory):
        self.dir = directory
        self.httpd = serve(directory)
        self.port = self.httpd.server_port
        self.base = "https://127.0.0.1:%d%s" % (self.port, AUTH)
        self.versions_url = "https://127.0.0.1:%d%s" % (self.port, VERSIONS)
        self.ca_file = os.path.join(directory, "ca.pem")

    def set_script(self, script):
        tmp = os.path.join(self.dir, "script.json.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(script, f)
        os.replace(tmp, os.path.join(self.dir, "script.json"))

    def requests(self):
        try:
            with open(os.path.join(self.dir, "requests.jsonl"), encoding="utf-8") as f:
                # A line the service is still writing has no end yet: it is
                # not a request seen, and would not parse.
                return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]
        except FileNotFoundError:
            return []

    def clear_requests(self):
        open(os.path.join(self.dir, "requests.jsonl"), "w").close()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", required=True, help="folder for certificates, script, log and uploads")
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    args = ap.parse_args()
    httpd = serve(args.dir, args.port)
    tmp = os.path.join(args.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % httpd.server_port)
    os.replace(tmp, os.path.join(args.dir, "port"))
    print("READY %d" % httpd.server_port, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
