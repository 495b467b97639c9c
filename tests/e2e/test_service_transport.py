"""The service client's transport through corvalen-ipc against a local HTTPS
test service that misbehaves on purpose: redirects to another host name,
replies that trickle, kept-alive connections closed before the reply, files
that change while they are sent; in a D-Bus session and keyring of this
file's own."""

import json
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ipc_user import IPC  # noqa: E402
from service_user import (ServiceTestCase, ServiceUser, header, in_private_session, read_saved,  # noqa: E402
                          stored_token)

in_private_session(__file__)

NETWORK = "TAVRIN_ERROR_API_NETWORK"
READING = "TAVRIN_ERROR_READING_FILE_CONTENT"
AUTH = "/auth/api"
PROT = "/auth/api/protected"
MiB = 1024 * 1024
LOGIN = {"email": "alice@example.com", "password": "Secret-Pass-1"}


def wait_for(condition, seconds=60, what="condition"):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class ServiceTransport(ServiceTestCase):
    def setUp(self):
        self.user = ServiceUser(self.svc, prefix="transport-e2e-")
        self.svc.set_script({})
        self.user.values(("logout", {}))
        self.svc.clear_requests()

    def tearDown(self):
        self.user.close()

    def sign_in(self):
        self.assertTrue(self.user.value("login", LOGIN)["success"])
        self.svc.clear_requests()

    def start(self, lines):
        """corvalen-ipc running `lines` (script lines) in the background."""
        script = self.user.root / "background.txt"
        script.write_text("".join(line + "\n" for line in lines))
        return subprocess.Popen([str(IPC), *self.user.ipc_args(), "--script", str(script)], env=self.user.vars,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def test_secrets_never_follow_a_redirect_to_another_host(self):
        # "localhost" names this same server under another origin: any
        # request that reached it would be in the log.
        calls = [
            ("login", AUTH + "/login.php", LOGIN, False),
            ("login_and_save", AUTH + "/login.php", LOGIN, False),
            ("send_sms", PROT + "/send_sms.php",
             {"phoneNumber": "+33600000000", "password": "sms-secret", "language": "fr"}, True),
            ("change_password", PROT + "/change_password.php",
             {"currentPassword": "Secret-Pass-1", "newPassword": "New-Pass-2"}, True),
        ]
        for status in (307, 308):
            for name, path, args, needs_session in calls:
                with self.subTest(command=name, status=status):
                    self.user.values(("logout", {}))
                    if needs_session:
                        self.sign_in()
                    self.svc.clear_requests()
                    self.svc.set_script({"rules": [
                        {"path": path, "redirect": {"count": 1, "host": "localhost", "status": status}}]})
                    answer = self.user.value(name, args)
                    self.assertEqual((answer["success"], answer["errorKey"]), (False, NETWORK), answer)
                    reqs = self.svc.requests()
                    self.assertEqual([r["path"] for r in reqs], [path])
                    self.assertTrue(header(reqs[0], "Host").startswith("127.0.0.1:"))
                    self.svc.set_script({})
                    status_now = self.user.value("check_auth_status")["tokenStatus"]
                    self.assertEqual(status_now, "valid" if needs_session else "missing")

    def test_a_request_with_a_body_is_never_sent_again_without_it(self):
        # The redirect targets answer a GET with 200 (the history's body even
        # holds "success":true): following them would report a success.
        versions = "/api/versions.php"
        history = PROT + "/file_transfer_history.php"
        calls = [
            ("change_password", PROT + "/change_password.php", {"currentPassword": "wrong", "newPassword": "x"}),
            ("verify_reset_code", AUTH + "/verify_reset_code.php",
             {"email": LOGIN["email"], "code": "000000", "newPassword": "x"}),
            ("forgot_password", AUTH + "/forgot_password.php", {"email": LOGIN["email"], "language": "fr"}),
            ("delete_transfer", PROT + "/file_transfer_delete.php", {"transferId": "t1"}),
            ("send_sms", PROT + "/send_sms.php", {"phoneNumber": "+33600000000", "password": "p", "language": "fr"}),
        ]
        self.assertTrue(self.user.value("login_and_save", LOGIN)["success"])
        token = stored_token()
        saved = read_saved("user-password")
        self.assertIsNotNone(token)
        for status in (301, 302, 303):
            for name, path, args in calls:
                for target in ([versions, history] if name == "send_sms" else [versions]):
                    with self.subTest(command=name, status=status, target=target):
                        self.svc.clear_requests()
                        self.svc.set_script({"rules": [{"path": path, "redirect": {"status": status, "to": target}}]})
                        answer = self.user.value(name, args)
                        self.assertEqual((answer["success"], answer["errorKey"]), (False, NETWORK), answer)
                        self.assertEqual([r["path"] for r in self.svc.requests()], [path])
                        self.assertEqual(stored_token(), token)
                        self.assertEqual(read_saved("user-password"), saved)
        # The old password still signs in: nothing was changed.
        self.svc.set_script({})
        self.assertTrue(self.user.value("login", LOGIN)["success"])

    def test_file_work_does_not_wait_behind_slow_service_calls(self):
        # More slow calls than processors: each would hold a worker for a
        # minute if the service calls shared the workers with file work.
        slow = max(8, os.cpu_count() or 1)
        self.svc.set_script({"rules": [{"path": AUTH + "/login.php", "json": {"success": True},
                                        "trickle": {"bytes_per_s": 2, "seconds": 120}}]})
        plain = self.user.tmp / "small.txt"
        plain.write_bytes(b"local work\n" * 100)
        encrypt = {"filePath": str(plain), "outputPath": None, "certificateParams": None,
                   "encryptionMode": "PASSWORD"}
        proc = self.start(["& login " + json.dumps(LOGIN)] * slow + ["encrypt_file " + json.dumps(encrypt)])
        try:
            wait_for(lambda: len(self.svc.requests()) >= slow, what="the slow calls to reach the service")
            started = time.monotonic()
            line = proc.stdout.readline()
            elapsed = time.monotonic() - started
        finally:
            self.stop(proc)
        answer = json.loads(line)
        self.assertTrue(answer["ok"] and answer["value"]["success"], line)
        self.assertLess(elapsed, 30, "encrypt_file waited behind the service calls")

    def test_upload_accepts_regular_files_only(self):
        self.sign_in()
        fifo = self.user.tmp / "pipe.cry"
        os.mkfifo(fifo)
        folder = self.user.tmp / "folder.cry"
        folder.mkdir()
        for path in (fifo, folder, Path("/dev/null"), Path("/dev/zero")):
            with self.subTest(path=str(path)):
                # A pipe without writer would block an open for ever: the
                # call must answer well before the host's own time-out.
                script = self.user.root / "upload.txt"
                script.write_text("upload_file " + json.dumps(
                    {"filePath": str(path), "recipientEmail": "r@x.org", "language": "en"}) + "\n")
                out = subprocess.run([str(IPC), *self.user.ipc_args(), "--script", str(script)],
                                     env=self.user.vars, capture_output=True, text=True, timeout=60)
                answer = json.loads(out.stdout)
                self.assertEqual(answer["value"]["errorKey"], READING, out.stdout)
        self.assertEqual(self.svc.requests(), [])

    def test_closed_kept_alive_connections_never_duplicate_an_upload_request(self):
        self.sign_in()
        self.svc.set_script({"upload": {"chunk_size": MiB}, "rules": [
            {"path": PROT + "/chunked_upload_chunk.php", "close": True, "reused_only": True},
            {"path": PROT + "/chunked_upload_finalize.php", "close": True, "reused_only": True}]})
        data = os.urandom(5 * MiB + 1)
        path = self.user.tmp / "once.cry"
        path.write_bytes(data)
        answer = self.user.value("upload_file", {"filePath": str(path), "recipientEmail": "r@x.org",
                                                 "language": "en"})
        self.assertTrue(answer["success"], answer)
        reqs = self.svc.requests()
        self.assertEqual([r["path"].rsplit("/", 1)[1] for r in reqs],
                         ["chunked_upload_start.php"] + ["chunked_upload_chunk.php"] * 6 +
                         ["chunked_upload_finalize.php"])
        self.assertEqual(self.svc.httpd.state.transfers[-1]["size"], len(data))

    def test_file_rewritten_during_a_chunked_upload_fails(self):
        self.sign_in()
        self.svc.set_script({"upload": {"chunk_size": MiB}, "rules": [
            {"path": PROT + "/chunked_upload_chunk.php", "times": 1, "hold_until": "release"}]})
        path = self.user.tmp / "rewritten.cry"
        path.write_bytes(os.urandom(5 * MiB + 1))
        os.utime(path, (1_000_000_000, 1_000_000_000))
        proc = self.start(["upload_file " + json.dumps({"filePath": str(path), "recipientEmail": "r@x.org",
                                                        "language": "en"})])
        try:
            # Chunk 0 is read and waits at the service: rewrite the file in
            # place, same size, before chunk 1 is read.
            held = Path(self.svc.dir) / "held"
            wait_for(held.exists, what="the first chunk")
            with open(path, "r+b") as f:
                f.write(os.urandom(5 * MiB + 1))
            (Path(self.svc.dir) / "release").touch()
            out, _ = proc.communicate(timeout=120)
        finally:
            self.stop(proc)
        answer = json.loads(out)
        self.assertEqual((answer["value"]["success"], answer["value"]["errorKey"]), (False, READING), out)
        paths = [r["path"].rsplit("/", 1)[1] for r in self.svc.requests()]
        self.assertNotIn("chunked_upload_finalize.php", paths)
        self.assertEqual(paths.count("chunked_upload_chunk.php"), 1)


if __name__ == "__main__":
    unittest.main()
