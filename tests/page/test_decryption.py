"""The decryption screen in the real window: documents made by the console
tool (one piece, chunked, inside a ".zip" made by Python's zipfile) and a
certificate-mode document for an identity imported from an openssl PKCS#12
are decrypted to the original bytes; a wrong password, a tampered document
and a missing identity show their translated messages and write nothing.
Every state passes the accessibility and layout checks in all seven
languages, with screenshots."""
import os
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BUILD, ELEMENT, LANGUAGES, SOURCE, PageTest, main  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "window"))
from x11 import window_ids  # noqa: E402

VAULT = os.path.join(BUILD, "corvalen-vault")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "window")
PASSWORD = "correct horse 7"
EMAIL = "alice@example.com"
ACCOUNT_PASSWORD = "Secret-Pass-1"
MiB = 1024 * 1024
IDENTITY_CN = "Ada Example"
IDENTITY_SERIAL = "2f3a"


class DecryptionPageTest(PageTest):
    def setUp(self):
        super().setUp()
        self.home = os.path.join(self.root, "home")
        self.src = os.path.join(self.home, "src")
        self.docs = os.path.join(self.home, "docs")
        os.makedirs(self.src)
        os.makedirs(self.docs)
        # The keyring outlives the window: each test starts signed out.
        self.run_js("try { await window.__CORVALEN__.invoke('logout', {}); } catch (e) { console.warn(e); }")
        self.execute("location.reload();")
        self.wait_until_ready()

    # -- documents -----------------------------------------------------------

    def plain(self, name, size):
        data = os.urandom(size)
        path = os.path.join(self.src, name)
        with open(path, "wb") as f:
            f.write(data)
        return path, data

    def vault_document(self, name, size, *options):
        """A password document of `size` random bytes made by the console tool, in docs/."""
        path, data = self.plain(name, size)
        out = os.path.join(self.docs, "corvalen_%s.cry" % os.path.splitext(name)[0])
        r = subprocess.run([VAULT, "encrypt", "-i", path, "-o", out, "-p", PASSWORD, *options],
                           capture_output=True, text=True, env=self.user_env(), timeout=300, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out, data

    def zipped(self, document):
        path = os.path.splitext(document)[0] + ".zip"
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(document, os.path.basename(document))
        os.remove(document)
        return path

    def make_identity(self):
        """A self-signed RSA identity made by openssl, as a PKCS#12 file."""
        folder = os.path.join(self.root, "certs")
        os.makedirs(folder, exist_ok=True)
        key, cert, p12 = (os.path.join(folder, n) for n in ("id.key", "id.pem", "id.p12"))
        env = dict(os.environ, OPENSSL_CONF="/dev/null")
        for cmd in (["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                    ["openssl", "req", "-x509", "-new", "-key", key, "-subj", "/CN=%s" % IDENTITY_CN,
                     "-set_serial", "0x" + IDENTITY_SERIAL, "-days", "30", "-out", cert,
                     "-addext", "keyUsage=keyEncipherment,digitalSignature"],
                    ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-passout", "pass:pw", "-out", p12]):
            subprocess.run(cmd, check=True, capture_output=True, env=env)
        return p12

    def certificate_document(self, name, size):
        """Imports the identity into the window's store and has the window's
        own encryption seal a document for it, in docs/."""
        path, data = self.plain(name, size)
        out = os.path.join(self.docs, name + ".cry")
        r = self.run_js("""
            const b = window.__CORVALEN__;
            const imported = await b.invoke('import_p12_certificate', { filePath: arguments[0], password: 'pw' });
            const sealed = await b.invoke('encrypt_file', { filePath: arguments[1], outputPath: arguments[2],
              certificateParams: { recipientSerialNumber: arguments[3], recipientCommonName: arguments[4] },
              encryptionMode: 'CERTIFICATE' });
            return { imported: imported.success, sealed };
        """, self.make_identity(), path, out, IDENTITY_SERIAL, IDENTITY_CN)
        self.assertTrue(r["imported"], r)
        self.assertTrue(r["sealed"]["success"], r)
        return out, data

    def docs_listing(self):
        return sorted(os.listdir(self.docs))

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    # -- the screen ----------------------------------------------------------

    def open_screen(self):
        self.wait_for(".tab-button", message="no tabs")
        label = self.message(self.language() or "en", "tabs.decryption")
        for tab in self.find_all(".tab-button"):
            if tab.text == label:
                tab.click()
                break
        else:
            self.fail("no decryption tab")
        self.wait_for(".decryption-view .file-selector", message="no drop zone")

    def choose(self, path):
        self.click("button.select-button")
        self.choose_file(path)
        self.wait_for(lambda: self.exists(".file-selected-container"), 30, "the document was not taken")

    def wait_summary(self):
        self.wait_for(".file-selected-container .file-info", 30, "no summary")

    def content(self, css):
        # WebDriver reads a text that may be cut with an ellipsis as empty.
        return self.execute("return document.querySelector(arguments[0]).textContent.trim();", css)

    def report(self):
        return self.text(".report-message") if self.exists(".report-message") else ""

    def wait_report(self, path, timeout=120):
        wanted = self.message(self.language() or "en", path)
        self.wait_for(lambda: self.report() == wanted, timeout, "message line %r, wanted %r" % (self.report(), wanted))

    def decrypt_button(self):
        return self.find("button.decrypt-button")

    def sign_in(self):
        label = self.message(self.language() or "en", "tabs.account")
        for tab in self.find_all(".tab-button"):
            if tab.text == label:
                tab.click()
        self.wait_for(".login-form", 30, "no sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", ACCOUNT_PASSWORD)
        self.click(".login-form .submit-button")
        self.wait_for(lambda: len(self.find_all(".tab-button")) == 4, 30, "not signed in")

    def check_state(self, name):
        """Screenshots in English and French (the results in every language);
        axe and layout in every language."""

        def each(code):
            self.check_accessibility("%s, %s" % (name, code))
            if code in ("en", "fr") or name.startswith("done"):
                self.screenshot("decryption-%s-%s" % (name, code))

        self.check_layout(each=each, name="decryption-" + name)

    def decrypt_with_password(self, document, password=PASSWORD):
        self.choose(document)
        self.wait_summary()
        field = self.find("input.password-input")
        self.assertTrue(self.execute("return document.activeElement === arguments[0];",
                                     {ELEMENT: field.id}),
                        "the password field has the focus")
        self.assertFalse(self.decrypt_button().enabled)
        # Enter in the field starts the run.
        field.type(password + "\ue007")

    # -- tests ---------------------------------------------------------------

    def test_password_documents_one_piece_chunked_and_zip(self):
        small, small_data = self.vault_document("notes.txt", 70000, "--kdf", "pbkdf2")
        big, big_data = self.vault_document("video.bin", 3 * MiB + 4097, "--algo", "chacha20")
        packed, packed_data = self.vault_document("sheet.ods", 12345)
        packed = self.zipped(packed)
        self.open_screen()
        self.check_state("choosing")

        for document, name, data, chunked in ((small, "notes.txt", small_data, False),
                                              (big, "video.bin", big_data, True),
                                              (packed, "sheet.ods", packed_data, False)):
            self.decrypt_with_password(document)
            if name == "video.bin":
                # The bar shows while the chunked document is opened.
                if self.exists(".progress-container"):
                    self.screenshot("decryption-decrypting-en")
                    self.check_accessibility("decrypting")
            self.wait_report("decryption.success")
            self.assertEqual(self.read(os.path.join(self.docs, name)), data, name)
            self.assertEqual(self.text(".file-name-value"), name)
            self.assertEqual(self.written_name()["name"], name)
            self.assertEqual(self.message("en", "fileInfo.streaming").lower() in self.text(".info-grid").lower(), chunked, name)
            self.assertFalse(self.exists("input.password-input"))
            self.assertTrue(self.exists("button.reveal-button"))
            if name == "notes.txt":
                self.check_state("done")
            self.click("button.another-button")
            self.wait_for(".decryption-view .file-selector", message="no drop zone after the run")
            self.assertEqual(self.report(), "")
            self.wait_focused("button.select-button", "after \"Decrypt another file\"")

        self.assertEqual(self.docs_listing(),
                         sorted(["corvalen_notes.cry", "notes.txt", "corvalen_video.cry", "video.bin",
                                 "corvalen_sheet.zip", "sheet.ods"]))

    def test_a_file_of_the_same_name_stays_and_the_screen_names_the_new_one(self):
        document, data = self.vault_document("notes.txt", 3000, "--kdf", "pbkdf2")
        existing = os.path.join(self.docs, "notes.txt")
        with open(existing, "wb") as f:
            f.write(b"the user's own notes\n")
        self.open_screen()
        self.decrypt_with_password(document)
        self.wait_report("decryption.success")
        written = [n for n in self.docs_listing() if n not in ("corvalen_notes.cry", "notes.txt")]
        self.assertEqual(len(written), 1, self.docs_listing())
        self.assertEqual(self.read(os.path.join(self.docs, written[0])), data)
        self.assertEqual(self.read(existing), b"the user's own notes\n")
        # The document records "notes.txt"; the screen names what was written.
        self.assertEqual(self.text(".file-name-value"), "notes.txt")
        self.assertEqual(self.text(".output-row .output-label"), self.message("en", "decryption.outputFile"))
        self.assertEqual(self.written_name()["name"], written[0])
        self.check_state("done-beside-an-existing-file")

    def test_a_long_name_beside_an_existing_file_keeps_its_end_in_view(self):
        name = "Jahresbericht-des-Aufsichtsrats-zur-Hauptversammlung-2026-endgueltige-Fassung.ods"
        document, data = self.vault_document(name, 2000, "--kdf", "pbkdf2")
        with open(os.path.join(self.docs, name), "wb") as f:
            f.write(b"the user's own sheet")
        self.open_screen()
        self.decrypt_with_password(document)
        self.wait_report("decryption.success")
        written = [n for n in self.docs_listing() if n not in (name, os.path.basename(document))]
        self.assertEqual(written, [name[:-len(".ods")] + "-1.ods"])
        self.assertEqual(self.read(os.path.join(self.docs, written[0])), data)

        def each(code):
            shown = self.written_name()
            self.assertEqual(shown["name"], written[0])
            self.assertEqual(shown["end"], "-1.ods")
            self.assertFalse(shown["endClipped"], "the end of the name is cut in %s" % code)
            self.assertTrue(shown["headClipped"] and shown["ellipsis"], "the name is not cut in the middle in %s" % code)
            self.assertEqual(shown["label"], self.message(code, "decryption.outputFile"))
            self.assertEqual(self.layout_problems(), [], "layout in %s" % code)
            # The names and labels checked here are the same in every language.
            if code in ("en", "de"):
                self.check_accessibility("long name beside an existing file, %s" % code)
            self.screenshot("decryption-done-long-name-%s" % code)

        for code in LANGUAGES:
            self.set_language(code)
            each(code)
        # The keyboard reaches the name (Shift+Tab from the first button),
        # and there it is shown whole.
        self.set_language("en")
        self.find("button.reveal-button").type("\ue008\ue004")
        self.wait_focused(".output-name", "after Shift+Tab from the first button")
        shown = self.written_name()
        self.assertFalse(shown["headClipped"] or shown["endClipped"], "the focused name is still cut: %r" % shown)
        self.screenshot("decryption-done-long-name-focused-en")

    def test_show_file_asks_the_file_manager(self):
        document, _ = self.vault_document("letter.txt", 100, "--kdf", "pbkdf2")
        manager = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "file_manager.py")],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.kill)
        self.addCleanup(manager.stdout.close)
        self.assertEqual(manager.stdout.readline().strip(), "READY")
        self.open_screen()
        self.decrypt_with_password(document)
        self.wait_report("decryption.success")
        self.click("button.reveal-button")
        self.assertEqual(manager.stdout.readline().strip(),
                         "SHOW file://" + os.path.join(self.docs, "letter.txt"))

    def test_a_wrong_password_and_a_tampered_document_write_nothing(self):
        document, _ = self.vault_document("plan.txt", 5000, "--kdf", "pbkdf2")
        chunked, _ = self.vault_document("film.bin", 3 * MiB + 1, "--kdf", "pbkdf2")
        self.open_screen()
        self.decrypt_with_password(document, "not the password")
        self.wait_report("errors.TAVRIN_ERROR_INVALID_PASSWORD")
        self.assertEqual(self.find("input.password-input").prop("value"), "")
        self.assertFalse(self.decrypt_button().enabled)
        self.assertEqual(self.text(".file-name-value"), "plan.txt")
        self.check_state("wrong-password")
        self.click("button.cancel-button")

        # One byte of the sealed content changed, in the one-piece and the chunked document.
        for path, key in ((document, "errors.TAVRIN_ERROR_INVALID_PASSWORD"),
                          (chunked, "errors.TAVRIN_ERROR_DECRYPT_CONTENT")):
            with open(path, "rb") as f:
                raw = bytearray(f.read())
            marker = b'"content": "'
            start = raw.index(marker) + len(marker)
            # A chunked document's chunks follow its header; a one-piece one
            # holds its content in the header, as base64.
            at = len(raw) - 1 if raw[start:start + 1] == b'"' else start + 1
            raw[at] = ord("A") if raw[at] != ord("A") else ord("B")
            with open(path, "wb") as f:
                f.write(raw)
            self.wait_for(".decryption-view .file-selector")
            self.decrypt_with_password(path)
            self.wait_report(key)
            if path == document:
                self.check_state("tampered")
            self.click("button.cancel-button")
        self.assertEqual(self.docs_listing(), ["corvalen_film.cry", "corvalen_plan.cry"])

    def test_a_file_that_is_not_a_document_is_named_and_cancelled_by_keyboard(self):
        plain, _ = self.plain("holiday notes.txt", 300)
        self.open_screen()
        self.choose(plain)
        self.wait_report("errors.failedToRead")
        self.assertEqual(self.text(".file-selected-container .file-name-value"), "holiday notes.txt")
        self.assertEqual(self.text(".file-selected-container .file-path-value"), self.src)
        self.assertFalse(self.exists(".info-grid"))
        self.assertFalse(self.decrypt_button().enabled)
        # Cancel has the keyboard when the message takes it to be spoken.
        self.heard("button.cancel-button", "after an unreadable file", ".report-message")
        self.check_state("unreadable")
        # Enter on the focused Cancel leads back to the drop zone, whose button takes the keyboard.
        self.find("button.cancel-button").type("\ue007")
        self.wait_for(".decryption-view .file-selector", message="no drop zone after Cancel")
        self.wait_focused("button.select-button", "after Cancel")
        self.assertEqual(self.report(), "")

    def test_show_file_without_a_file_manager_says_so(self):
        document, _ = self.vault_document("memo.txt", 100, "--kdf", "pbkdf2")
        self.open_screen()
        self.decrypt_with_password(document)
        self.wait_report("decryption.success")
        self.click("button.reveal-button")
        self.wait_report("errors.revealFailed", timeout=30)
        self.assertTrue(self.exists("button.reveal-button"))
        self.check_state("reveal-failed")

    def test_certificate_document_signed_out_signed_in_and_without_its_identity(self):
        document, data = self.certificate_document("contract.odt", 40000)
        self.open_screen()
        self.choose(document)
        self.wait_summary()
        self.assertEqual(self.text(".certificate-mode-blocked"), self.message("en", "errors.certificateMode"))
        self.assertFalse(self.decrypt_button().enabled)
        self.check_state("certificate-blocked")

        self.sign_in()
        self.open_screen()
        self.choose(document)
        self.wait_summary()
        self.assertEqual(self.text(".certificate-mode-info"), self.message("en", "fileInfo.modeCertificate"))
        self.assertTrue(self.decrypt_button().enabled)
        self.check_state("certificate-ready")
        self.click("button.decrypt-button")
        self.wait_report("decryption.success")
        self.assertEqual(self.read(os.path.join(self.docs, "contract.odt")), data)
        os.remove(os.path.join(self.docs, "contract.odt"))

        # The same document once the store has lost the identity.
        self.session.close()
        self.session = None
        store = os.path.join(self.root, "data", "org.corvalen.dovez", "certificates")
        self.assertTrue(os.path.isdir(store), os.listdir(os.path.join(self.root, "data")))
        subprocess.run(["rm", "-rf", store], check=True)
        self.open_window()
        self.wait_for(lambda: len(self.find_all(".tab-button")) == 4 or self.exists(".login-form"), 30)
        if len(self.find_all(".tab-button")) != 4:
            self.sign_in()
        self.open_screen()
        self.choose(document)
        self.wait_summary()
        self.click("button.decrypt-button")
        self.wait_report("errors.noIdentityFound")
        self.assertTrue(self.exists(".certificate-mode-info"))
        self.assertEqual(self.docs_listing(), ["contract.odt.cry"])
        self.check_state("no-identity")

    def drag_in(self, document, arrived):
        """Drags `document` from a window of another program onto the page,
        until `arrived` holds."""
        wid = window_ids("Corvalen Dovez")[0]
        geo = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True).stdout
        x, y = (int(v) for v in geo.split("Position:")[1].split()[0].split(","))
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "drag_source.py"), document,
                                   "1100", "100"], stdout=subprocess.PIPE, text=True, env=self.user_env())
        self.addCleanup(source.stdout.close)
        try:
            self.assertEqual(source.stdout.readline().strip(), "READY")
            steps = [["mousemove", "1160", "160"], ["mousedown", "1"]]
            for i in range(1, 21):
                steps.append(["mousemove", str(1160 + (x + 400 - 1160) * i // 20),
                              str(160 + (y + 300 - 160) * i // 20)])
            steps.append(["mouseup", "1"])
            for step in steps:
                subprocess.run(["xdotool", *step], check=False)
                time.sleep(0.05 if step[0] == "mousemove" else 0.3)
            arrived()
        finally:
            source.kill()
            source.wait()

    def test_a_document_dropped_from_another_window(self):
        document, data = self.vault_document("dropped.txt", 999, "--kdf", "pbkdf2")
        self.open_screen()
        self.drag_in(document, self.wait_summary)
        self.check_state("password-ready")
        self.find("input.password-input").type(PASSWORD)
        self.click("button.decrypt-button")
        self.wait_report("decryption.success")
        self.assertEqual(self.read(os.path.join(self.docs, "dropped.txt")), data)

    # Fault: the name reached the page with its bytes replaced by U+FFFD, and
    # the command then answered "File not found" for another name.
    def test_a_document_whose_name_is_not_utf8_is_refused_where_dropped(self):
        document, _ = self.vault_document("latin.txt", 999, "--kdf", "pbkdf2")
        odd = os.path.join(self.docs, os.fsdecode(b"caf\xe9.cry"))
        os.rename(document, odd)
        self.open_screen()
        wanted = self.message("en", "errors.pathNotUtf8", name=os.path.join(self.docs, "caf\\xE9.cry"))
        self.drag_in(odd, lambda: self.wait_for(lambda: self.report() == wanted, 120,
                                                "message line %r, wanted %r" % (self.report(), wanted)))
        self.assertFalse(self.exists(".file-info"))
        # The pointer leaves the drop zone, as the user's hand would.
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=False)
        self.screenshot("decryption-name-not-utf8-en")
        self.check_accessibility("name not UTF-8")


if __name__ == "__main__":
    main()
