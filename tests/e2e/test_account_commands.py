"""Saved login, sign-in, session, password and account-creation commands,
driven through corvalen-ipc against the local HTTPS test service, in a D-Bus
session and gnome-keyring of this file's own."""

import contextlib
import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from memory_scan import pieces_in, process_memory, random_secret, where  # noqa: E402
from service_user import (ServiceTestCase, ServiceUser, body_bytes, header, header_names,  # noqa: E402
                          in_private_session, plant_saved, read_saved, rule_reply, saved_item_collections,
                          secret_tool, sequential, stored_token)

in_private_session(__file__)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures" / "keyring"))
from keyring_lock import locked_keyring  # noqa: E402

ALICE = {"email": "alice@example.com", "password": "Secret-Pass-1", "username": "alice",
         "storage_plan": "plix_month", "storage_plan_expiry_iso": "2025-01-31T00:00:00Z",
         "last_login_iso": "2024-05-01T10:00:00Z"}
BOB = {"email": "bob@example.com", "password": "Bob-Pass-2", "username": "bob"}
NOT_AUTH = "TAVRIN_ERROR_API_NOT_AUTHENTICATED"
UNKNOWN = "TAVRIN_ERROR_API_UNKNOWN"

# Error replies of the account endpoints and the key each gives: the code
# decides ("error" first, then "error_code" or "errorCode"), never the status.
AUTH_ERRORS = [
    (401, {"error": "AUTH_INVALID_CREDENTIALS"}, "TAVRIN_ERROR_API_INVALID_CREDENTIALS"),
    (401, {"error": "AUTH_TOKEN_EXPIRED"}, "TAVRIN_ERROR_API_TOKEN_EXPIRED"),
    (403, {"error": "EMAIL_NOT_VERIFIED"}, "TAVRIN_ERROR_API_EMAIL_NOT_VERIFIED"),
    (401, {"error": "AUTH_REQUIRED"}, NOT_AUTH),
    (409, {"error": "USER_ALREADY_EXISTS"}, "TAVRIN_ERROR_API_USER_ALREADY_EXISTS"),
    (400, {"error": "USER_ALREADY_EXISTS"}, "TAVRIN_ERROR_API_USER_ALREADY_EXISTS"),
    (405, {"error": "METHOD_NOT_ALLOWED"}, "TAVRIN_ERROR_API_VALIDATION"),
    (405, {"error": "SERVERR_METHOD_NOT_ALLOWED"}, "TAVRIN_ERROR_API_VALIDATION"),
    (400, {"error": "VALIDATION_MISSING_FIELDS"}, "TAVRIN_ERROR_API_VALIDATION"),
    (400, {"error": "SERVERR_VALIDATION_MISSING_FIELDS"}, "TAVRIN_ERROR_API_VALIDATION"),
    (400, {"error": "SERVERR_VALIDATION_INVALID_EMAIL"}, "TAVRIN_ERROR_API_VALIDATION"),
    (400, {"error": "SERVERR_VALIDATION_INVALID_CODE"}, "TAVRIN_ERROR_API_INVALID_RESET_CODE"),
    (400, {"error_code": "SERVERR_INVALID_OR_EXPIRED_CODE"}, "TAVRIN_ERROR_API_INVALID_RESET_CODE"),
    (400, {"errorCode": "UNSUPPORTED_PLATFORM"}, "TAVRIN_ERROR_UNSUPPORTED_PLATFORM"),
    (400, {"error": None, "error_code": "AUTH_REQUIRED"}, NOT_AUTH),
    (400, {"error": "NOPE", "error_code": "AUTH_REQUIRED"}, UNKNOWN),
    (401, {"error": "auth_invalid_credentials"}, UNKNOWN),
    (500, {"error": "SERVER_ERROR"}, UNKNOWN),
    (500, "<html><body>Internal error</body></html>", UNKNOWN),
    (401, "", UNKNOWN),
    (400, {"message": "no code"}, UNKNOWN),
]


class AccountCommands(ServiceTestCase):
    def setUp(self):
        self.user = ServiceUser(self.svc, prefix="account-e2e-")
        self.script({})
        # Each test starts signed out with nothing saved.
        self.user.values(("logout", {}), ("clear_stored_credentials", {}))
        self.svc.clear_requests()

    def tearDown(self):
        # No password, token or request body reaches the program's output.
        for secret in ("Secret-Pass-1", "Bob-Pass-2", "N3w\"pass\\", "eyJ"):
            self.assertNotIn(secret, self.user.stderr)
        self.user.close()

    def script(self, script):
        self.svc.set_script(dict({"accounts": [ALICE, BOB]}, **script))

    def requests(self):
        return self.svc.requests()

    def sign_in(self, who=ALICE):
        answer = self.user.value("login", {"email": who["email"], "password": who["password"]})
        self.assertTrue(answer["success"], answer)
        self.svc.clear_requests()

    def status(self):
        return self.user.value("check_auth_status")

    @contextlib.contextmanager
    def running_host(self, *switches):
        """A command host that stays up between calls: its pid, and a call function."""
        from ipc_user import IPC
        p = subprocess.Popen([str(IPC), *self.user.ipc_args(), *switches, "--script", "/dev/stdin"], env=self.user.vars,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def call(name, args):
            p.stdin.write("%s %s\n" % (name, json.dumps(args)))
            p.stdin.flush()
            line = json.loads(p.stdout.readline())
            self.assertTrue(line["ok"], line)
            return line["value"]

        try:
            yield p.pid, call
        finally:
            p.stdin.close()
            p.wait(timeout=60)
            p.stdout.close()

    # -- saved login ------------------------------------------------------

    def test_saved_login_readers(self):
        self.assertEqual(self.user.raw_value("get_stored_credentials"),
                         '{"success":true,"hasCredentials":false,"email":null,"errorKey":null}')
        self.assertEqual(self.user.raw_value("get_stored_credentials_with_password"),
                         '{"success":true,"hasCredentials":false,"email":null,"password":null,"errorKey":null}')

        # The e-mail alone counts for the first reader only.
        plant_saved("user-email", "solo@example.com")
        self.assertEqual(self.user.raw_value("get_stored_credentials"),
                         '{"success":true,"hasCredentials":true,"email":"solo@example.com","errorKey":null}')
        self.assertEqual(self.user.raw_value("get_stored_credentials_with_password"),
                         '{"success":true,"hasCredentials":false,"email":null,"password":null,"errorKey":null}')

        # An empty or non-UTF-8 entry is no entry, for every reader.
        for bad in (b"", b"\xff\xfe"):
            plant_saved("user-password", bad)
            self.assertEqual(self.user.value("get_stored_credentials_with_password")["hasCredentials"], False)
            self.assertEqual(self.user.value("auto_login"), {"success": False, "user": None, "errorKey": NOT_AUTH})
            plant_saved("user-email", bad)
            self.assertEqual(self.user.value("get_stored_credentials")["hasCredentials"], False)
            plant_saved("user-email", "solo@example.com")
        self.assertEqual(self.requests(), [], "a missing saved login sends nothing")

        plant_saved("user-password", "p\u00e4ss \u2713")
        self.assertEqual(self.user.raw_value("get_stored_credentials_with_password"),
                         '{"success":true,"hasCredentials":true,"email":"solo@example.com",'
                         '"password":"p\u00e4ss \u2713","errorKey":null}')

        # Clearing twice: null both times, nothing left.
        self.assertEqual(self.user.lines(("clear_stored_credentials", {}), ("clear_stored_credentials", {})),
                         ['{"ok":true,"value":null}'] * 2)
        self.assertIsNone(read_saved("user-email"))
        self.assertIsNone(read_saved("user-password"))

    def test_login_and_save_writes_the_pair_that_auto_login_uses(self):
        typed = " Alice@Example.com"  # saved as typed, not as the service spells it
        self.script({"accounts": [ALICE, BOB, dict(ALICE, email=typed, password="abcde")]})
        answer = self.user.value("login_and_save", {"email": typed, "password": "abcde"})
        self.assertTrue(answer["success"], answer)
        self.assertEqual(read_saved("user-email"), typed.encode())
        self.assertEqual(read_saved("user-password"), b"abcde")  # five bytes, no terminator

        search = self.user_search()
        self.assertIn("label = corvalen-veduz/user-email", search)
        self.assertIn("label = corvalen-veduz/user-password", search)
        # One entry each, in the default (persistent) collection.
        for key in ("user-email", "user-password"):
            holders, default = saved_item_collections(key)
            self.assertEqual(holders, [default])
            self.assertNotEqual(default, "/org/freedesktop/secrets/collection/session")

        # auto_login signs in with exactly the saved texts.
        self.user.values(("logout", {}))
        self.svc.clear_requests()
        answer = self.user.value("auto_login")
        self.assertTrue(answer["success"], answer)
        [req] = self.requests()
        self.assertEqual(body_bytes(req), json.dumps({"email": typed, "password": "abcde"},
                                                     separators=(",", ":")).encode())
        self.assertEqual(self.status()["tokenStatus"], "valid")

        # A rejected login_and_save writes nothing; the old pair still serves.
        answer = self.user.value("login_and_save", {"email": BOB["email"], "password": "wrong"})
        self.assertEqual(answer, {"success": False, "user": None,
                                  "errorKey": "TAVRIN_ERROR_API_INVALID_CREDENTIALS"})
        self.assertEqual(read_saved("user-email"), typed.encode())
        self.assertTrue(self.user.value("auto_login")["success"])

        # Signing out keeps the saved login; a plain login does not save.
        self.user.values(("logout", {}))
        self.assertEqual(self.user.value("get_stored_credentials")["email"], typed)
        self.assertTrue(self.user.value("login", {"email": BOB["email"], "password": BOB["password"]})["success"])
        self.assertEqual(read_saved("user-email"), typed.encode())

        # A later save replaces both entries.
        self.assertTrue(self.user.value("login_and_save", {"email": BOB["email"],
                                                           "password": BOB["password"]})["success"])
        self.assertEqual((read_saved("user-email"), read_saved("user-password")),
                         (BOB["email"].encode(), BOB["password"].encode()))

    def user_search(self):
        out = secret_tool("search", "--all", "service", "corvalen-veduz")
        return out.stdout.decode() + out.stderr.decode()

    # -- sign-in ----------------------------------------------------------

    def test_login_reply_and_request_byte_for_byte(self):
        password = "N3w\"pass\\ \u00e9"
        self.script({"accounts": [dict(ALICE, password=password)], "sms_credits": 7, "token_ttl": 3600})
        raw = self.user.raw_value("login", {"email": ALICE["email"], "password": password, "extra": 1})
        self.assertEqual(raw, '{"success":true,"user":{"isAuthenticated":true,"username":"alice",'
                              '"email":"alice@example.com","lastLoginDate":"2024-05-01T10:00:00Z","smsCredit":7,'
                              '"storagePlan":"plix_month","storagePlanExpiry":"2025-01-31T00:00:00Z",'
                              '"storageUsed":0,"accountState":"verified","saveCredentials":false,'
                              '"autoLogin":false},"errorKey":null}')
        [req] = self.requests()
        self.assertEqual((req["method"], req["path"]), ("POST", "/auth/api/login.php"))
        self.assertEqual(body_bytes(req), b'{"email":"alice@example.com","password":"N3w\\"pass\\\\ \xc3\xa9"}')
        self.assertEqual(header(req, "Content-Type"), "application/json")
        self.assertNotIn("authorization", header_names(req))

        status = self.status()
        self.assertEqual(list(status), ["success", "isAuthenticated", "tokenStatus", "timeRemainingSeconds",
                                        "errorKey"])
        self.assertEqual(status["tokenStatus"], "valid")
        self.assertTrue(3400 <= status["timeRemainingSeconds"] <= 3600, status)
        self.assertIsNone(read_saved("user-email"), "login alone saves nothing")

    def test_login_reads_the_user_record(self):
        base = {"success": True, "token": "h.eyJleHAiOjQxMDI0NDQ4MDB9.s", "smsCredit": 2,
                "user": {"username": "u", "email": "u@x.org", "storage_plan": "plix_year"}}

        def with_user(**changes):
            user = dict(base["user"], **changes)
            return dict(base, user={k: v for k, v in user.items() if v is not Ellipsis})

        cases = [
            (base, {"storagePlan": "plix_year", "storageUsed": 0, "lastLoginDate": None,
                    "storagePlanExpiry": None}),
            (with_user(storage_plan="Plix_year"), {"storagePlan": "free"}),
            (with_user(storage_plan="plix_year "), {"storagePlan": "free"}),
            (with_user(storage_plan="plix_month"), {"storagePlan": "plix_month"}),
            (with_user(storage_used=None), {"storageUsed": 0}),
            (with_user(storage_used=123456789012), {"storageUsed": 123456789012}),
            (with_user(last_login_iso=None), {"lastLoginDate": None}),
        ]
        bad = [dict(base, token=...), dict(base, smsCredit=...), with_user(username=...),
               with_user(email=...), with_user(storage_plan=...)]
        bodies = [body for body, _ in cases] + [{k: v for k, v in b.items() if v is not Ellipsis} for b in bad]
        bodies.append("not json")
        self.script({"rules": sequential("/auth/api/login.php", [
            {"json": b} if not isinstance(b, str) else {"body": b} for b in bodies])})
        answers = self.user.values(*[("login", {"email": "u@x.org", "password": "p"})] * len(bodies))
        for (_, expected), answer in zip(cases, answers):
            self.assertTrue(answer["success"], answer)
            self.assertEqual(list(answer["user"]), ["isAuthenticated", "username", "email", "lastLoginDate",
                                                    "smsCredit", "storagePlan", "storagePlanExpiry",
                                                    "storageUsed", "accountState", "saveCredentials",
                                                    "autoLogin"])
            for key, value in expected.items():
                self.assertEqual(answer["user"][key], value, key)
        for answer in answers[len(cases):]:
            self.assertEqual(answer, {"success": False, "user": None,
                                      "errorKey": "TAVRIN_ERROR_API_INVALID_RESPONSE"})

    def test_tokens_no_request_could_carry_are_refused(self):
        self.sign_in()
        before = stored_token()
        far = "h.eyJleHAiOjQxMDI0NDQ4MDB9."  # "exp" in 2100
        # Empty or blank: "Bearer " and nothing names no session.
        bad = ["", " ", " " * 40,
               far + "s\r\nX-Injected: 1", far + "s\nX", far + "s\u0000tail", far + "s\tx", far + "s\u00e9",
               far + "s\u007f", far + "s" * (1400 * 1024), far + "s" * (16 * 1024 - len(far) + 1)]
        good = far + "s" * (16 * 1024 - len(far))  # at the limit, far above real tokens
        reply = {"success": True, "smsCredit": 1, "user": {"username": "u", "email": "u@x.org", "storage_plan": "free"}}
        self.script({"rules": sequential("/auth/api/login.php", [{"json": dict(reply, token=t)} for t in bad])})
        calls = [("login", {"email": ALICE["email"], "password": ALICE["password"]})] * len(bad)
        for token, answer in zip(bad, self.user.values(*calls)):
            self.assertEqual(answer, {"success": False, "user": None,
                                      "errorKey": "TAVRIN_ERROR_API_INVALID_RESPONSE"}, token[:60])
        # The earlier session is untouched, and its token still goes out.
        self.assertEqual(stored_token(), before)
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.svc.clear_requests()
        self.assertTrue(self.user.value("get_transfer_history")["success"])
        self.assertEqual(header(self.requests()[0], "Authorization"), "Bearer " + before.decode())

        self.script({"rules": [{"path": "/auth/api/login.php", "json": dict(reply, token=good)}]})
        self.assertTrue(self.user.value("login", {"email": "u@x.org", "password": "p"})["success"])
        self.assertEqual(stored_token(), good.encode())

    def test_a_replaced_session_leaves_no_copy_of_its_token_in_memory(self):
        with self.running_host() as (pid, call):
            self.assertTrue(call("login_and_save", {"email": ALICE["email"], "password": ALICE["password"]})["success"])
            first = stored_token()
            self.assertTrue(call("get_transfer_history", {})["success"])
            self.assertEqual(call("check_auth_status", {})["tokenStatus"], "valid")
            self.assertTrue(call("send_sms", {"phoneNumber": "+33612345678", "password": "p", "language": "en"})
                            ["success"])
            self.assertTrue(call("change_password", {"currentPassword": ALICE["password"],
                                                     "newPassword": ALICE["password"]})["success"])
            self.assertTrue(call("login", {"email": BOB["email"], "password": BOB["password"]})["success"])
            self.assertNotEqual(stored_token(), first)
            memory = process_memory(pid)
            self.assertGreater(len(memory), 1 << 20)
            # Not the whole token, nor any piece of it long enough to tell
            # (pieces the new token shares with it, as the JWT header, aside).
            current = stored_token()
            found = pieces_in(memory, first, but_not_in=current)
            self.assertEqual(found, [], "pieces of the old token at offsets %s" % found)

    def test_passwords_the_page_sends_leave_no_piece_in_memory(self):
        from ipc_user import BUILD
        passwords = {what: random_secret(what) for what in ("sign-in", "new", "sms", "decryption")}
        self.script({"accounts": [dict(ALICE, password=passwords["sign-in"])]})
        plain = self.user.root / "plain.bin"
        plain.write_bytes(b"x" * 5000)
        subprocess.run([str(BUILD / "corvalen-vault"), "encrypt", "-i", str(plain), "--password",
                        passwords["decryption"]], cwd=self.user.root, env=self.user.vars, check=True,
                       capture_output=True, timeout=120)
        # Each thread that answered waits long after its answer, as a loaded
        # machine may leave it: the copies it had not yet wiped then stay for the scan.
        with self.running_host("--linger-after-answer", "600000") as (pid, call):
            self.assertTrue(call("login", {"email": ALICE["email"], "password": passwords["sign-in"]})["success"])
            self.assertTrue(call("send_sms", {"phoneNumber": "+33612345678", "password": passwords["sms"],
                                              "language": "en"})["success"])
            self.assertTrue(call("change_password", {"currentPassword": passwords["sign-in"],
                                                     "newPassword": passwords["new"]})["success"])
            self.assertTrue(call("decrypt_file", {"filePath": str(self.user.root / "corvalen_plain.cry"),
                                                  "password": passwords["decryption"],
                                                  "outputPath": str(self.user.root / "back.bin")})["success"])
            self.assertEqual((self.user.root / "back.bin").read_bytes(), plain.read_bytes())
            # Calls without secrets afterwards, as the page makes them.
            self.assertEqual(call("check_auth_status", {})["tokenStatus"], "missing")
            self.assertFalse(call("get_stored_credentials", {})["hasCredentials"])
            memory = process_memory(pid)
            self.assertGreater(len(memory), 1 << 20)
            for what, password in passwords.items():
                found = pieces_in(memory, password)
                self.assertEqual(found, [], "pieces of the %s password %r at offsets %s:\n%s"
                                 % (what, password, found, where(pid, password) if found else ""))

    def test_auto_login_without_saved_login_sends_nothing(self):
        self.assertEqual(self.user.raw_value("auto_login"),
                         '{"success":false,"user":null,"errorKey":"TAVRIN_ERROR_API_NOT_AUTHENTICATED"}')
        plant_saved("user-email", ALICE["email"])
        self.assertEqual(self.user.value("auto_login")["errorKey"], NOT_AUTH)
        self.assertEqual(self.requests(), [])

    def test_a_reloaded_page_gets_the_account_of_the_stored_token(self):
        # Two command hosts on one keyring, as two windows of one user.
        def profile(answer):
            return answer["user"]["username"] if answer["success"] else answer["errorKey"]

        def shared_entry(data):
            out = secret_tool("store", "--label=session profile", "service", "org.corvalen.dovez",
                              "account", "session_profile", data=data)
            self.assertEqual(out.returncode, 0, out.stderr)

        with self.running_host() as (_, first), self.running_host() as (_, second):
            self.assertTrue(first("login", {"email": ALICE["email"], "password": ALICE["password"]})["success"])
            self.assertEqual(profile(first("auto_login", {})), "alice")
            self.assertTrue(second("login", {"email": BOB["email"], "password": BOB["password"]})["success"])
            self.assertEqual([profile(first("auto_login", {})) for _ in range(2)], ["bob", "bob"])
            self.assertEqual(first("auto_login", {})["user"]["email"], BOB["email"])
            # A profile entry that names another token names no account.
            self.assertTrue(second("login", {"email": ALICE["email"], "password": ALICE["password"]})["success"])
            shared_entry(b'{"token":"00","username":"mallory","email":"m@x.org","smsCredit":1,'
                         b'"storagePlan":"free","storageUsed":0}')
            self.assertEqual(profile(first("auto_login", {})), NOT_AUTH)
            self.assertTrue(second("login", {"email": BOB["email"], "password": BOB["password"]})["success"])
            self.assertEqual(profile(first("auto_login", {})), "bob")
            # Signed out elsewhere: signed out here too, and the entry is gone.
            self.assertTrue(second("logout", {})["success"])
            self.assertEqual(profile(first("auto_login", {})), NOT_AUTH)
            self.assertNotEqual(secret_tool("lookup", "service", "org.corvalen.dovez", "account",
                                            "session_profile").returncode, 0)
            # A new sign-in elsewhere after that still reads as its account.
            self.assertTrue(second("login", {"email": ALICE["email"], "password": ALICE["password"]})["success"])
            self.assertEqual(profile(first("auto_login", {})), "alice")
        # A run that signed in nowhere restores nothing from the token alone.
        self.assertEqual(self.user.value("auto_login")["errorKey"], NOT_AUTH)

    def test_auth_error_table_for_every_account_command(self):
        plant_saved("user-email", ALICE["email"])
        plant_saved("user-password", ALICE["password"])
        commands = [
            ("/auth/api/login.php", "login", {"email": "a@x.org", "password": "p"}),
            ("/auth/api/login.php", "login_and_save", {"email": "a@x.org", "password": "p"}),
            ("/auth/api/login.php", "auto_login", {}),
            ("/auth/api/forgot_password.php", "forgot_password", {"email": "a@x.org", "language": "fr"}),
            ("/auth/api/verify_reset_code.php", "verify_reset_code",
             {"email": "a@x.org", "code": "1", "newPassword": "n"}),
            ("/auth/api/protected/change_password.php", "change_password",
             {"currentPassword": "c", "newPassword": "n"}),
            ("/auth/api/create_account.php", "create_account",
             {"username": "u", "password": "p", "email": "a@x.org", "language": "en"}),
        ]
        self.sign_in()
        for path, name, args in commands:
            with self.subTest(name):
                self.script({"rules": sequential(path, [rule_reply(s, b) for s, b, _ in AUTH_ERRORS])})
                answers = self.user.values(*[(name, args)] * len(AUTH_ERRORS))
                for (status, body, key), answer in zip(AUTH_ERRORS, answers):
                    self.assertEqual(answer["success"], False)
                    self.assertEqual(answer["errorKey"], key, (status, body))
                    self.assertEqual(list(answer)[-1], "errorKey")
        # No failure touched the session or the saved login.
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.assertEqual(read_saved("user-password"), ALICE["password"].encode())

    def test_unreachable_service_is_a_network_error(self):
        self.sign_in()
        plant_saved("user-email", ALICE["email"])
        plant_saved("user-password", ALICE["password"])
        self.user.base = "https://127.0.0.1:9/auth/api"  # nothing listens there
        calls = [("login", {"email": "a@x.org", "password": "Secret-Pass-1"}),
                 ("auto_login", {}),
                 ("forgot_password", {"email": "a", "language": "en"}),
                 ("verify_reset_code", {"email": "a", "code": "c", "newPassword": "n"}),
                 ("change_password", {"currentPassword": "Secret-Pass-1", "newPassword": "n"}),
                 ("create_account", {"username": "u", "password": "p", "email": "e", "language": "en"})]
        for (name, _), answer in zip(calls, self.user.values(*calls)):
            self.assertEqual((answer["success"], answer["errorKey"]), (False, "TAVRIN_ERROR_API_NETWORK"), name)
        # The one diagnostic line is the sign-in's (twice: login and auto_login), without secrets.
        lines = [line for line in self.user.stderr.splitlines() if line.strip()]
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(all(line.startswith("[tavrin-core] Login network error: ") for line in lines), lines)
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.assertEqual(read_saved("user-password"), ALICE["password"].encode())

    # -- session ----------------------------------------------------------

    def test_logout_and_status(self):
        missing = '{"success":true,"isAuthenticated":false,"tokenStatus":"missing",' \
                  '"timeRemainingSeconds":null,"errorKey":null}'
        self.assertEqual(self.user.raw_value("check_auth_status"), missing)
        self.assertEqual(self.user.lines(("logout", {}), ("logout", {})),
                         ['{"ok":true,"value":{"success":true,"errorKey":null}}'] * 2)
        self.script({"token_ttl": 1})
        self.sign_in()
        time.sleep(1.2)
        self.assertEqual(self.status(), {"success": True, "isAuthenticated": False, "tokenStatus": "expired",
                                         "timeRemainingSeconds": None, "errorKey": None})
        self.script({"token_ttl": 3600})
        self.sign_in()
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.assertEqual(self.user.value("logout"), {"success": True, "errorKey": None})
        self.assertEqual(self.user.raw_value("check_auth_status"), missing)
        self.assertEqual(self.requests(), [], "the session commands never call the service")

    def timed(self, *calls):
        """The calls' answers, run in one process, and the seconds they took."""
        start = time.monotonic()
        answers = self.user.values(*calls)
        return answers, time.monotonic() - start

    def test_locked_keyring_sign_out_is_no_success_and_leaves_what_it_says(self):
        self.assertTrue(self.user.value("login_and_save", {"email": ALICE["email"],
                                                           "password": ALICE["password"]})["success"])
        self.svc.clear_requests()
        with locked_keyring():
            answers, took = self.timed(("logout", {}), ("clear_stored_credentials", {}), ("check_auth_status", {}),
                                       ("get_stored_credentials_with_password", {}))
        # The token could not be deleted, because the keyring is locked: said
        # so. Clearing the saved login has no failure reply; the readers never
        # prompt and find nothing.
        self.assertEqual(answers, [
            {"success": False, "errorKey": "TAVRIN_ERROR_KEYRING_LOCKED"}, None,
            {"success": True, "isAuthenticated": False, "tokenStatus": "missing", "timeRemainingSeconds": None,
             "errorKey": None},
            {"success": True, "hasCredentials": False, "email": None, "password": None, "errorKey": None}])
        # Four main-thread commands, each within its own 2 s budget.
        self.assertLess(took, 4 * 2 + 5)
        # Unlocked: still signed in, the saved login still there.
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.assertEqual((read_saved("user-email"), read_saved("user-password")),
                         (ALICE["email"].encode(), ALICE["password"].encode()))
        self.assertEqual(self.user.values(("logout", {}), ("check_auth_status", {}))[0],
                         {"success": True, "errorKey": None})
        self.assertEqual(self.status()["tokenStatus"], "missing")
        self.assertEqual(self.requests(), [])

    def test_locked_keyring_sign_in_and_password_change_leave_the_old_state(self):
        self.assertTrue(self.user.value("login_and_save", {"email": ALICE["email"],
                                                           "password": ALICE["password"]})["success"])
        alice_token = stored_token()
        self.assertTrue(alice_token)
        self.svc.clear_requests()
        with locked_keyring():
            (saved, changed), took = self.timed(
                ("login_and_save", {"email": BOB["email"], "password": BOB["password"]}),
                ("change_password", {"currentPassword": ALICE["password"], "newPassword": "x"}))
        # The service took Bob's sign-in, but his token could not be stored
        # (the unlock prompt could not be shown): the sign-in fails as locked,
        # not as an I/O error, and nothing of his is saved. The password
        # change finds no token it may read and sends nothing.
        self.assertEqual(saved, {"success": False, "user": None, "errorKey": "TAVRIN_ERROR_KEYRING_LOCKED"})
        self.assertEqual(changed, {"success": False, "errorKey": NOT_AUTH})
        self.assertEqual([r["path"] for r in self.requests()], ["/auth/api/login.php"])
        self.assertLess(took, 2 * 20 + 5)
        # Unlocked: Alice's session and saved login are as they were.
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.assertEqual(stored_token(), alice_token)
        self.assertEqual((read_saved("user-email"), read_saved("user-password")),
                         (ALICE["email"].encode(), ALICE["password"].encode()))

    # -- passwords --------------------------------------------------------

    def test_password_reset_requests(self):
        self.sign_in()  # the reset requests carry no token even then
        plant_saved("user-email", ALICE["email"])
        plant_saved("user-password", ALICE["password"])
        self.script({"reset_code": "123456"})
        answers = self.user.values(
            ("forgot_password", {"email": "alice@example.com", "language": "fr"}),
            ("verify_reset_code", {"email": "alice@example.com", "code": "000000", "newPassword": "x"}),
            ("verify_reset_code", {"newPassword": "N3w\"pass\\", "code": "123456", "email": "alice@example.com"}),
            ("forgot_password", {"email": "", "language": "xx"}))
        self.assertEqual(answers, [{"success": True, "errorKey": None},
                                   {"success": False, "errorKey": "TAVRIN_ERROR_API_INVALID_RESET_CODE"},
                                   {"success": True, "errorKey": None},
                                   {"success": True, "errorKey": None}])
        reqs = self.requests()
        self.assertEqual([r["path"] for r in reqs], ["/auth/api/forgot_password.php",
                                                     "/auth/api/verify_reset_code.php",
                                                     "/auth/api/verify_reset_code.php",
                                                     "/auth/api/forgot_password.php"])
        self.assertEqual(body_bytes(reqs[0]), b'{"email":"alice@example.com","language":"fr"}')
        self.assertEqual(body_bytes(reqs[2]),
                         b'{"code":"123456","email":"alice@example.com","new_password":"N3w\\"pass\\\\"}')
        self.assertEqual(body_bytes(reqs[3]), b'{"email":"","language":"xx"}')
        for r in reqs:
            self.assertEqual(header(r, "Content-Type"), "application/json")
            self.assertNotIn("authorization", header_names(r))
        # A reset changes nothing here: token and saved login stay.
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.assertEqual(read_saved("user-password"), ALICE["password"].encode())

    def test_change_password(self):
        # Without a token: refused at once, nothing sent.
        args = {"currentPassword": ALICE["password"], "newPassword": "N3w\"pass\\"}
        self.assertEqual(self.user.raw_value("change_password", args),
                         '{"success":false,"errorKey":"TAVRIN_ERROR_API_NOT_AUTHENTICATED"}')
        self.assertEqual(self.requests(), [])

        # Refused by the service: token and saved login stay.
        self.assertTrue(self.user.value("login_and_save", {"email": ALICE["email"],
                                                           "password": ALICE["password"]})["success"])
        self.svc.clear_requests()
        self.assertEqual(self.user.value("change_password", {"currentPassword": "wrong", "newPassword": "x"}),
                         {"success": False, "errorKey": "TAVRIN_ERROR_API_INVALID_CREDENTIALS"})
        self.assertEqual(self.status()["tokenStatus"], "valid")
        self.assertEqual(read_saved("user-password"), ALICE["password"].encode())

        # Accepted: the token and the saved login are gone.
        self.svc.clear_requests()
        self.assertEqual(self.user.value("change_password", args), {"success": True, "errorKey": None})
        [req] = self.requests()
        self.assertEqual(req["path"], "/auth/api/protected/change_password.php")
        self.assertEqual(body_bytes(req), b'{"current_password":"Secret-Pass-1","new_password":"N3w\\"pass\\\\"}')
        names = header_names(req)
        self.assertLess(names.index("content-type"), names.index("authorization"))
        self.assertTrue(header(req, "Authorization").startswith("Bearer ey"))
        self.assertEqual(self.status()["tokenStatus"], "missing")
        self.assertEqual(self.user.value("get_stored_credentials")["hasCredentials"], False)
        self.assertIsNone(read_saved("user-password"))

    def test_change_password_replies_that_count_as_success(self):
        # Whatever a 2xx says, and an expired token is still sent.
        for reply in ({"status": 204, "body": ""}, {"status": 200, "json": {"success": False}}):
            self.sign_in()
            self.script({"rules": [dict(reply, path="/auth/api/protected/change_password.php")]})
            self.assertEqual(self.user.value("change_password", {"currentPassword": "a", "newPassword": "b"}),
                             {"success": True, "errorKey": None})
        self.script({"token_ttl": -10})
        self.sign_in()
        self.assertEqual(self.user.value("change_password", {"currentPassword": "a", "newPassword": "b"}),
                         {"success": False, "errorKey": "TAVRIN_ERROR_API_TOKEN_EXPIRED"})
        self.assertEqual(self.status()["tokenStatus"], "expired")

    # -- account creation -------------------------------------------------

    def test_create_account_request(self):
        self.sign_in()  # no token goes with the request even then
        before = self.status()["tokenStatus"]
        args = {"username": "carol", "password": "N3w\"pass\\", "email": "carol@example.com", "language": "de"}
        self.script({"platforms": ["linux"]})
        self.assertEqual(self.user.raw_value("create_account", args), '{"success":true,"errorKey":null}')
        [req] = self.requests()
        self.assertEqual(req["path"], "/auth/api/create_account.php")
        self.assertEqual(body_bytes(req), b'{"email":"carol@example.com","language":"de","password":"N3w\\"pass\\\\",'
                                          b'"platform":"linux","username":"carol"}')
        self.assertEqual(header(req, "Content-Type"), "application/json")
        self.assertNotIn("authorization", header_names(req))
        self.assertEqual(self.status()["tokenStatus"], before)
        self.assertIsNone(read_saved("user-email"))
        # The account exists now; a second creation is refused by the service.
        self.assertEqual(self.user.value("create_account", args)["errorKey"],
                         "TAVRIN_ERROR_API_USER_ALREADY_EXISTS")

    def test_create_account_success_replies(self):
        replies = [
            ({"status": 200, "json": {"success": True}}, None),
            ({"status": 200, "json": {"success": True, "sms_credit": 3, "message": "hi"}}, None),
            ({"status": 201, "json": {"success": True}}, None),
            ({"status": 200, "json": {"success": False, "message": "no"}}, "TAVRIN_ERROR_API_ACCOUNT_CREATION_FAILED"),
            ({"status": 200, "json": {"message": "no success"}}, "TAVRIN_ERROR_API_INVALID_RESPONSE"),
            ({"status": 200, "json": {"success": "true"}}, "TAVRIN_ERROR_API_INVALID_RESPONSE"),
            ({"status": 200, "body": ""}, "TAVRIN_ERROR_API_INVALID_RESPONSE"),
            ({"status": 200, "body": "<html></html>", "content_type": "text/html"},
             "TAVRIN_ERROR_API_INVALID_RESPONSE"),
        ]
        self.script({"rules": sequential("/auth/api/create_account.php", [r for r, _ in replies])})
        args = {"username": "u", "password": "p", "email": "e@x.org", "language": "en"}
        answers = self.user.values(*[("create_account", args)] * len(replies))
        for (reply, key), answer in zip(replies, answers):
            self.assertEqual(answer, {"success": key is None, "errorKey": key}, reply)


if __name__ == "__main__":
    unittest.main()
