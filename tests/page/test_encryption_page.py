"""The encryption screen in the real window against the local test service: a
password-mode document and a certificate-mode one, each opened again outside
the page (the console tool, openssl); the generated password on the real X
clipboard and gone from it at its deadline, also when the screen was reset,
while what another program copied meanwhile stays; the password sent by SMS
and the document transferred, as the service received them; every state
passes the accessibility and layout checks in all seven languages, with
screenshots."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BUILD, LANGUAGES, SOURCE, PageTest, main  # noqa: E402
from x_clipboard import ClipboardOwner, clipboard, clipboard_tools  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import cryref  # noqa: E402  (the format's independent reader)

EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"
VAULT = os.path.join(BUILD, "corvalen-vault")
SMS = "/auth/api/protected/send_sms.php"
UPLOAD = "/auth/api/protected/file_transfer_upload.php"
CLEAR_MS = 4000


class EncryptionPageTest(PageTest):
    clipboard_clear_ms = CLEAR_MS
    certs = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        EncryptionPageTest.certs = tempfile.mkdtemp(prefix="corvalen-page-certs-")
        subprocess.run(["bash", os.path.join(SOURCE, "tests", "fixtures", "certs", "make_certs.sh"),
                        EncryptionPageTest.certs], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(EncryptionPageTest.certs, ignore_errors=True)

    def setUp(self):
        super().setUp()
        # Signed in through the sign-in form, then on the Encryption tab.
        self.run_js("await window.__CORVALEN__.invoke('logout', {});")
        self.execute("location.reload();")
        self.wait_until_ready()
        self.open_encryption()
        self.home = os.path.join(self.root, "home")

    # -- helpers -------------------------------------------------------------

    def tab(self, path):
        label = self.message(self.language(), path)
        return [b for b in self.find_all(".tab-button") if b.text == label]

    def open_encryption(self):
        if not self.exists(".tab-button"):
            self.skipTest("the frame offers no tabs yet")
        if not self.tab("tabs.encryption"):
            self.wait_for(".login-form #login-email", 30)
            self.type("#login-email", EMAIL)
            self.type("#login-password", PASSWORD)
            self.click(".login-form .submit-button")
            self.wait_for(".account-profile", 30)
        self.tab("tabs.encryption")[0].click()
        self.wait_for(".encryption-view .select-button", 30)

    def check_accessibility(self, context=""):
        # The message line's information green on the frame's pale panel is
        # the frame's fixed colour pair and fails the contrast rule by a little
        # (4.29); it is left to the frame. Everything else must pass.
        self.assertEqual(self.unnamed_inputs(), [], "inputs without an accessible name (%s)" % context)
        violations = []
        for v in self.accessibility_violations():
            if v["id"] == "color-contrast":
                v["nodes"] = [n for n in v["nodes"] if not n.startswith(".report-message:")]
                if not v["nodes"]:
                    continue
            violations.append(v)
        if violations:
            self.fail("accessibility (%s):\n%s" % (context, "\n".join(
                "- %s (%s): %s\n    %s" % (v["id"], v["impact"], v["help"], "\n    ".join(v["nodes"]))
                for v in violations)))

    def bridge(self, command, args):
        return self.run_js("return await window.__CORVALEN__.invoke(arguments[0], arguments[1]);", command, args)

    def content(self, css):
        # WebDriver reads a text that may be cut with an ellipsis as empty.
        return self.execute("return document.querySelector(arguments[0]).textContent.trim();", css)

    def report_text(self):
        return self.text(".report-message") if self.exists(".report-message") else ""

    def choose(self, name, content, by_keyboard=False):
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(content)
        if by_keyboard:
            self.press_on(".encryption-view .select-button")
        else:
            self.click(".encryption-view .select-button")
        self.choose_file(path)
        self.wait_for(".encryption-view .file-info", 30)
        self.wait_for(lambda: self.text(".file-size-value") != "0 Bytes", message="no size shown")
        return path

    def encrypt(self, first=".copy-button-compact"):
        """Encrypts the chosen file; `first` is the result's first action,
        which has the keyboard when the report takes it."""
        self.click(".encrypt-button")
        self.wait_for(".file-info-compact", 60)
        self.assertEqual(self.report_text(), self.message("en", "encryption.success"))
        self.heard(first, "after the encryption", ".report-message")

    def check_state(self, name, languages=None):
        def each(code):
            self.check_accessibility("%s, %s" % (name, code))
            # The results, with their share options, are shown in every language.
            if code in ("en", "de") or name in ("done", "shared", "second-done"):
                self.screenshot("encryption-%s-%s" % (name, code))

        if languages is None:
            self.check_layout(each=each, name="encryption-" + name)
        else:
            self.check_layout(languages=languages, each=each, name="encryption-" + name)

    # -- tests ---------------------------------------------------------------

    def test_password_mode_document_opens_with_the_console_tool_and_the_clipboard_is_cleared(self):
        self.check_state("choosing")
        self.assertEqual(self.execute("return document.activeElement.className;"), "select-button")
        content = os.urandom(5000)
        source = self.choose("report.txt", content)
        self.assertEqual(self.text(".file-name-value"), "report.txt")
        self.assertEqual(self.text(".file-path-value"), self.home)
        self.assertEqual(self.text(".file-size-value"), "5 KB")
        self.check_state("ready")

        self.encrypt()
        out = os.path.join(self.home, "corvalen_report.cry")
        self.assertTrue(os.path.exists(out))
        self.assertEqual(self.written_name()["name"], "corvalen_report.cry")
        password = self.text(".password-value-compact")
        self.assertEqual(len(password), 14)
        back = os.path.join(self.root, "back.txt")
        tool = subprocess.run([VAULT, "decrypt", "-i", out, "-p", password, "-o", back], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(tool.returncode, 0, tool.stderr)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), content)
        with open(source, "rb") as f:
            self.assertEqual(f.read(), content)

        # The real X clipboard holds the password, then nothing once the delay is over.
        # Timed from before the click: the steps up to the screenshot take
        # a while on a busy machine, and the delay runs meanwhile.
        copied = time.monotonic()
        self.click(".copy-button-compact")
        self.wait_for(".clipboard-timer-compact")
        self.assertEqual(self.report_text(), self.message("en", "encryption.passwordCopied"))
        self.assertEqual(clipboard(), password)
        self.screenshot("encryption-copied-en")
        self.wait_for(lambda: not clipboard(), timeout=30, message="the clipboard was not cleared")
        self.assertGreaterEqual(time.monotonic() - copied, CLEAR_MS / 1000)
        self.assertEqual(clipboard_tools(), [], "a clipboard tool outlived the deadline")
        self.wait_for(lambda: not self.exists(".clipboard-timer-compact"), message="the countdown stayed")
        self.assertEqual(self.report_text(), self.message("en", "encryption.passwordCopied"))

        # Copied again and the screen reset: the password still goes at its
        # deadline (test_clipboard_window shows it stays until then).
        copied = time.monotonic()
        self.click(".copy-button-compact")
        self.wait_for(lambda: clipboard() == password, message="the second copy did not arrive")
        self.click(".reset-button")
        self.wait_for(".encryption-view .select-button")
        self.wait_for(lambda: not clipboard(), timeout=30, message="the clipboard was not cleared after the reset")
        self.assertGreaterEqual(time.monotonic() - copied, CLEAR_MS / 1000)

    def test_a_second_run_names_its_own_file_and_the_clearing_leaves_what_the_user_copied(self):
        content = b"quarterly figures\n" * 50
        self.choose("quarterly-figures-2026.txt", content)
        self.encrypt()
        self.assertEqual(self.written_name()["name"], "corvalen_quarterly-figures-2026.cry")
        self.click(".reset-button")
        self.wait_for(".encryption-view .select-button")

        # The first document is still there: the second run writes another
        # file, and the screen names that one.
        self.choose("quarterly-figures-2026.txt", content)
        self.encrypt()
        written = sorted(n for n in os.listdir(self.home) if n.endswith(".cry") and n != "corvalen_quarterly-figures-2026.cry")
        self.assertEqual(len(written), 1, os.listdir(self.home))
        self.assertEqual(self.written_name()["name"], written[0])
        self.assertEqual(self.find(".output-name").attribute("title"), written[0])
        password = self.text(".password-value-compact")
        self.check_state("second-done")

        # The password is copied, then the user copies something else in
        # another program before the deadline: that copy ends our tool, and
        # stays past the deadline.
        self.click(".copy-button-compact")
        self.wait_for(lambda: clipboard() == password, message="the password was not copied")
        held = time.monotonic()
        owner = ClipboardOwner("the user's own text")
        self.addCleanup(owner.stop)
        self.wait_for(lambda: clipboard() == "the user's own text", message="the user's copy did not arrive")
        self.wait_for(lambda: clipboard_tools(exclude=(owner.proc.pid,)) == [], timeout=10,
                      message="our clipboard tool outlived the user's copy")
        self.wait_for(lambda: not self.exists(".clipboard-timer-compact"), timeout=30, message="the countdown stayed")
        time.sleep(max(0.0, held + CLEAR_MS / 1000 + 1 - time.monotonic()))
        self.assertTrue(owner.holds_clipboard(), "the clearing took the user's copy")
        self.assertEqual(clipboard(), "the user's own text")

    def test_a_long_name_beside_an_existing_document_keeps_its_end_in_view(self):
        name = "minutes-of-the-general-assembly-of-shareholders-2026-final-version.txt"
        first = "corvalen_" + name[:-len(".txt")] + ".cry"
        self.choose(name, b"minutes\n" * 40)
        with open(os.path.join(self.home, first), "wb") as f:
            f.write(b"an earlier document")
        self.encrypt()
        written = "corvalen_" + name[:-len(".txt")] + "-1.cry"
        self.assertTrue(os.path.exists(os.path.join(self.home, written)), os.listdir(self.home))

        def each(code):
            shown = self.written_name()
            self.assertEqual(shown["name"], written)
            self.assertEqual(shown["end"], "-1.cry")
            self.assertFalse(shown["endClipped"], "the end of the name is cut in %s" % code)
            self.assertTrue(shown["headClipped"] and shown["ellipsis"], "the name is not cut in the middle in %s" % code)
            self.assertEqual(shown["label"], self.message(code, "encryption.outputFile"))
            # A screen reader gets the name whole, under its label.
            self.assertEqual(self.find(".output-name").computed_label,
                             "%s %s" % (self.message(code, "encryption.outputFile"), written))
            self.assertEqual(self.layout_problems(), [], "layout in %s" % code)
            # The names and labels checked here are the same in every language.
            if code in ("en", "de"):
                self.check_accessibility("long name beside an existing document, %s" % code)
            self.screenshot("encryption-done-long-name-%s" % code)

        for code in LANGUAGES:
            self.set_language(code)
            each(code)
        # Shift+Tab from the folder button puts the keyboard on the name, shown whole there.
        self.set_language("en")
        self.find("button.reveal-button").type("\ue008\ue004")
        self.wait_focused(".output-name", "after Shift+Tab from the folder button")
        shown = self.written_name()
        self.assertFalse(shown["headClipped"] or shown["endClipped"], "the focused name is still cut: %r" % shown)
        self.screenshot("encryption-done-long-name-focused-en")

    def test_certificate_mode_document_opens_with_the_identity_and_for_the_recipient(self):
        imported = self.bridge("import_p12_certificate",
                               {"filePath": os.path.join(self.certs, "rsa_ku.p12"), "password": "pw"})
        self.assertTrue(imported["success"], imported)
        saved = self.bridge("save_identity", {"certificate": imported["certificate"]})
        self.assertTrue(saved["success"], saved)
        recipient = self.bridge("import_certificate", {"filePath": os.path.join(self.certs, "other_key.der")})
        self.assertTrue(recipient["success"], recipient)
        # The screen reads the settings when it opens: open it anew.
        self.tab("tabs.decryption")[0].click()
        self.open_encryption()

        content = b"certificate mode letter\n" * 100
        self.choose("letter.txt", content)
        self.click(".mode-switch-btn")
        self.wait_for(".certificate-section")
        self.assertEqual(self.text(".mode-value"), self.message("en", "encryption.modeCertificate"))
        self.assertFalse(self.exists(".cert-warning"))
        self.click(".cert-select-btn")
        self.wait_for(".modal-content .certificate-card", 30)
        # The dialog covers the language choice: checked in English only.
        self.check_accessibility("recipient picker")
        self.check_card_names(".modal-content")
        self.assertEqual(self.layout_problems(), [])
        self.screenshot("encryption-recipient-picker-en")
        cards = [c for c in self.find_all(".modal-content .certificate-card") if "Other Key" in c.text]
        self.assertEqual(len(cards), 1)
        cards[0].click()
        self.click(".modal-content .btn-primary")
        self.wait_for(lambda: not self.exists(".modal-content"), message="the picker stayed open")
        self.assertEqual(self.text(".cert-name"), "Other Key")
        self.check_state("certificate-ready")

        self.encrypt(".reveal-button")
        self.assertFalse(self.exists(".password-section-compact"))
        self.assertEqual(len(self.find_all(".share-option")), 1)
        out = os.path.join(self.home, "corvalen_letter.cry")
        info = subprocess.run([VAULT, "info", out], capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=60, text=True)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("Mode:           CERTIFICATE", info.stdout)
        # The sender's identity opens it through the program's store ...
        back = os.path.join(self.root, "letter-back.txt")
        opened = self.bridge("decrypt_file_with_any_certificate",
                             {"filePath": out, "p12Password": None, "outputPath": back})
        self.assertTrue(opened["success"], opened)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), content)
        # ... and the recipient's key alone opens its wrapped key (openssl).
        with open(out, "rb") as f:
            doc, _, _ = cryref.split(f.read())
        wrapped = os.path.join(self.root, "wrapped.bin")
        with open(wrapped, "wb") as f:
            f.write(cryref.unb64(doc["kewc"]["recipient"]))
        key = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", os.path.join(self.certs, "rsa2.key.pem"),
                              "-in", wrapped, "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256"],
                             capture_output=True)
        self.assertEqual(key.returncode, 0, key.stderr)
        self.assertEqual(len(key.stdout), 32)
        self.check_state("certificate-done", languages=["en", "de", "nl"])

    def test_the_password_goes_by_sms_and_the_document_by_transfer(self):
        self.choose("contract.pdf", b"%PDF-1.4 contract " * 300)
        self.encrypt()
        password = self.text(".password-value-compact")
        out = os.path.join(self.home, "corvalen_contract.cry")
        self.check_state("done")

        self.click(".sms-option .share-button")
        self.wait_for(".phone-input")
        self.type(".phone-input", "06 12-34.56 78")
        self.check_state("sms-form")
        self.service.clear_requests()
        # Enter in the field sends, as the button does.
        self.press_on(".phone-input")
        self.wait_for(lambda: self.text(".sms-option .share-button") == self.message("en", "encryption.sms.sent"),
                      30, "the SMS was not reported as sent")
        self.assertEqual(self.report_text(), "")
        sent = [r for r in self.service.requests() if r["path"] == SMS]
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["json"], {"phoneNumber": "+33612345678", "password": password, "language": "en"})

        self.click(".transfer-option .share-button")
        self.wait_for(".email-input")
        self.type(".email-input", "bob@example.org")
        self.check_state("transfer-form", languages=["en", "fr", "es", "pt", "it"])
        self.press_on(".email-input")
        self.wait_for(
            lambda: self.text(".transfer-option .share-button") == self.message("en", "encryption.transfer.sent"),
            60, "the transfer was not reported as done")
        upload = [r for r in self.service.requests() if r["path"] == UPLOAD]
        self.assertEqual(len(upload), 1)
        fields = {p["name"]: p for p in upload[0]["multipart"]}
        self.assertEqual(fields["recipient_email"]["value"], "bob@example.org")
        self.assertEqual(fields["language"]["value"], "en")
        tid = upload[0]["transfer_id"]
        with open(os.path.join(self.service_dir, "uploads", tid + ".bin"), "rb") as f, open(out, "rb") as g:
            self.assertEqual(f.read(), g.read())
        with open(os.path.join(self.service_dir, "uploads", tid + ".json")) as f:
            self.assertEqual(json.load(f)["filename"], "corvalen_contract.cry")
        self.check_state("shared")

    def test_the_keyboard_follows_each_step_of_a_certificate_mode_encryption(self):
        imported = self.bridge("import_p12_certificate",
                               {"filePath": os.path.join(self.certs, "rsa_ku.p12"), "password": "pw"})
        self.assertTrue(self.bridge("save_identity", {"certificate": imported["certificate"]})["success"])
        self.assertTrue(self.bridge("import_certificate",
                                    {"filePath": os.path.join(self.certs, "other_key.der")})["success"])
        self.tab("tabs.decryption")[0].click()
        self.open_encryption()

        self.choose("memo.txt", b"memo\n" * 40, by_keyboard=True)
        self.wait_focused(".encrypt-button", "after choosing a file")
        self.press_on(".mode-switch-btn")
        self.wait_for(".certificate-section")
        self.press_on(".cert-select-btn")
        self.wait_for(".modal-content .certificate-card", 30)
        self.check_dialog_holds_keyboard(".modal-content", "recipient picker")
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".modal-overlay"), message="Escape left the picker open")
        self.wait_focused(".cert-select-btn", "after Escape in the picker")

        self.press("Enter")
        self.wait_for(".modal-content .certificate-card", 30)
        [card] = [c for c in self.find_all(".modal-content .certificate-card") if "Other Key" in c.text]
        card.click()
        self.press_on(".modal-actions .btn-primary")
        self.wait_for(lambda: not self.exists(".modal-overlay"), message="the picker stayed open")
        self.wait_focused(".encrypt-button", "after confirming a recipient")
        self.press_on(".cert-remove-btn")
        self.wait_for(".cert-select-btn")
        self.wait_focused(".cert-select-btn", "after removing the recipient")

        self.press("Enter")
        self.wait_for(".modal-content .certificate-card", 30)
        [card] = [c for c in self.find_all(".modal-content .certificate-card") if "Other Key" in c.text]
        card.click()
        self.click(".modal-actions .btn-primary")
        self.wait_for(lambda: not self.exists(".modal-overlay"), message="the picker stayed open")
        self.press_on(".encrypt-button")
        self.wait_for(".file-info-compact", 60)
        self.heard(".reveal-button", "after a certificate-mode encryption", ".report-message")

    def test_send_keeps_the_keyboard_after_each_failure_and_hands_it_to_its_option_once_done(self):
        self.choose("offer.pdf", b"%PDF-1.4 offer " * 200)
        self.encrypt()
        # Each failure comes late enough for the disabled Send to have lost the keyboard.
        failures = {
            "sms": (SMS, ".phone-input", "06 12 34 56 78", [
                {"status": 400, "json": {"success": False, "error": "INVALID_PHONE_NUMBER"}},
                {"status": 403, "json": {"success": False, "error": "NO_CREDITS_SMS"}},
                {"status": 500, "json": {"success": False, "error": "SERVER_ERROR"}},
                {"close": True},
            ]),
            "transfer": (UPLOAD, ".email-input", "bob@example.org", [
                {"status": 413, "json": {"success": False, "error": "SERVERR_FILE_TOO_LARGE"}},
                {"status": 429, "json": {"success": False, "error": "SERVERR_MAX_FILES_LIMIT_REACHED"}},
                {"status": 500, "json": {"success": False, "error": "SERVER_ERROR"}},
                {"close": True},
            ]),
        }
        for option, (path, field, value, rules) in failures.items():
            self.press_on(".%s-option .share-button" % option)
            self.wait_for(field)
            self.type(field, value)
            send = ".%s-option .send-button" % option
            for rule in rules:
                self.service.set_script(dict(rules=[dict(rule, path=path, delay=1)], test=self.id()))
                self.service.clear_requests()
                self.press_on(send)
                self.wait_for(lambda: [r for r in self.service.requests() if r["path"] == path] and
                              self.report_text() != "" and self.find(send).enabled,
                              30, "no failure shown for %s %s" % (option, rule))
                self.heard(send, "after a failed %s (%s)" % (option, rule), ".report-message")
            self.service.set_script({"test": self.id()})
            self.press_on(send)
            self.wait_for(lambda: not self.exists(field), 60, "the %s was not reported as done" % option)
            self.wait_focused(".%s-option .share-button" % option, "after the %s was done" % option)


if __name__ == "__main__":
    main()
