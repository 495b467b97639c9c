"""Settings commands driven through corvalen-ipc, with private folders and the
session's Secret Service (run under scripts/with-session.sh)."""

import json
import os
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ipc_user import DEFAULT_SETTINGS as DEFAULTS, IpcUser, make_certs  # noqa: E402

IDENTITY_KEYS = ["myIdSerialNumber", "myIdCommonName", "myIdIssuerOrganization",
                 "myIdIssuerCountry", "myIdIssuerName", "myIdStorage"]

CERTS = None  # folder made once by the fixture script


class Env(IpcUser):
    """A user with folders of their own."""

    def __init__(self):
        super().__init__(prefix="settings-e2e-", timeout=60)

    def settings_file(self):
        found = list((self.root / "config").rglob("settings.json"))
        return found[0] if found else None

    def settings_folder(self):
        """Where the store keeps settings.json (learned once from a save)."""
        probe = Env()
        try:
            answer = probe.call_raw("save_settings", {"settings": DEFAULTS})
            assert answer["ok"] and answer["value"]["success"], answer
            rel = probe.settings_file().parent.relative_to(probe.root / "config")
        finally:
            probe.close()
        folder = self.root / "config" / rel
        folder.mkdir(parents=True, exist_ok=True)
        return folder

    def write_settings(self, content):
        path = self.settings_folder() / "settings.json"
        path.write_bytes(content if isinstance(content, bytes) else json.dumps(content).encode())
        return path


def ok_value(answer):
    assert answer["ok"], answer
    return answer["value"]


class SettingsTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.close()

    def assert_defaults(self, answer):
        value = ok_value(answer)
        self.assertEqual(list(value), ["success", "settings", "errorKey"])
        self.assertEqual(value["success"], True)
        self.assertEqual(value["errorKey"], None)
        self.assertEqual(list(value["settings"]), list(DEFAULTS))
        self.assertEqual(value["settings"], DEFAULTS)

    def import_identity(self):
        answer = ok_value(self.env.call_raw("import_p12_certificate",
                                            {"filePath": str(CERTS / "rsa_ku.p12"), "password": "pw"}))
        self.assertTrue(answer["success"], answer)
        return answer["certificate"]

    def test_defaults_without_usable_file(self):
        self.assert_defaults(self.env.call_raw("get_settings"))
        self.assertIsNone(self.env.settings_file(), "reading must not create the file")
        for content in (b"", b"[]", b"\"text\"", b"{\"cipherAlgo\":", b"null"):
            path = self.env.write_settings(content)
            self.assert_defaults(self.env.call_raw("get_settings"))
            self.assertEqual(path.read_bytes(), content)

    # Faults: deep nesting crashed the copy or the write-back, a FIFO froze
    # the window at open, a link to a device was read without end, and a huge
    # file was read whole.
    def test_hostile_files_read_as_defaults_and_saving_replaces_them(self):
        chacha = dict(DEFAULTS, cipherAlgo="CHACHA20-POLY1305")
        deep = 100_000
        cases = [
            ("nested 100,000 deep", b'{"x":' + b"[" * deep + b"]" * deep + b"}"),
            ("cipherAlgo nested 1,000,000 deep",
             b'{"cipherAlgo":' + b"[" * 1_000_000 + b"]" * 1_000_000 + b"}"),
            ("nested 6,000 deep within the size limit",
             b'{"pbkdfAlgo":"ARGON2id","x":' + b"{\"a\":" * 6_000 + b"1" + b"}" * 6_000 + b"}"),
            ("oversized", json.dumps({"cipherAlgo": "CHACHA20-POLY1305", "pad": "x" * 100_000}).encode()),
            ("fifo", None), ("device link", None), ("folder", None),
        ]
        for what, content in cases:
            with self.subTest(what):
                env = Env()
                try:
                    path = env.settings_folder() / "settings.json"
                    if what == "fifo":
                        os.mkfifo(path)
                    elif what == "device link":
                        os.symlink("/dev/zero", path)
                    elif what == "folder":
                        path.mkdir()
                    else:
                        path.write_bytes(content)
                    got, saved, again = env.run_raw(("get_settings", {}), ("save_settings", {"settings": chacha}),
                                                    ("get_settings", {}))
                    self.assert_defaults(got)
                    if what == "folder":
                        self.assertEqual(ok_value(saved), {"success": False, "settings": None,
                                                           "errorKey": "settingsSave"})
                        self.assertTrue(path.is_dir())
                        continue
                    self.assertEqual(ok_value(saved)["success"], True, saved)
                    self.assertEqual(ok_value(again)["settings"], chacha)
                    self.assertFalse(path.is_symlink())
                    self.assertTrue(path.is_file())
                    on_disk = json.loads(path.read_text())
                    self.assertEqual(set(on_disk), set(DEFAULTS) - {"myIdSerialNumber", "myIdCommonName",
                                                                    "myIdIssuerOrganization", "myIdIssuerCountry",
                                                                    "myIdIssuerName"})
                    self.assertEqual(on_disk["cipherAlgo"], "CHACHA20-POLY1305")
                finally:
                    env.close()

    def test_wrong_types_read_as_defaults_and_survive_saves(self):
        stored = {"cipherAlgo": 5, "allowEncryptionWithoutSenderCert": "true", "myIdStorage": "keychain",
                  "myIdIssuerName": 7, "myLanguage": None, "unknownMember": {"keep": [1, 2]}}
        path = self.env.write_settings(stored)
        before = path.read_bytes()
        self.assert_defaults(self.env.call_raw("get_settings"))
        self.assertEqual(path.read_bytes(), before)

        # Clearing the identity touches only its own keys.
        ok_value(self.env.call_raw("save_identity", {"certificate": None}))
        on_disk = json.loads(path.read_text())
        self.assertEqual(on_disk, {"cipherAlgo": 5, "allowEncryptionWithoutSenderCert": "true",
                                   "myLanguage": None, "unknownMember": {"keep": [1, 2]}})

        path = self.env.write_settings(stored)
        new = dict(DEFAULTS, cipherAlgo="CHACHA20-POLY1305", myLanguage="fr")
        value = ok_value(self.env.call_raw("save_settings", {"settings": new}))
        self.assertEqual(value, {"success": True, "settings": new, "errorKey": None})
        on_disk = json.loads(path.read_text())
        self.assertEqual(on_disk["cipherAlgo"], "CHACHA20-POLY1305")
        self.assertEqual(on_disk["myIdIssuerName"], 7, "an identity text that is none is left as stored")
        self.assertEqual(on_disk["unknownMember"], {"keep": [1, 2]})
        self.assertTrue(path.read_text().startswith('{\n  "'), "pretty-printed with two spaces")

    def test_token_storage_round_trip(self):
        new = dict(DEFAULTS, myIdStorage={"slot": "9", "type": "token"}, allowEncryptionWithoutSenderCert=True)
        value = ok_value(self.env.call_raw("save_settings", {"settings": new}))["settings"]
        self.assertEqual(list(value["myIdStorage"]), ["type", "slot"])
        again = ok_value(self.env.call_raw("get_settings"))["settings"]
        self.assertEqual(again["myIdStorage"], {"type": "token", "slot": "9"})
        self.assertTrue(again["allowEncryptionWithoutSenderCert"])
        self.assertEqual(json.loads(self.env.settings_file().read_text())["myIdStorage"],
                         {"type": "token", "slot": "9"})

    def test_saved_identity_is_kept_as_saved(self):
        # Listed, listed under another case only, or gone: get_settings answers
        # the identity as saved and writes nothing; encryption reports a sender
        # it cannot find.
        cert = self.import_identity()
        self.assertEqual(cert["serialNumber"], "0a1b")
        saved = {"myIdSerialNumber": "0a1b", "myIdCommonName": cert["commonName"],
                 "myIdIssuerOrganization": "", "myIdIssuerCountry": "", "myIdIssuerName": cert["issuerName"],
                 "myIdStorage": {"type": "keychain"}, "myLanguage": "it"}
        for name, serial in (("listed", "0a1b"), ("other case", "0A1B"), ("gone", "ffff")):
            with self.subTest(name):
                path = self.env.write_settings(dict(saved, myIdSerialNumber=serial))
                before = path.read_bytes()
                value = ok_value(self.env.call_raw("get_settings"))["settings"]
                self.assertEqual({k: value[k] for k in saved}, dict(saved, myIdSerialNumber=serial))
                self.assertEqual(path.read_bytes(), before)

    def test_no_check_without_both_names(self):
        for saved in ({"myIdSerialNumber": "ffff"}, {"myIdSerialNumber": "ffff", "myIdCommonName": ""}):
            path = self.env.write_settings(dict(saved, myIdIssuerName="Somebody"))
            before = path.read_bytes()
            value = ok_value(self.env.call_raw("get_settings"))["settings"]
            for k, v in saved.items():
                self.assertEqual(value[k], v)
            self.assertEqual(value["myIdIssuerName"], "Somebody")
            self.assertEqual(path.read_bytes(), before)

    def test_identity_kept_when_the_store_cannot_be_opened(self):
        saved = {"myIdSerialNumber": "0a1b", "myIdCommonName": "Alice Martin",
                 "myIdStorage": {"type": "keychain"}}
        path = self.env.write_settings(saved)
        before = path.read_bytes()
        # A file where the store's folder would be makes every open fail.
        data = self.env.root / "data"
        shutil.rmtree(data)
        data.write_text("not a folder")
        listing = ok_value(self.env.call_raw("list_identity_certificates"))
        self.assertEqual(listing, {"success": False, "certificates": [], "errorKey": "TAVRIN_ERROR_CERTIFICATE_IMPORT"})
        value = ok_value(self.env.call_raw("get_settings"))["settings"]
        self.assertEqual({k: value[k] for k in saved}, saved)
        self.assertEqual(path.read_bytes(), before)

    def test_identity_kept_while_the_keyring_cannot_be_reached(self):
        cert = self.import_identity()
        ok_value(self.env.call_raw("save_identity", {"certificate": dict(cert, storage={"type": "keychain"})}))
        path = self.env.settings_file()
        before = path.read_bytes()
        saved = json.loads(before)
        self.assertEqual(saved["myIdSerialNumber"], cert["serialNumber"])

        # No Secret Service: the key cannot be unlocked, which says nothing
        # about whether the identity is still there.
        reachable = self.env.vars["DBUS_SESSION_BUS_ADDRESS"]
        self.env.vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + str(self.env.root / "no-bus")
        listing = ok_value(self.env.call_raw("list_identity_certificates"))
        self.assertEqual(listing["certificates"], [])
        value = ok_value(self.env.call_raw("get_settings"))["settings"]
        self.assertEqual({k: value[k] for k in IDENTITY_KEYS}, {k: saved[k] for k in IDENTITY_KEYS})
        self.assertEqual(path.read_bytes(), before, "nothing is written while the keys are out of reach")

        # With the keyring back and the certificate gone, the identity stays
        # until the user changes it.
        self.env.vars["DBUS_SESSION_BUS_ADDRESS"] = reachable
        certs = list((self.env.root / "data").rglob("*.der"))
        self.assertEqual(len(certs), 1, certs)
        certs[0].unlink()
        value = ok_value(self.env.call_raw("get_settings"))["settings"]
        self.assertEqual({k: value[k] for k in IDENTITY_KEYS}, {k: saved[k] for k in IDENTITY_KEYS})
        self.assertEqual(path.read_bytes(), before)

    # Fault: a save whose file the next start would refuse (over 64 KiB)
    # answered success, and every setting then read back as its default.
    def test_saves_that_would_not_read_back_change_nothing(self):
        chacha = dict(DEFAULTS, cipherAlgo="CHACHA20-POLY1305", encryptedFileFormat="zip")
        ok_value(self.env.call_raw("save_settings", {"settings": chacha}))
        path = self.env.settings_file()
        before = path.read_bytes()
        # The identity is kept as given while the store cannot say otherwise.
        data = self.env.root / "data"
        shutil.rmtree(data)
        data.write_text("not a folder")
        long_text = "O" * 70_000
        identity = {"firstName": "", "lastName": "", "serialNumber": "0a1b", "commonName": "Alice Martin",
                    "emailAddress": "", "issuerOrganization": long_text, "issuerCountry": "FR",
                    "issuerName": "Test CA", "storage": {"type": "keychain"}, "id": "x"}
        failed = {"success": False, "settings": None, "errorKey": "settingsSave"}
        cases = [("save_settings", {"settings": dict(chacha, myIdIssuerName=long_text)}),
                 ("save_settings", {"settings": dict(chacha, myLanguage=long_text)}),
                 ("save_identity", {"certificate": identity})]
        for name, args in cases:
            with self.subTest(command=name, args=sorted(args)):
                answer, after = self.env.run_raw((name, args), ("get_settings", {}))
                self.assertEqual(ok_value(answer), failed)
                # Nothing changed, in memory or on disk, so the next start reads the same.
                self.assertEqual(ok_value(after)["settings"], chacha)
                self.assertEqual(path.read_bytes(), before)
                self.assertEqual(ok_value(self.env.call_raw("get_settings"))["settings"], chacha)
        # A long text that still fits is saved and reads back.
        fits = dict(chacha, myIdIssuerName="N" * 60_000)
        answer, after = self.env.run_raw(("save_settings", {"settings": fits}), ("get_settings", {}))
        self.assertEqual(ok_value(answer)["success"], True)
        self.assertEqual(ok_value(self.env.call_raw("get_settings"))["settings"]["myIdIssuerName"], "N" * 60_000)

    def test_save_identity(self):
        cert = self.import_identity()
        value = ok_value(self.env.call_raw("save_identity", {"certificate": cert}))
        self.assertTrue(value["success"])
        s = value["settings"]
        self.assertEqual((s["myIdSerialNumber"], s["myIdCommonName"], s["myIdIssuerName"]),
                         (cert["serialNumber"], cert["commonName"], cert["issuerName"]))
        self.assertEqual(s["myIdStorage"], {"type": "unknown"})

        # A certificate without a private key is not an identity: it is
        # erased again at once.
        plain = ok_value(self.env.call_raw("import_certificate", {"filePath": str(CERTS / "rsa_noku.der")}))
        self.assertTrue(plain["success"], plain)
        plain["certificate"]["storage"] = {"type": "keychain"}
        value = ok_value(self.env.call_raw("save_identity", {"certificate": plain["certificate"]}))
        self.assertEqual(value["settings"], DEFAULTS)
        on_disk = json.loads(self.env.settings_file().read_text())
        self.assertEqual({k: on_disk[k] for k in IDENTITY_KEYS}, {k: DEFAULTS[k] for k in IDENTITY_KEYS})

        ok_value(self.env.call_raw("save_identity", {"certificate": cert}))
        value = ok_value(self.env.call_raw("save_identity", {"certificate": None}))
        self.assertEqual(value, {"success": True, "settings": DEFAULTS, "errorKey": None})
        on_disk = json.loads(self.env.settings_file().read_text())
        self.assertEqual([k for k in IDENTITY_KEYS if k in on_disk], [])

    def test_save_settings_with_null_identity_keeps_the_stored_one(self):
        cert = self.import_identity()
        ok_value(self.env.call_raw("save_identity", {"certificate": cert}))
        sent = dict(DEFAULTS, myLanguage="es")
        first, second = self.env.run_raw(("save_settings", {"settings": sent}), ("get_settings", {}))
        self.assertEqual(ok_value(first)["settings"], sent, "the reply echoes the argument")
        self.assertEqual(ok_value(second)["settings"]["myIdSerialNumber"], cert["serialNumber"])
        self.assertEqual(ok_value(second)["settings"]["myLanguage"], "es")

    def test_argument_rejections_leave_the_file_alone(self):
        path = self.env.write_settings({"myLanguage": "nl"})
        before = path.read_bytes()
        no_language = dict(DEFAULTS)
        del no_language["myLanguage"]
        prefix = "invalid args `settings` for command `save_settings`: "
        cases = [
            ({}, "command save_settings missing required key settings"),
            ({"settings": None}, "invalid type: null, expected struct VeduzSettings"),
            ({"settings": no_language}, "missing field `myLanguage`"),
            ({"settings": list(DEFAULTS.values())[:11]},
             "invalid length 11, expected struct VeduzSettings with 12 elements"),
            ({"settings": list(DEFAULTS.values()) + ["x"]}, "invalid length 13, expected fewer elements in array"),
            ({"settings": dict(DEFAULTS, cipherAlgo=5)}, "invalid type: integer `5`, expected a string"),
            ({"settings": dict(DEFAULTS, allowEncryptionWithoutSenderCert="no")},
             "invalid type: string \"no\", expected a boolean"),
            ({"settings": dict(DEFAULTS, myIdStorage={"type": "Token", "slot": "1"})},
             "unknown variant `Token`, expected one of `token`, `keychain`, `unknown`"),
            ({"settings": dict(DEFAULTS, myIdStorage={"type": "token"})}, "missing field `slot`"),
        ]
        answers = self.env.run_raw(*[("save_settings", args) for args, _ in cases])
        for (args, reason), answer in zip(cases, answers):
            self.assertEqual(answer, {"ok": False, "error": prefix + reason}, args)
        self.assertEqual(path.read_bytes(), before)

        extra = dict(DEFAULTS, somethingElse=[1])
        self.assertEqual(ok_value(self.env.call_raw("save_settings", {"settings": extra}))["settings"], DEFAULTS)
        self.assertEqual(ok_value(self.env.call_raw("save_settings", {"settings": list(DEFAULTS.values())}))
                         ["settings"], DEFAULTS)


if __name__ == "__main__":
    CERTS = make_certs("settings-certs-")
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        shutil.rmtree(CERTS, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
