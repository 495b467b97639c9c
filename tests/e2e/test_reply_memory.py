"""Service replies padded with values no reader looks at, just under the reply
cap: the command host's peak memory stays small and the answers are those of
the same replies without the padding. Against the local HTTPS test service,
in a D-Bus session and keyring of this file's own."""
import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ipc_user import IPC  # noqa: E402
from service_user import ServiceTestCase, ServiceUser, in_private_session  # noqa: E402

in_private_session(__file__)

ALICE = {"email": "alice@example.com", "password": "Secret-Pass-1", "username": "alice"}
LOGIN = ("login", {"email": ALICE["email"], "password": ALICE["password"]})
HISTORY = ("get_transfer_history", {})
REPLY_CAP = 8 << 20
PEAK_LIMIT_KIB = 64 * 1024


def padded(reply, item):
    """`reply` with an unread member "x" holding `item` repeated up to the reply cap."""
    head = json.dumps(reply)[:-1] + ',"x":['
    count = (REPLY_CAP - len(head) - 64) // (len(item) + 1)
    return head + ",".join([item] * count) + "]}"


TRANSFER = {"id": "t1", "recipient_email": "bob@example.com", "original_filename": "a.pdf",
            "expires_at_iso": "2030-01-01T00:00:00Z", "downloaded_at_iso": None, "file_deleted_at_iso": None,
            "status": "available"}
LOGIN_REPLY = {"success": True, "token": "h.eyJleHAiOjQxMDI0NDQ4MDB9.s", "smsCredit": 4,
               "user": {"username": "alice", "email": ALICE["email"], "storage_plan": "free"}}
LOGIN_ERROR = {"success": False, "error": "AUTH_INVALID_CREDENTIALS", "message": "AUTH_INVALID_CREDENTIALS"}
HISTORY_REPLY = {"success": True, "transfers": [TRANSFER], "storage_used": 12}
HISTORY_ERROR = {"success": False, "error": "SERVERR_TRANSFER_NOT_FOUND"}


class ReplyMemory(ServiceTestCase):
    def setUp(self):
        self.user = ServiceUser(self.svc, prefix="reply-memory-")
        self.svc.set_script({"accounts": [ALICE]})
        self.user.values(("logout", {}))

    def tearDown(self):
        self.user.close()

    def run_measured(self, *calls):
        """The answers of the calls, run in one command host, and its peak memory in KiB
        (VmHWM of the running host: a child's rusage would count the parent it was forked from)."""
        p = subprocess.Popen([str(IPC), *self.user.ipc_args(), "--script", "/dev/stdin"], env=self.user.vars,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            answers = []
            for name, args in calls:
                p.stdin.write("%s %s\n" % (name, json.dumps(args)))
                p.stdin.flush()
                line = json.loads(p.stdout.readline())
                self.assertTrue(line["ok"], line)
                answers.append(line["value"])
            with open("/proc/%d/status" % p.pid) as f:
                peak = [int(line.split()[1]) for line in f if line.startswith("VmHWM:")][0]
        finally:
            p.stdin.close()
            p.wait(timeout=60)
        return answers, peak

    def test_padded_replies_keep_memory_small_and_answers_unchanged(self):
        cases = [
            ("login", 200, LOGIN_REPLY, [LOGIN], lambda a: (a[0]["success"], a[0]["user"]["smsCredit"]), (True, 4)),
            ("login error", 400, LOGIN_ERROR, [LOGIN], lambda a: a[0]["errorKey"],
             "TAVRIN_ERROR_API_INVALID_CREDENTIALS"),
            ("history", 200, HISTORY_REPLY, [LOGIN, HISTORY],
             lambda a: (a[1]["success"], [t["id"] for t in a[1]["transfers"]], a[1]["storageUsed"]),
             (True, ["t1"], 12)),
            ("history error", 404, HISTORY_ERROR, [LOGIN, HISTORY], lambda a: a[1]["errorKey"],
             "TAVRIN_ERROR_API_TRANSFER_NOT_FOUND"),
        ]
        paths = {"login": "/auth/api/login.php", "history": "/auth/api/protected/file_transfer_history.php"}
        for what, status, reply, calls, answer_of, expected in cases:
            path = paths[what.split()[0]]
            for item in ("0", "{}"):
                with self.subTest(what, padding=item):
                    body = padded(reply, item)
                    self.assertLess(len(body), REPLY_CAP)
                    self.svc.set_script({"accounts": [ALICE], "rules": [
                        {"path": path, "status": status, "body": body, "content_type": "application/json"}]})
                    answers, peak_kib = self.run_measured(*calls)
                    self.assertEqual(answer_of(answers), expected)
                    self.assertLess(peak_kib, PEAK_LIMIT_KIB, "peak memory %d KiB" % peak_kib)


    def test_a_burst_of_large_histories_is_bounded_and_given_back(self):
        # 32 histories of about 3.3 MB asked for at once, each entry with members no reader keeps.
        entries = [dict(TRANSFER, id="t%d" % i, message="Here is the signed report, as agreed. " * 14)
                   for i in range(4400)]
        body = json.dumps(dict(HISTORY_REPLY, transfers=entries))
        self.assertGreater(len(body), 3_200_000)
        self.svc.set_script({"accounts": [ALICE], "log_body_limit": 0, "rules": [
            {"path": "/auth/api/protected/file_transfer_history.php", "body": body,
             "content_type": "application/json"}]})
        p = subprocess.Popen([str(IPC), *self.user.ipc_args(), "--script", "/dev/stdin"], env=self.user.vars,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def status(field):
            with open("/proc/%d/status" % p.pid) as f:
                return [int(line.split()[1]) for line in f if line.startswith(field + ":")][0]

        try:
            p.stdin.write("%s %s\ncheck_auth_status {}\n" % (LOGIN[0], json.dumps(LOGIN[1])))
            p.stdin.flush()
            for _ in range(2):
                self.assertTrue(json.loads(p.stdout.readline())["ok"])
            base = status("VmRSS")
            p.stdin.write("& get_transfer_history {}\n" * 32)
            p.stdin.flush()
            for _ in range(32):
                answer = json.loads(p.stdout.readline())
                self.assertEqual(len(answer["value"]["transfers"]), len(entries))
            peak = status("VmHWM")
            self.assertLess(peak, 512 * 1024, "peak %d KiB" % peak)
            # Given back once the last is answered, long before idle threads end.
            deadline = time.monotonic() + 4
            while status("VmRSS") - base >= 64 * 1024 and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertLess(status("VmRSS") - base, 64 * 1024, "base %d KiB" % base)
        finally:
            p.stdin.close()
            p.wait(timeout=60)
            p.stdout.close()


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
