"""Transfer history, deletion, limits, SMS and upload commands, driven
through corvalen-ipc against the local HTTPS test service, in a D-Bus session
and gnome-keyring of this file's own."""

import json
import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_user import (ServiceTestCase, ServiceUser, body_bytes, header, header_names,  # noqa: E402
                          in_private_session, rule_reply, sequential)
from fake_service import sample_transfers  # noqa: E402

in_private_session(__file__)

NOT_AUTH = "TAVRIN_ERROR_API_NOT_AUTHENTICATED"
INVALID = "TAVRIN_ERROR_API_INVALID_RESPONSE"
UNKNOWN = "TAVRIN_ERROR_API_UNKNOWN"
PROT = "/auth/api/protected"
BOUNDARY = re.compile(r"multipart/form-data; boundary=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")
LIMITS = ('{"maxFilesFree":3,"maxFilesPlix":50,"maxSizeFree":5242880,"maxSizePlix":104857600,'
          '"expiryHoursFree":48,"expiryHoursPlix":168,"storageSizePlix":1073741824}')
SINGLE_MAX = 5242880

# Error replies of the transfer endpoints: a text "error" decides, else the status.
TRANSFER_ERRORS = [
    (401, {"error": "AUTH_REQUIRED"}, NOT_AUTH),
    (401, {"error": "SERVERR_AUTH_REQUIRED"}, NOT_AUTH),
    (401, {"error": "AUTH_INVALID_CREDENTIALS"}, "TAVRIN_ERROR_API_INVALID_CREDENTIALS"),
    (401, {"error": "AUTH_TOKEN_EXPIRED"}, "TAVRIN_ERROR_API_TOKEN_EXPIRED"),
    (400, {"error": "VALIDATION_MISSING_FIELDS"}, "TAVRIN_ERROR_API_VALIDATION"),
    (400, {"error": "SERVERR_VALIDATION_MISSING_FIELDS"}, "TAVRIN_ERROR_API_VALIDATION"),
    (404, {"error": "SERVERR_TRANSFER_NOT_FOUND"}, "TAVRIN_ERROR_API_TRANSFER_NOT_FOUND"),
    (410, {"error": "SERVERR_TRANSFER_NOT_AVAILABLE"}, "TAVRIN_ERROR_API_TRANSFER_NOT_AVAILABLE"),
    (410, {"error": "SERVERR_UPLOAD_EXPIRED"}, "TAVRIN_ERROR_API_UPLOAD_EXPIRED"),
    (400, {"error": "SERVERR_INVALID_CHUNK_INDEX"}, "TAVRIN_ERROR_API_INVALID_CHUNK_INDEX"),
    (400, {"error": "SERVERR_INCOMPLETE_UPLOAD"}, "TAVRIN_ERROR_API_INCOMPLETE_UPLOAD"),
    (400, {"error": "INVALID_ENCRYPTED_FILE"}, "TAVRIN_ERROR_API_INVALID_ENCRYPTED_FILE"),
    (429, {"error": "SERVERR_MAX_FILES_LIMIT_REACHED"}, "TAVRIN_ERROR_API_MAX_FILES_LIMIT_REACHED"),
    (403, {"error": "SERVERR_STORAGE_QUOTA_EXCEEDED"}, "TAVRIN_ERROR_API_STORAGE_QUOTA_EXCEEDED"),
    (402, {"error": "NO_CREDITS_SMS"}, "TAVRIN_ERROR_API_NO_SMS_CREDITS"),
    (400, {"error": "INVALID_PHONE_NUMBER"}, "TAVRIN_ERROR_API_INVALID_PHONE_NUMBER"),
    (500, {"error": "OVH_API_ERROR"}, "TAVRIN_ERROR_API_SMS_SENDING_FAILED"),
    (413, {"error": "SERVERR_FILE_TOO_LARGE"}, "TAVRIN_ERROR_FILE_SIZE_TOO_BIG"),
    (500, {"error": "SOMETHING_NEW"}, UNKNOWN),
    (404, {"error": "auth_required"}, UNKNOWN),
    # Without a text code the status decides.
    (400, "<html>bad</html>", "TAVRIN_ERROR_API_VALIDATION"),
    (401, "", NOT_AUTH),
    (403, "<html>no</html>", "TAVRIN_ERROR_API_NO_SMS_CREDITS"),
    (404, {"error": 5}, "TAVRIN_ERROR_API_TRANSFER_NOT_FOUND"),
    (410, {"message": "gone"}, "TAVRIN_ERROR_API_UPLOAD_EXPIRED"),
    (413, "<html>big</html>", "TAVRIN_ERROR_FILE_SIZE_TOO_BIG"),
    (429, "[]", "TAVRIN_ERROR_API_MAX_FILES_LIMIT_REACHED"),
    (500, "<html>oops</html>", UNKNOWN),
    (302, "", UNKNOWN),
]



def transfer(tid, status="available", **extra):
    t = {"id": tid, "recipient_email": "r@x.org", "original_filename": tid + ".cry",
         "expires_at_iso": "2030-01-01T00:00:00Z", "status": status}
    t.update(extra)
    return t


def multipart_parts(body, boundary):
    """The parts of a multipart body as (header lines, content), checking the framing."""
    delim = b"--" + boundary.encode()
    assert body.endswith(delim + b"--\r\n"), body[-80:]
    pieces = body[:-len(delim + b"--\r\n")].split(delim + b"\r\n")
    assert pieces[0] == b"", pieces[0][:80]
    parts = []
    for piece in pieces[1:]:
        head, _, content = piece.partition(b"\r\n\r\n")
        assert content.endswith(b"\r\n")
        parts.append((head.decode().split("\r\n"), content[:-2]))
    return parts


class TransferCommands(ServiceTestCase):
    def setUp(self):
        self.user = ServiceUser(self.svc, prefix="transfer-e2e-")
        self.svc.set_script({})
        self.user.values(("logout", {}))
        self.svc.clear_requests()

    def tearDown(self):
        self.assertNotIn("Secret-Pass-1", self.user.stderr)
        self.assertNotIn("sms-secret", self.user.stderr)
        self.user.close()

    def sign_in(self):
        answer = self.user.value("login", {"email": "alice@example.com", "password": "Secret-Pass-1"})
        self.assertTrue(answer["success"], answer)
        self.svc.clear_requests()

    def file(self, name, data):
        path = self.user.tmp / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def upload(self, path, recipient="r@x.org", language="fr"):
        return self.user.value("upload_file", {"filePath": str(path), "recipientEmail": recipient,
                                               "language": language})

    def stored_upload(self, transfer_id):
        folder = Path(self.svc.dir) / "uploads"
        meta = json.loads((folder / (transfer_id + ".json")).read_text())
        return (folder / (transfer_id + ".bin")).read_bytes(), meta

    def assert_protected_headers(self, req, content_type_pattern=None):
        names = header_names(req)
        self.assertTrue(header(req, "Authorization").startswith("Bearer ey"))
        if content_type_pattern is None:
            self.assertNotIn("content-type", names)
        else:
            self.assertLess(names.index("authorization"), names.index("content-type"))
            self.assertRegex(header(req, "Content-Type"), content_type_pattern)

    # -- without a session ------------------------------------------------

    def test_without_token_nothing_is_sent(self):
        answers = self.user.lines(
            ("get_transfer_history", {}), ("delete_transfer", {"transferId": "t1"}),
            ("send_sms", {"phoneNumber": "+33600000000", "password": "sms-secret", "language": "fr"}),
            ("upload_file", {"filePath": "/no/such/file", "recipientEmail": "r", "language": "fr"}),
            ("get_transfer_limits", {}))
        prefix = '{"ok":true,"value":'
        self.assertEqual(answers, [
            prefix + '{"success":false,"transfers":[],"storageUsed":null,"errorKey":"%s"}}' % NOT_AUTH,
            prefix + '{"success":false,"storageUsed":null,"errorKey":"%s"}}' % NOT_AUTH,
            prefix + '{"success":false,"creditsRemaining":null,"errorKey":"%s"}}' % NOT_AUTH,
            prefix + '{"success":false,"transferId":null,"expiresAt":null,"storageUsed":null,"errorKey":"%s"}}'
            % NOT_AUTH,
            prefix + LIMITS + "}"])
        self.assertEqual(self.svc.requests(), [])

    # -- history, deletion, limits ----------------------------------------

    def test_history_and_deletion_against_the_service(self):
        self.sign_in()
        self.assertEqual(self.user.raw_value("get_transfer_limits"), LIMITS)
        first = self.upload(self.file("a.cry", b"abc"))
        second = self.upload(self.file("b.cry", b"defgh"))
        history = self.user.value("get_transfer_history")
        mine = [t for t in history["transfers"] if t["id"] in (first["transferId"], second["transferId"])]
        self.assertEqual([t["originalFilename"] for t in mine], ["a.cry", "b.cry"])
        self.assertEqual(list(mine[0]), ["id", "recipientEmail", "originalFilename", "expiresAt", "downloadedAt",
                                         "fileDeletedAt", "status", "isPresent", "isActive"])
        self.assertEqual(mine[0]["expiresAt"], first["expiresAt"])
        self.assertEqual(history["storageUsed"], second["storageUsed"])

        self.svc.clear_requests()
        deleted = self.user.value("delete_transfer", {"transferId": first["transferId"]})
        self.assertEqual(deleted, {"success": True, "storageUsed": second["storageUsed"] - 3, "errorKey": None})
        again = self.user.value("delete_transfer", {"transferId": first["transferId"]})
        self.assertEqual(again, {"success": False, "storageUsed": None,
                                 "errorKey": "TAVRIN_ERROR_API_TRANSFER_NOT_FOUND"})
        req = self.svc.requests()[0]
        self.assertEqual((req["method"], req["path"]), ("POST", PROT + "/file_transfer_delete.php"))
        self.assertEqual(body_bytes(req), json.dumps({"transfer_id": first["transferId"]}).replace(" ", "").encode())
        self.assert_protected_headers(req, "^application/json$")

        self.svc.clear_requests()
        self.user.value("get_transfer_history")
        [req] = self.svc.requests()
        self.assertEqual((req["method"], req["path"], req["body_size"]),
                         ("GET", PROT + "/file_transfer_history.php", 0))
        self.assert_protected_headers(req)

    def test_history_replies(self):
        self.sign_in()
        listed = [transfer("t1", downloaded_at_iso="2029-01-01T00:00:00Z", file_deleted_at_iso=None),
                  transfer("t2", "downloaded"), transfer("t3", "expired"), transfer("t4", "Expired"),
                  transfer("t5", "deleted"), transfer("t6", ""), transfer("t1", "AVAILABLE")]
        replies = [
            ({"transfers": listed, "storage_used": 0}, True, 0),
            ({"transfers": []}, True, None),
            ({"transfers": [], "storage_used": None}, True, None),
            ({"transfers": [], "storage_used": "123"}, True, None),
            ({"transfers": [], "storage_used": 1048576.0}, True, None),
            ({"transfers": [], "storage_used": -1}, True, -1),
            ({"transfers": [], "storage_used": 9223372036854775807}, True, 9223372036854775807),
            ({"transfers": [], "storage_used": 9223372036854775808}, True, None),
            ({"success": False, "transfers": [], "storage_used": 5}, True, 5),  # "success" is not looked at
            ({"storage_used": 0}, False, None),
            ({"transfers": None}, False, None),
            ({"transfers": {}}, False, None),
            ([], False, None),
            ({"transfers": [transfer("a"), {k: v for k, v in transfer("b").items() if k != "status"},
                            transfer("c")]}, False, None),
            ({"transfers": [transfer("a", downloaded_at_iso=5)]}, False, None),
            ("", False, None),
            ("<html></html>", False, None),
        ]
        rules = [{"json": r} if not isinstance(r, str) else {"body": r, "content_type": "text/html"}
                 for r, _, _ in replies]
        self.svc.set_script({"rules": sequential(PROT + "/file_transfer_history.php", rules)})
        answers = self.user.values(*[("get_transfer_history", {})] * len(replies))
        for (reply, ok, used), answer in zip(replies, answers):
            with self.subTest(reply=reply):
                if ok:
                    self.assertEqual((answer["success"], answer["storageUsed"], answer["errorKey"]),
                                     (True, used, None))
                else:
                    self.assertEqual(answer, {"success": False, "transfers": [], "storageUsed": None,
                                              "errorKey": INVALID})
        entries = answers[0]["transfers"]
        self.assertEqual([(e["id"], e["status"], e["isPresent"], e["isActive"]) for e in entries], [
            ("t1", "available", True, True), ("t2", "downloaded", True, True), ("t3", "expired", True, False),
            ("t4", "Expired", False, False), ("t5", "deleted", False, False), ("t6", "", False, False),
            ("t1", "AVAILABLE", False, False)])
        self.assertEqual((entries[0]["downloadedAt"], entries[0]["fileDeletedAt"]), ("2029-01-01T00:00:00Z", None))
        self.assertEqual((entries[1]["downloadedAt"], entries[1]["fileDeletedAt"]), (None, None))

    def test_long_histories_are_listed_whole(self):
        # Realistic entries (about 710 bytes, with members the client does
        # not read) up to the reply cap of 8 MiB, and more compact ones than
        # any count of values would allow.
        cap = 8 * 1024 * 1024
        self.sign_in()
        for form, count, whole in (("realistic", 11000, True), ("compact", 16384, True), ("compact", 40000, True),
                                   ("realistic", 12000, False)):
            with self.subTest(entries=count, form=form):
                listed = sample_transfers(count, form)
                size = len(json.dumps({"success": True, "transfers": listed, "storage_used": 0},
                                      separators=(",", ":")))
                self.assertEqual(size <= cap, whole, size)
                self.svc.set_script({"history": {"count": count, "form": form}})
                answer = self.user.value("get_transfer_history")
                if not whole:
                    # Beyond the cap: a failure, never a short or empty list.
                    self.assertEqual(answer, {"success": False, "transfers": [], "storageUsed": None,
                                              "errorKey": INVALID})
                    continue
                self.assertEqual((answer["success"], answer["storageUsed"], answer["errorKey"]), (True, 0, None))
                self.assertEqual([t["id"] for t in answer["transfers"]], [t["id"] for t in listed])
                self.assertEqual(answer["transfers"][-1]["originalFilename"], listed[-1]["original_filename"])
                self.assertEqual(answer["transfers"][-1]["status"], listed[-1]["status"])

    # Fault: 32 histories of short entries asked for at once held 1.5 GiB.
    def test_histories_are_read_one_at_a_time(self):
        self.sign_in()
        self.svc.set_script({"history": {"count": 3, "form": "compact"},
                             "rules": [{"path": PROT + "/file_transfer_history.php", "times": 1,
                                        "hold_until": "release"}]})
        script = self.user.root / "histories.txt"
        script.write_text("& get_transfer_history {}\n& get_transfer_history {}\n")
        from ipc_user import IPC
        proc = subprocess.Popen([str(IPC), *self.user.ipc_args(), "--script", str(script)], env=self.user.vars,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            held = Path(self.svc.dir) / "held"
            deadline = time.monotonic() + 60
            while not held.exists():
                self.assertLess(time.monotonic(), deadline, "the first history never reached the service")
                time.sleep(0.02)
            # The second waits in the program while the first is unanswered.
            time.sleep(1)
            self.assertEqual([r["path"] for r in self.svc.requests()], [])
            (Path(self.svc.dir) / "release").touch()
            out, err = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        answers = [json.loads(line) for line in out.splitlines() if line.strip()]
        self.assertEqual([(a["ok"], len(a["value"]["transfers"])) for a in answers], [(True, 3), (True, 3)], err)
        self.assertEqual([r["path"] for r in self.svc.requests()], [PROT + "/file_transfer_history.php"] * 2)

    def test_deletion_replies(self):
        self.sign_in()
        replies = [
            ({"storage_info": {"used": 2048}}, True, 2048),
            ({"success": False, "storage_info": {"used": -5}}, True, -5),
            ({}, True, None), ([], True, None), ("x", True, None),
            ({"storage_info": {"used": 2048.0}}, True, None),
            ({"storage_info": {"used": "2048"}}, True, None),
            ({"storage_info": [2048]}, True, None),
            ({"used": 2048}, True, None),
            ("", False, None), ("<html></html>", False, None),
        ]
        rules = []
        for r, _, _ in replies:
            if isinstance(r, str) and r in ("", "<html></html>"):
                rules.append({"body": r, "content_type": "text/html"})
            else:
                rules.append({"body": json.dumps(r)})
        self.svc.set_script({"rules": sequential(PROT + "/file_transfer_delete.php", rules)})
        answers = self.user.values(*[("delete_transfer", {"transferId": ""})] * len(replies))
        for (reply, ok, used), answer in zip(replies, answers):
            self.assertEqual(answer, {"success": ok, "storageUsed": used, "errorKey": None if ok else INVALID},
                             reply)
        self.assertEqual(body_bytes(self.svc.requests()[0]), b'{"transfer_id":""}')

    def test_transfer_error_table(self):
        self.sign_in()
        commands = [
            ("/file_transfer_history.php", "get_transfer_history", {}),
            ("/file_transfer_delete.php", "delete_transfer", {"transferId": "t"}),
            ("/send_sms.php", "send_sms", {"phoneNumber": "+33600000000", "password": "sms-secret",
                                           "language": "fr"}),
            ("/file_transfer_upload.php", "upload_file", {"filePath": str(self.file("e.cry", b"e")),
                                                          "recipientEmail": "r", "language": "fr"}),
            ("/chunked_upload_start.php", "upload_file",
             {"filePath": str(self.file("big.cry", b"\0" * (SINGLE_MAX + 1))), "recipientEmail": "r",
              "language": "fr"}),
        ]
        for path, name, args in commands:
            with self.subTest(path):
                self.svc.set_script({"rules": sequential(PROT + path, [rule_reply(s, b)
                                                                       for s, b, _ in TRANSFER_ERRORS])})
                answers = self.user.values(*[(name, args)] * len(TRANSFER_ERRORS))
                for (status, body, key), answer in zip(TRANSFER_ERRORS, answers):
                    self.assertEqual((answer["success"], answer["errorKey"]), (False, key), (status, body))
                    self.assertTrue(all(v is None or v == [] for k, v in answer.items()
                                        if k not in ("success", "errorKey")), answer)
        # The session stays whatever the service said about it.
        self.assertEqual(self.user.value("check_auth_status")["tokenStatus"], "valid")

    def test_unreachable_service(self):
        self.sign_in()
        self.user.base = "https://127.0.0.1:9/auth/api"
        calls = [("get_transfer_history", {}), ("delete_transfer", {"transferId": "t"}),
                 ("send_sms", {"phoneNumber": "+336", "password": "sms-secret", "language": "fr"}),
                 ("upload_file", {"filePath": str(self.file("n.cry", b"n")), "recipientEmail": "r",
                                  "language": "fr"})]
        for answer in self.user.values(*calls):
            self.assertEqual((answer["success"], answer["errorKey"]), (False, "TAVRIN_ERROR_API_NETWORK"))
        self.assertEqual(self.user.stderr, "")

    # -- SMS --------------------------------------------------------------

    def test_send_sms(self):
        self.sign_in()
        self.svc.set_script({"sms_credits": 3})
        raw = self.user.raw_value("send_sms", {"password": "sms-secret \"q\" \\b\\ \u00e9", "language": "fr",
                                               "phoneNumber": "+33612345678"})
        self.assertEqual(raw, '{"success":true,"creditsRemaining":2,"errorKey":null}')
        [req] = self.svc.requests()
        self.assertEqual((req["method"], req["path"]), ("POST", PROT + "/send_sms.php"))
        self.assertEqual(body_bytes(req), b'{"language":"fr","password":"sms-secret \\"q\\" \\\\b\\\\ \xc3\xa9",'
                                          b'"phoneNumber":"+33612345678"}')
        self.assert_protected_headers(req, "^application/json$")
        self.assertEqual(self.user.value("send_sms", {"phoneNumber": "12", "password": "p", "language": "en"}),
                         {"success": False, "creditsRemaining": None,
                          "errorKey": "TAVRIN_ERROR_API_INVALID_PHONE_NUMBER"})

        replies = [
            ({"success": True, "credits_remaining": 12}, True, 12),
            ({"success": True}, True, None),
            ({"success": True, "credits_remaining": None}, True, None),
            ({"success": True, "credits_remaining": 12.0}, True, None),
            ({"success": True, "credits_remaining": "12"}, True, None),
            ({"success": True, "credits_remaining": -1}, True, -1),
            ({"success": True, "credits_remaining": 2147483647}, True, 2147483647),
            # Outside 32 bits a count would be a wrong figure: none is shown.
            ({"success": True, "credits_remaining": 2 ** 32 + 5}, True, None),
            ({"success": False, "credits_remaining": 1}, False, "TAVRIN_ERROR_API_SMS_SENDING_FAILED"),
            ({"credits_remaining": 1}, False, "TAVRIN_ERROR_API_SMS_SENDING_FAILED"),
            ({"success": "true"}, False, "TAVRIN_ERROR_API_SMS_SENDING_FAILED"),
            ({"success": 1}, False, "TAVRIN_ERROR_API_SMS_SENDING_FAILED"),
            ([True], False, "TAVRIN_ERROR_API_SMS_SENDING_FAILED"),
            ("", False, INVALID),
            ("<html></html>", False, INVALID),
            # Anything after the value but whitespace, NUL included.
            ('{"success":true}\u0000{garbage', False, INVALID),
            ('{"success":true} \u0000', False, INVALID),
            ('{"success":true}x', False, INVALID),
            (' {"success":true}\r\n\t ', True, None),
        ]
        rules = [{"json": r} if not isinstance(r, str) else {"body": r, "content_type": "text/html"}
                 for r, _, _ in replies]
        self.svc.set_script({"rules": sequential(PROT + "/send_sms.php", rules)})
        self.svc.clear_requests()
        args = {"phoneNumber": "", "password": "", "language": ""}
        answers = self.user.values(*[("send_sms", args)] * len(replies))
        for (reply, ok, value), answer in zip(replies, answers):
            expected = {"success": True, "creditsRemaining": value, "errorKey": None} if ok else \
                {"success": False, "creditsRemaining": None, "errorKey": value}
            self.assertEqual(answer, expected, reply)
        self.assertEqual(body_bytes(self.svc.requests()[0]), b'{"language":"","password":"","phoneNumber":""}')

    # -- upload -----------------------------------------------------------

    def test_single_upload_up_to_the_limit(self):
        self.sign_in()
        data = os.urandom(SINGLE_MAX)
        path = self.file("deep/er/report.cry", data)
        answer = self.upload(path, recipient="bob@example.com", language="de")
        self.assertTrue(answer["success"], answer)
        self.assertEqual(list(answer), ["success", "transferId", "expiresAt", "storageUsed", "errorKey"])
        [req] = self.svc.requests()
        self.assertEqual((req["method"], req["path"]), ("POST", PROT + "/file_transfer_upload.php"))
        self.assert_protected_headers(req, BOUNDARY.pattern)
        boundary = BOUNDARY.fullmatch(header(req, "Content-Type")).group(1)
        parts = multipart_parts(body_bytes(req), boundary)
        self.assertEqual(parts, [
            (['Content-Disposition: form-data; name="recipient_email"'], b"bob@example.com"),
            (['Content-Disposition: form-data; name="language"'], b"de"),
            (['Content-Disposition: form-data; name="file"; filename="report.cry"',
              "Content-Type: application/octet-stream"], data)])
        stored, meta = self.stored_upload(answer["transferId"])
        self.assertEqual((stored == data, meta["kind"], meta["filename"]), (True, "single", "report.cry"))

        # A second call sends a second complete upload, with a fresh boundary.
        self.svc.clear_requests()
        again = self.upload(path)
        self.assertNotEqual(again["transferId"], answer["transferId"])
        self.assertNotEqual(BOUNDARY.fullmatch(header(self.svc.requests()[0], "Content-Type")).group(1), boundary)

    def test_chunked_upload_above_the_limit(self):
        self.sign_in()
        data = os.urandom(SINGLE_MAX + 1)
        self.svc.set_script({"upload": {"chunk_size": 2 * 1024 * 1024}})
        answer = self.upload(self.file("big.cry", data), recipient="r@x.org", language="it")
        self.assertTrue(answer["success"], answer)
        reqs = self.svc.requests()
        self.assertEqual([r["path"] for r in reqs], [PROT + "/chunked_upload_start.php"] +
                         [PROT + "/chunked_upload_chunk.php"] * 3 + [PROT + "/chunked_upload_finalize.php"])
        self.assertEqual(body_bytes(reqs[0]), b'{"filename":"big.cry","filesize":5242881,"recipient_email":"r@x.org"}')
        self.assert_protected_headers(reqs[0], "^application/json$")
        upload_id = reqs[0]["upload_id"]
        boundaries = set()
        for i, req in enumerate(reqs[1:4]):
            self.assert_protected_headers(req, BOUNDARY.pattern)
            boundary = BOUNDARY.fullmatch(header(req, "Content-Type")).group(1)
            boundaries.add(boundary)
            parts = multipart_parts(body_bytes(req), boundary)
            self.assertEqual(parts[:2], [(['Content-Disposition: form-data; name="upload_id"'], upload_id.encode()),
                                         (['Content-Disposition: form-data; name="chunk_index"'], str(i).encode())])
            self.assertEqual(parts[2][0], ['Content-Disposition: form-data; name="chunk"; filename="chunk_%d"' % i,
                                           "Content-Type: application/octet-stream"])
            self.assertEqual(parts[2][1], data[i * 2097152:(i + 1) * 2097152])
        self.assertEqual(len(boundaries), 3)
        self.assertEqual(body_bytes(reqs[4]), ('{"language":"it","recipient_email":"r@x.org","upload_id":"%s"}'
                                               % upload_id).encode())
        stored, meta = self.stored_upload(answer["transferId"])
        self.assertTrue(stored == data)
        self.assertEqual(meta["chunk_sizes"], [2097152, 2097152, 1048577])

        # Without a chunk size in the start reply the default 5 MiB is used.
        self.svc.set_script({"upload": {"chunk_size": None, "total_chunks": 2}})
        self.svc.clear_requests()
        answer = self.upload(self.file("big.cry", data))
        self.assertTrue(answer["success"], answer)
        self.assertEqual(self.stored_upload(answer["transferId"])[1]["chunk_sizes"], [SINGLE_MAX, 1])

    def test_upload_files_and_names(self):
        self.sign_in()
        cases = [
            (self.file("empty.cry", b""), "empty.cry", b""),
            (self.file("a\"b\nc\r.cry", b"q"), "a%22b%0Ac%0D.cry", b"q"),
            (self.file("back\\slash.cry", b"s"), "back\\slash.cry", b"s"),
        ]
        for path, sent_name, data in cases:
            with self.subTest(sent_name):
                self.svc.clear_requests()
                answer = self.upload(path)
                self.assertTrue(answer["success"], answer)
                [req] = self.svc.requests()
                boundary = BOUNDARY.fullmatch(header(req, "Content-Type")).group(1)
                parts = multipart_parts(body_bytes(req), boundary)
                self.assertEqual(len(parts), 3)
                self.assertEqual(parts[2], (['Content-Disposition: form-data; name="file"; filename="%s"'
                                             % sent_name, "Content-Type: application/octet-stream"], data))

        # A missing file or a folder fails before anything is sent.
        self.svc.clear_requests()
        for path in (self.user.tmp / "missing.cry", self.user.tmp, ""):
            answer = self.upload(path)
            self.assertEqual(answer, {"success": False, "transferId": None, "expiresAt": None,
                                      "storageUsed": None, "errorKey": "TAVRIN_ERROR_READING_FILE_CONTENT"},
                             path)
        self.assertEqual(self.svc.requests(), [])

    def test_upload_replies(self):
        self.sign_in()
        ok = {"success": True, "transfer_id": "t1", "expires_at_iso": "2030-01-01T10:00:00+02:00",
              "storage_info": {"used": 2048}}
        replies = [
            (ok, '{"success":true,"transferId":"t1","expiresAt":"2030-01-01T10:00:00+02:00","storageUsed":2048,'
                 '"errorKey":null}'),
            (dict(ok, storage_info={"used": 2048.0}), None),
            (dict(ok, storage_info={"used": "2048"}), None),
            ({k: v for k, v in ok.items() if k != "storage_info"}, None),
            (dict(ok, success=False), UNKNOWN), (dict(ok, success="true"), UNKNOWN),
            ({k: v for k, v in ok.items() if k != "success"}, UNKNOWN), ([ok], UNKNOWN),
            (dict(ok, transfer_id=1), INVALID), (dict(ok, expires_at_iso=None), INVALID),
            ("", INVALID), ("<html></html>", INVALID),
        ]
        rules = [{"json": r} if not isinstance(r, str) else {"body": r, "content_type": "text/html"}
                 for r, _ in replies]
        path = self.file("r.cry", b"reply")
        for endpoint, target in ((PROT + "/file_transfer_upload.php", path),
                                 (PROT + "/chunked_upload_finalize.php",
                                  self.file("big.cry", b"\1" * (SINGLE_MAX + 1)))):
            with self.subTest(endpoint):
                self.svc.set_script({"rules": sequential(endpoint, rules), "log_body_limit": 4096,
                                     "upload": {"chunk_size": 6 * 1024 * 1024}})
                lines = self.user.lines(*[("upload_file", {"filePath": str(target), "recipientEmail": "r",
                                                           "language": "fr"})] * len(replies))
                for (reply, expected), line in zip(replies, lines):
                    value = json.loads(line)["value"]
                    if expected is None:
                        self.assertEqual((value["success"], value["storageUsed"]), (True, None), reply)
                    elif expected.startswith("{"):
                        self.assertEqual(line, '{"ok":true,"value":' + expected + "}")
                    else:
                        self.assertEqual(value, {"success": False, "transferId": None, "expiresAt": None,
                                                 "storageUsed": None, "errorKey": expected}, reply)

    def test_chunked_start_replies_that_cannot_be_followed(self):
        self.sign_in()
        path = self.file("big.cry", b"\2" * (SINGLE_MAX + 1))
        starts = [
            {"success": True, "total_chunks": 2, "chunk_size": SINGLE_MAX},
            {"success": True, "upload_id": 7, "total_chunks": 2},
            {"success": True, "upload_id": "u"},
            {"success": True, "upload_id": "u", "total_chunks": -1},
            {"success": True, "upload_id": "u", "total_chunks": 2.0},
            {"success": True, "upload_id": "u", "total_chunks": 1 << 40, "chunk_size": 1},
            {"success": True, "upload_id": "u", "total_chunks": 1, "chunk_size": 1 << 40},
            {"success": True, "upload_id": "u", "total_chunks": 1},
        ]
        self.svc.set_script({"rules": sequential(PROT + "/chunked_upload_start.php",
                                                 [{"json": s} for s in starts])})
        answers = self.user.values(*[("upload_file", {"filePath": str(path), "recipientEmail": "r",
                                                      "language": "fr"})] * len(starts))
        for start, answer in zip(starts, answers):
            self.assertEqual(answer["errorKey"], INVALID, start)
        self.assertEqual({r["path"] for r in self.svc.requests()}, {PROT + "/chunked_upload_start.php"})


if __name__ == "__main__":
    unittest.main()
