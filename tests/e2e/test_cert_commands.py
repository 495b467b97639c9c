"""Certificate list and import commands through corvalen-ipc, with a private
store folder and the session's Secret Service."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ipc_user import IPC, IpcUser, make_certs  # noqa: E402

CERTS = None

DETAIL_KEYS = ["firstName", "lastName", "serialNumber", "commonName", "emailAddress", "issuerOrganization",
               "issuerCountry", "issuerName", "storage", "id"]


class Env(IpcUser):
    def __init__(self):
        super().__init__(prefix="certcmd-e2e-", timeout=120)

    def file(self, name, content):
        path = self.home / name
        path.write_bytes(content)
        return str(path)


def pem_lines(der, eol=b"\n"):
    b64 = base64.b64encode(der)
    body = eol.join(b64[i:i + 64] for i in range(0, len(b64), 64))
    return b"-----BEGIN CERTIFICATE-----" + eol + body + eol + b"-----END CERTIFICATE-----" + eol


def serials(listing):
    return [c["serialNumber"] for c in listing["certificates"]]


class CertificateCommandsTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.close()

    def test_pem_variants(self):
        der = (CERTS / "rsa_noku.der").read_bytes()
        second = pem_lines((CERTS / "keyenc.der").read_bytes())
        key = (CERTS / "rsa1.key.pem").read_bytes()
        padded = next(p.read_bytes() for p in sorted(CERTS.glob("*.der")) if len(p.read_bytes()) % 3)
        unpadded = pem_lines(padded).replace(b"=", b"")
        public_key = subprocess.run(["openssl", "pkey", "-in", str(CERTS / "rsa1.key.pem"), "-pubout"],
                                    check=True, capture_output=True).stdout
        cases = [
            ("unix lines", pem_lines(der), "0b01"),
            ("windows lines", pem_lines(der, b"\r\n"), "0b01"),
            ("two certificates", pem_lines(der) + second, "0b01"),
            ("key block first", key + b"some words\n" + pem_lines(der), "0b01"),
            ("der", der, "0b01"),
            ("byte-order mark first", b"\xef\xbb\xbf" + pem_lines(der), "TAVRIN_ERROR_CERTIFICATE_X509_PARSE"),
            ("blank line first", b"\n" + pem_lines(der), "TAVRIN_ERROR_CERTIFICATE_X509_PARSE"),
            ("empty file", b"", "TAVRIN_ERROR_CERTIFICATE_X509_PARSE"),
            ("missing padding", unpadded, "TAVRIN_ERROR_BASE64_DECODING"),
            ("only key blocks", public_key + key, "TAVRIN_ERROR_CERTIFICATE_FORMAT"),
            ("end before begin", b"-----BEGIN X-----\n-----END CERTIFICATE-----\n" + pem_lines(der).split(
                b"-----END")[0], "TAVRIN_ERROR_CERTIFICATE_FORMAT"),
            ("expired", (CERTS / "expired.der").read_bytes(), "TAVRIN_ERROR_CERTIFICATE_EXPIRED"),
        ]
        answers = self.env.run(*[("import_certificate", {"filePath": self.env.file(f"c{i}", content)})
                                 for i, (_, content, _) in enumerate(cases)])
        for (name, _, expected), answer in zip(cases, answers):
            self.assertEqual(list(answer), ["success", "certificate", "errorKey"], name)
            if expected.startswith("TAVRIN_"):
                self.assertEqual(answer, {"success": False, "certificate": None, "errorKey": expected}, name)
            else:
                self.assertTrue(answer["success"], (name, answer))
                self.assertEqual(list(answer["certificate"]), DETAIL_KEYS, name)
                self.assertEqual(answer["certificate"]["serialNumber"], expected, name)
                self.assertEqual(answer["certificate"]["commonName"], "No Usage", name)
        listing = self.env.call("list_certificates")
        self.assertEqual(serials(listing), ["0b01"], "imported again and again, listed once; expired never added")

    def test_chains_and_certificates_the_list_leaves_out(self):
        pem = {n: pem_lines((CERTS / f"{n}.der").read_bytes())
               for n in ("gamma_root", "gamma_inter", "gamma_leaf", "ca_a", "leaf", "digsig")}
        usage = "TAVRIN_ERROR_CERTIFICATE_CHECKING_USAGE"
        cases = [
            ("root first", pem["gamma_root"] + pem["gamma_inter"] + pem["gamma_leaf"], "3002"),
            ("leaf first", pem["gamma_leaf"] + pem["gamma_root"], "3002"),
            ("root without key usage first", pem["ca_a"] + pem["leaf"], "0f01"),
            ("root and intermediate only", pem["gamma_root"] + pem["gamma_inter"], usage),
            ("root alone, DER", (CERTS / "gamma_root.der").read_bytes(), usage),
            ("signing only", pem["digsig"], usage),
        ]
        answers = self.env.run(*[("import_certificate", {"filePath": self.env.file(f"chain{i}", content)})
                                 for i, (_, content, _) in enumerate(cases)])
        for (name, _, expected), answer in zip(cases, answers):
            if expected.startswith("TAVRIN_"):
                self.assertEqual(answer, {"success": False, "certificate": None, "errorKey": expected}, name)
            else:
                self.assertTrue(answer["success"], (name, answer))
                self.assertEqual(answer["certificate"]["serialNumber"], expected, name)
        # Every certificate reported imported is listed; nothing else was stored.
        self.assertEqual(sorted(serials(self.env.call("list_certificates"))), ["0f01", "3002"])
        self.assertEqual(len(list((self.env.root / "data").rglob("*.der"))), 2)

    def test_unreadable_files(self):
        folder = self.env.root / "home" / "folder"
        folder.mkdir()
        for path in (str(folder), str(self.env.root / "missing.pem")):
            for name, args in (("import_certificate", {"filePath": path}),
                               ("import_p12_certificate", {"filePath": path, "password": "pw"})):
                self.assertEqual(self.env.call(name, args), {
                    "success": False, "certificate": None, "errorKey": "TAVRIN_ERROR_READING_FILE_CONTENT"})

    def test_import_twice_lists_once(self):
        path = str(CERTS / "rsa_noku.pem")  # made by openssl itself
        first, second, listing, identities = self.env.run(
            ("import_certificate", {"filePath": path}), ("import_certificate", {"filePath": path}),
            ("list_certificates", {}), ("list_identity_certificates", {}))
        self.assertTrue(first["success"] and second["success"])
        self.assertNotEqual(first["certificate"]["id"], second["certificate"]["id"])
        a = dict(first["certificate"], id=None)
        b = dict(second["certificate"], id=None)
        self.assertEqual(a, b)
        self.assertEqual(serials(listing), ["0b01"])
        self.assertEqual(listing["certificates"][0]["storage"], {"type": "unknown"})
        self.assertEqual(identities, {"success": True, "certificates": [], "errorKey": None})

    def test_pkcs12(self):
        p12 = str(CERTS / "rsa_ku.p12")
        wrong, not_p12, right, identities, listing = self.env.run(
            ("import_p12_certificate", {"filePath": p12, "password": "nope"}),
            ("import_p12_certificate", {"filePath": str(CERTS / "rsa_ku.der"), "password": "pw"}),
            ("import_p12_certificate", {"filePath": p12, "password": "pw"}),
            ("list_identity_certificates", {}), ("list_certificates", {}))
        self.assertEqual(wrong, {"success": False, "certificate": None,
                                 "errorKey": "TAVRIN_ERROR_CERTIFICATE_P12_PASSWORD"})
        self.assertEqual(not_p12["errorKey"], "TAVRIN_ERROR_CERTIFICATE_P12_PASSWORD")
        self.assertTrue(right["success"], right)
        cert = right["certificate"]
        self.assertEqual((cert["firstName"], cert["lastName"], cert["serialNumber"], cert["emailAddress"]),
                         ("Alice", "Martin", "0a1b", "alice@example.org"))
        self.assertEqual(serials(identities), ["0a1b"])
        self.assertEqual(identities["certificates"][0]["commonName"], "Alice Martin")
        self.assertEqual(serials(listing), ["0a1b"])

    def test_certificates_that_could_never_receive_a_document(self):
        # Refused on import, before anything is stored or the keyring is
        # asked; what is refused never shows in a list.
        usage = "TAVRIN_ERROR_CERTIFICATE_CHECKING_USAGE"
        nameless = "TAVRIN_ERROR_CERTIFICATE_NO_COMMON_NAME"
        cases = [
            ("signing and non-repudiation", "signer.p12", usage),
            ("signing only", "digsig.p12", usage),
            ("an address but no common name", "mailbox.p12", nameless),
            ("the same, certificate alone", "mailbox.der", nameless),
        ]
        calls = [("import_p12_certificate", {"filePath": str(CERTS / f), "password": "pw"}) if f.endswith(".p12")
                 else ("import_certificate", {"filePath": str(CERTS / f)}) for _, f, _ in cases]
        answers = self.env.run(*calls, ("list_certificates", {}), ("list_identity_certificates", {}))
        for (what, _, key), answer in zip(cases, answers):
            self.assertEqual(answer, {"success": False, "certificate": None, "errorKey": key}, what)
        self.assertEqual(serials(answers[-2]), [])
        self.assertEqual(serials(answers[-1]), [])
        stored = [p.name for p in (self.env.root / "data").rglob("*") if p.is_file() and p.name != ".lock"]
        self.assertEqual(stored, [], "no certificate, key or key-encryption key stored")

    def test_refusal_comes_before_the_keyring(self):
        # Without a reachable keyring a good identity cannot be stored, while
        # a refused one gets its reason: the keyring was never asked for it.
        self.env.vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + str(self.env.root / "no-bus")
        signer, good = self.env.run(
            ("import_p12_certificate", {"filePath": str(CERTS / "signer.p12"), "password": "pw"}),
            ("import_p12_certificate", {"filePath": str(CERTS / "rsa_ku.p12"), "password": "pw"}))
        self.assertEqual(signer["errorKey"], "TAVRIN_ERROR_CERTIFICATE_CHECKING_USAGE")
        self.assertFalse(good["success"], good)
        self.assertNotEqual(good["errorKey"], "TAVRIN_ERROR_CERTIFICATE_CHECKING_USAGE")

    def test_common_names_in_every_string_type(self):
        cases = [
            ("BMPString", "bmp_cn.der", "0d02", "Bmp Name"),
            ("BMPString, beyond Latin-1", "bmp_cn_accents.der", "0d06", "\u0141ukasz \u017b\u00f3\u0142w"),
            ("T61String, Latin-1", "t61_cn.der", "0d04", "Zo\u00eb Lef\u00e8vre"),
            ("UniversalString", "universal_cn.der", "0d05", "Clef \U0001D11E Zo\u00eb"),
            ("IA5String", "ia5_cn.der", "0d07", "Ia5 Name"),
            ("a NUL", "utf8_nul_bad.der", None, None),
            ("a lone surrogate", "bmp_surrogate_bad.der", None, None),
            ("past U+10FFFF", "universal_range_bad.der", None, None),
        ]
        answers = self.env.run(*[("import_certificate", {"filePath": str(CERTS / f)}) for _, f, _, _ in cases],
                               ("list_certificates", {}))
        for (what, _, serial, name), answer in zip(cases, answers):
            if serial is None:
                self.assertEqual(answer, {"success": False, "certificate": None,
                                          "errorKey": "TAVRIN_ERROR_CERTIFICATE_X509_PARSE"}, what)
            else:
                self.assertTrue(answer["success"], (what, answer))
                self.assertEqual((answer["certificate"]["serialNumber"], answer["certificate"]["commonName"],
                                  answer["certificate"]["issuerName"]), (serial, name, name), what)
        listed = {c["serialNumber"]: c["commonName"] for c in answers[-1]["certificates"]}
        self.assertEqual(listed, {serial: name for _, _, serial, name in cases if serial})

    def test_imports_leave_the_window_free(self):
        # A legitimate file with 3 x 300,000 iterations keeps its import busy
        # for a while; a call made after it is started answers first.
        slow = self.env.root / "slow.p12"
        subprocess.run(["openssl", "pkcs12", "-export", "-iter", "300000", "-inkey", str(CERTS / "rsa1.key.pem"),
                        "-in", str(CERTS / "leaf.der"), "-passout", "pass:pw", "-out", str(slow)],
                       check=True, env=dict(os.environ, OPENSSL_CONF="/dev/null"))
        script = self.env.root / "script.txt"
        script.write_text(f"& import_p12_certificate {json.dumps({'filePath': str(slow), 'password': 'pw'})}\n"
                          "get_platform {}\n")
        out = subprocess.run([str(IPC), "--script", str(script)], env=self.env.vars, capture_output=True,
                             text=True, timeout=120)
        lines = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        self.assertEqual(len(lines), 2, out)
        self.assertEqual(lines[0], {"ok": True, "value": "windows"}, "get_platform waited for the import")
        self.assertTrue(lines[1]["ok"] and lines[1]["value"]["success"], lines[1])
        self.assertEqual(lines[1]["value"]["certificate"]["commonName"], "Chain Leaf")

    def test_pkcs12_iteration_cap(self):
        # Refused before any key is derived: each answer comes at once, and
        # the window answers meanwhile.
        refused = {"success": False, "certificate": None, "errorKey": "TAVRIN_ERROR_CERTIFICATE_P12_PARSE"}
        names = ["iter_mac_huge", "iter_key_huge", "iter_safe_huge", "iter_legacy_huge", "iter_over_cap"]
        calls = []
        for name in names:
            calls += [("import_p12_certificate", {"filePath": str(CERTS / f"{name}.p12"), "password": "pw"}),
                      ("get_platform", {})]
        answers = self.env.run(*calls, ("list_certificates", {}))
        for name, answer, platform in zip(names, answers[0::2], answers[1::2]):
            self.assertEqual(answer, refused, name)
            self.assertEqual(platform, "windows", name)
        self.assertEqual(serials(answers[-1]), [], "nothing added")

    def test_file_size_checked_before_reading(self):
        cap = 1024 * 1024
        pem = pem_lines((CERTS / "rsa_noku.der").read_bytes())
        at_cap = self.env.file("at_cap.pem", pem + b"x" * (cap - len(pem)))
        past_cap = self.env.file("past_cap.pem", pem + b"x" * (cap + 1 - len(pem)))
        p12 = (CERTS / "rsa_ku.p12").read_bytes()
        p12_past_cap = self.env.file("past_cap.p12", p12 + b"\0" * (cap + 1 - len(p12)))
        huge = self.env.home / "huge.bin"  # sparse: nothing is stored, nothing may be read
        with open(huge, "wb") as f:
            f.truncate(3 * 1024 * 1024 * 1024)
        too_big = {"success": False, "certificate": None, "errorKey": "TAVRIN_ERROR_FILE_SIZE_TOO_BIG"}
        cases = [
            ("certificate at the cap", "import_certificate", {"filePath": at_cap}, None),
            ("certificate one byte past", "import_certificate", {"filePath": past_cap}, too_big),
            ("PKCS#12 one byte past", "import_p12_certificate", {"filePath": p12_past_cap, "password": "pw"},
             too_big),
            ("3 GB certificate", "import_certificate", {"filePath": str(huge)}, too_big),
            ("3 GB PKCS#12", "import_p12_certificate", {"filePath": str(huge), "password": "pw"}, too_big),
        ]
        answers = self.env.run(*[(name, args) for _, name, args, _ in cases])
        for (what, _, _, expected), answer in zip(cases, answers):
            if expected is None:
                self.assertTrue(answer["success"], (what, answer))
            else:
                self.assertEqual(answer, expected, what)

    def test_rsa_keys_that_protect_nothing(self):
        weak = {"success": False, "certificate": None, "errorKey": "TAVRIN_ERROR_CERTIFICATE_ALGORITHM_NOT_SUPPORTED"}
        cases = [
            ("exponent 1", "import_certificate", {"filePath": str(CERTS / "exp1.der")}, weak),
            ("exponent 1 in PKCS#12", "import_p12_certificate",
             {"filePath": str(CERTS / "exp1.p12"), "password": "pw"}, weak),
            ("exponent 2", "import_certificate", {"filePath": str(CERTS / "exp2.der")}, weak),
            ("exponent 65538", "import_certificate", {"filePath": str(CERTS / "exp65538.der")}, weak),
            # Smaller moduli still come in, so what was made for them opens.
            ("1024-bit key", "import_p12_certificate", {"filePath": str(CERTS / "rsa1024.p12"), "password": "pw"},
             "1e11"),
        ]
        answers = self.env.run(*[(name, args) for _, name, args, _ in cases], ("list_certificates", {}))
        for (what, _, _, expected), answer in zip(cases, answers):
            if isinstance(expected, dict):
                self.assertEqual(answer, expected, what)
            else:
                self.assertTrue(answer["success"], (what, answer))
                self.assertEqual(answer["certificate"]["serialNumber"], expected, what)
        self.assertEqual(serials(answers[-1]), ["1e11"])

    def test_store_sequence_used_up(self):
        # An import answers success only when the listing finds it.
        store = self.env.root / "data" / "org.corvalen.dovez" / "certificates"
        store.mkdir(parents=True)
        der = (CERTS / "keyenc.der").read_bytes()
        (store / f"9999999999999999-{hashlib.sha256(der).hexdigest()}.der").write_bytes(der)
        failed = {"success": False, "certificate": None, "errorKey": "TAVRIN_ERROR_CERTIFICATE_IMPORT"}
        answers = self.env.run(
            ("import_certificate", {"filePath": str(CERTS / "rsa_noku.der")}),
            ("import_p12_certificate", {"filePath": str(CERTS / "rsa_ku.p12"), "password": "pw"}),
            ("list_certificates", {}), ("list_identity_certificates", {}))
        self.assertEqual(answers[:2], [failed, failed])
        self.assertEqual(serials(answers[2]), ["0b02"])
        self.assertEqual(serials(answers[3]), [])
        self.assertEqual(sorted(p.name for p in store.iterdir() if not p.name.startswith(".")),
                         [f"9999999999999999-{hashlib.sha256(der).hexdigest()}.der"])

    def test_store_that_cannot_be_opened(self):
        data = self.env.root / "data"
        shutil.rmtree(data)
        data.write_text("not a folder")
        # A store that cannot be made is a failed listing, never an empty one.
        failed = {"success": False, "certificates": [], "errorKey": "TAVRIN_ERROR_CERTIFICATE_IMPORT"}
        self.assertEqual(self.env.call("list_certificates"), failed)
        self.assertEqual(self.env.call("list_identity_certificates"), failed)
        self.assertEqual(self.env.call("import_certificate", {"filePath": str(CERTS / "rsa_noku.der")}),
                         {"success": False, "certificate": None, "errorKey": "TAVRIN_ERROR_CERTIFICATE_IMPORT"})


if __name__ == "__main__":
    CERTS = make_certs("certcmd-certs-")
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        shutil.rmtree(CERTS, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
