"""The local test service itself: the state it keeps across the twelve
endpoints, upload reassembly, rules and the request log. Later tests rely on
it, so a fault here would hide faults in the client."""

import http.client
import json
import os
import ssl
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.join(os.environ.get("CORVALEN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                                "tests", "service"))
from fake_service import FakeService  # noqa: E402

for var in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)
os.environ["NO_PROXY"] = os.environ["no_proxy"] = "127.0.0.1,localhost"


def multipart(fields, file_field, filename, data):
    boundary = str(uuid.uuid4())
    out = b""
    for name, value in fields:
        out += b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (
            boundary.encode(), name.encode(), value.encode())
    out += (b"--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
            b"Content-Type: application/octet-stream\r\n\r\n" % (boundary.encode(), file_field.encode(),
                                                                  filename.encode()))
    out += data + b"\r\n--%s--\r\n" % boundary.encode()
    return "multipart/form-data; boundary=" + boundary, out


class FakeServiceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.svc = FakeService(self.tmp.name)
        self.ctx = ssl.create_default_context(cafile=self.svc.ca_file)
        self.token = None

    def tearDown(self):
        self.svc.stop()
        self.tmp.cleanup()

    def call(self, method, path, body=None, content_type="application/json", host="127.0.0.1"):
        conn = http.client.HTTPSConnection(host, self.svc.port, context=self.ctx, timeout=10)
        headers = {}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        if body is not None:
            if isinstance(body, dict):
                body = json.dumps(body, separators=(",", ":"), sort_keys=True).encode()
            headers["Content-Type"] = content_type
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        try:
            return r.status, json.loads(data), r
        except ValueError:
            return r.status, data, r

    def login(self):
        status, reply, _ = self.call("POST", "/auth/api/login.php",
                                     {"email": "alice@example.com", "password": "Secret-Pass-1"})
        self.assertEqual(status, 200)
        self.token = reply["token"]
        return reply

    def test_accounts(self):
        status, reply, _ = self.call("POST", "/auth/api/login.php", {"email": "alice@example.com", "password": "no"})
        self.assertEqual((status, reply["error"]), (401, "AUTH_INVALID_CREDENTIALS"))
        reply = self.login()
        self.assertEqual(reply["user"]["username"], "alice")
        self.assertEqual(reply["smsCredit"], 10)

        status, reply, _ = self.call("POST", "/auth/api/create_account.php",
                                     {"email": "alice@example.com", "language": "en", "password": "p",
                                      "platform": "linux", "username": "a"})
        self.assertEqual((status, reply["error"]), (409, "USER_ALREADY_EXISTS"))
        status, _, _ = self.call("POST", "/auth/api/create_account.php",
                                 {"email": "bob@example.com", "language": "en", "password": "p"})
        self.assertEqual(status, 400)

        self.assertEqual(self.call("POST", "/auth/api/protected/change_password.php",
                                   {"current_password": "Secret-Pass-1", "new_password": "N-2"})[0], 200)
        self.token = None
        self.assertEqual(self.call("POST", "/auth/api/protected/change_password.php",
                                   {"current_password": "N-2", "new_password": "x"})[1]["error"], "AUTH_REQUIRED")
        self.assertEqual(self.call("POST", "/auth/api/verify_reset_code.php",
                                   {"code": "123456", "email": "alice@example.com", "new_password": "Back-3"})[0], 200)
        self.assertEqual(self.call("POST", "/auth/api/login.php",
                                   {"email": "alice@example.com", "password": "Back-3"})[0], 200)

    def test_chunked_upload_is_reassembled(self):
        self.login()
        data = os.urandom(2500)
        self.svc.set_script({"upload": {"chunk_size": 1000}})
        status, start, _ = self.call("POST", "/auth/api/protected/chunked_upload_start.php",
                                     {"filename": "big.cry", "filesize": len(data), "recipient_email": "r@x.org"})
        self.assertEqual((status, start["chunk_size"], start["total_chunks"]), (200, 1000, 3))
        for i in range(3):
            ctype, body = multipart([("upload_id", start["upload_id"]), ("chunk_index", str(i))], "chunk",
                                    "chunk_%d" % i, data[i * 1000:(i + 1) * 1000])
            self.assertEqual(self.call("POST", "/auth/api/protected/chunked_upload_chunk.php", body, ctype)[0], 200)
        status, done, _ = self.call("POST", "/auth/api/protected/chunked_upload_finalize.php",
                                    {"language": "fr", "recipient_email": "r@x.org", "upload_id": start["upload_id"]})
        self.assertEqual(status, 200)
        with open(os.path.join(self.tmp.name, "uploads", done["transfer_id"] + ".bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        with open(os.path.join(self.tmp.name, "uploads", done["transfer_id"] + ".json")) as f:
            meta = json.load(f)
        self.assertEqual(meta["chunk_sizes"], [1000, 1000, 500])
        self.assertEqual(meta["filename"], "big.cry")
        self.assertEqual(done["storage_info"]["used"], 2500)

        # A finalize with a chunk missing is refused.
        status, start, _ = self.call("POST", "/auth/api/protected/chunked_upload_start.php",
                                     {"filename": "b", "filesize": 1500, "recipient_email": "r"})
        status, reply, _ = self.call("POST", "/auth/api/protected/chunked_upload_finalize.php",
                                     {"language": "fr", "recipient_email": "r", "upload_id": start["upload_id"]})
        self.assertEqual((status, reply["error"]), (400, "SERVERR_INCOMPLETE_UPLOAD"))

    def test_single_upload_history_delete_and_sms(self):
        self.login()
        ctype, body = multipart([("recipient_email", "r@x.org"), ("language", "en")], "file", "a.cry", b"abc")
        status, up, _ = self.call("POST", "/auth/api/protected/file_transfer_upload.php", body, ctype)
        self.assertEqual(status, 200)
        with open(os.path.join(self.tmp.name, "uploads", up["transfer_id"] + ".bin"), "rb") as f:
            self.assertEqual(f.read(), b"abc")
        status, hist, _ = self.call("GET", "/auth/api/protected/file_transfer_history.php")
        self.assertEqual([t["id"] for t in hist["transfers"]], [up["transfer_id"]])
        self.assertEqual(hist["storage_used"], 3)
        self.assertEqual(self.call("POST", "/auth/api/protected/file_transfer_delete.php",
                                   {"transfer_id": up["transfer_id"]})[1]["storage_info"]["used"], 0)
        self.assertEqual(self.call("POST", "/auth/api/protected/file_transfer_delete.php",
                                   {"transfer_id": up["transfer_id"]})[0], 404)

        self.svc.set_script({"sms_credits": 1})
        sms = {"language": "en", "password": "pw", "phoneNumber": "+33612345678"}
        self.assertEqual(self.call("POST", "/auth/api/protected/send_sms.php", sms)[1]["credits_remaining"], 0)
        self.assertEqual(self.call("POST", "/auth/api/protected/send_sms.php", sms)[1]["error"], "NO_CREDITS_SMS")
        sms["phoneNumber"] = "12"
        self.assertEqual(self.call("POST", "/auth/api/protected/send_sms.php", sms)[1]["error"],
                         "INVALID_PHONE_NUMBER")

    def test_versions_document_is_readable_from_the_page_origin(self):
        status, doc, r = self.call("GET", "/api/versions.php")
        self.assertEqual((status, doc["veduz"]["version"]), (200, "4.0.0"))
        self.assertEqual(r.getheader("Access-Control-Allow-Origin"), "corvalen://app")
        self.svc.set_script({"versions": {"veduz": {"version": "4.0.1", "url": "https://d.example/x"}},
                             "versions_status": 200})
        self.assertEqual(self.call("GET", "/api/versions.php")[1]["veduz"]["version"], "4.0.1")
        # Error answers, rules' too, still carry the header, so the page can read their status.
        self.svc.set_script({"versions_status": 500, "versions_origin": "corvalen://other"})
        status, _, r = self.call("GET", "/api/versions.php")
        self.assertEqual((status, r.getheader("Access-Control-Allow-Origin")), (500, "corvalen://other"))
        self.svc.set_script({"rules": [{"path": "/api/versions.php", "status": 404, "body": "gone"}]})
        status, body, r = self.call("GET", "/api/versions.php")
        self.assertEqual((status, body, r.getheader("Access-Control-Allow-Origin")), (404, b"gone", "corvalen://app"))
        self.svc.set_script({"versions_origin": None})
        self.assertIsNone(self.call("GET", "/api/versions.php")[2].getheader("Access-Control-Allow-Origin"))
        self.assertEqual(self.call("OPTIONS", "/api/versions.php")[0], 204)
        self.assertEqual(self.call("POST", "/api/versions.php", {})[0], 405)
        # The service's own endpoints name no origin.
        self.assertIsNone(self.call("GET", "/auth/api/protected/file_transfer_history.php")[2]
                          .getheader("Access-Control-Allow-Origin"))

    def test_rules_redirects_and_log(self):
        self.svc.set_script({"rules": [
            {"path": "/auth/api/forgot_password.php", "times": 1, "status": 503, "body": "<html>busy</html>",
             "content_type": "text/html"},
            {"path": "/auth/api/verify_reset_code.php", "redirect": {"count": 2, "host": "localhost"}},
        ]})
        body = {"email": "a", "language": "en"}
        self.assertEqual(self.call("POST", "/auth/api/forgot_password.php", body)[:2], (503, b"<html>busy</html>"))
        self.assertEqual(self.call("POST", "/auth/api/forgot_password.php", body)[0], 200)  # rule used up
        status, _, r = self.call("POST", "/auth/api/verify_reset_code.php", {"code": "1", "email": "a",
                                                                             "new_password": "n"})
        self.assertEqual(status, 307)
        self.assertEqual(r.getheader("Location"),
                         "https://localhost:%d/__hop/1/auth/api/verify_reset_code.php" % self.svc.port)
        log = self.svc.requests()
        self.assertEqual([e["status"] for e in log], [503, 200, 307])
        self.assertEqual(log[0]["body"], '{"email":"a","language":"en"}')
        self.assertEqual(log[0]["alpn"], None)  # http.client offers no ALPN
        self.svc.clear_requests()
        self.assertEqual(self.svc.requests(), [])


if __name__ == "__main__":
    unittest.main()
