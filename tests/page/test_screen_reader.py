"""What reaches a screen reader on this engine: the window on the
accessibility bus (at-spi2-core), read through pyatspi as a screen reader
reads it, driven by real key events. Outcomes are spoken only when they take
the keyboard as a new alert named by its text; exactly one tab is selected;
controls say what they hold."""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BUILD, SOURCE, PageTest, main  # noqa: E402
from screen_reader import AccessibilityBus, Orca  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, "atspi_focus.py")
EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"
VAULT = os.path.join(BUILD, "corvalen-vault")
DOCUMENT_PASSWORD = "correct horse 7"


class Watcher:
    """The focus events a screen reader gets, as a queue of records."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", WATCHER], stdout=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                record = json.loads(line)
                if record.get("ready"):
                    ready.set()
                else:
                    self.events.put(record)

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(30):
            raise RuntimeError("the accessibility watcher did not start")

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def wait(self, test, timeout=20):
        """The first focus event that passes `test`; fails with all seen."""
        seen = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                record = self.events.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            seen.append(record)
            if test(record):
                return record, seen
        raise AssertionError("no such focus event; seen: %s" % json.dumps(seen, ensure_ascii=False))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def tabs():
    out = subprocess.run(["/usr/bin/python3", WATCHER, "", "--tabs"], capture_output=True, text=True, timeout=60,
                         check=True)
    return json.loads(out.stdout)


def holding(text):
    """What the screen reader reads of the object that holds `text` and least else."""
    out = subprocess.run(["/usr/bin/python3", WATCHER, "", "--holding", text], capture_output=True, text=True,
                         timeout=120, check=True)
    return json.loads(out.stdout)


class ScreenReaderTest(PageTest):
    bus = None
    certs = None

    @classmethod
    def setUpClass(cls):
        ScreenReaderTest.certs = tempfile.mkdtemp(prefix="corvalen-a11y-certs-")
        subprocess.run(["bash", os.path.join(SOURCE, "tests", "fixtures", "certs", "make_certs.sh"),
                        ScreenReaderTest.certs], check=True, capture_output=True)
        # As a desktop with a screen reader on starts it, before any window.
        if ScreenReaderTest.bus is None:
            ScreenReaderTest.bus = AccessibilityBus(os.environ)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(ScreenReaderTest.certs, ignore_errors=True)

    def window_args(self):
        # Jobs run at once while this file exists; a test removes it to hold one running.
        self.release = os.path.join(self.root, "release-jobs")
        open(self.release, "w").close()
        return super().window_args() + ["--hold-jobs", self.release]

    def setUp(self):
        self.service.set_script({"accounts": [{"email": EMAIL, "password": PASSWORD, "username": "alice"}],
                                 "test": self.id()})
        super().setUp()
        self.service.set_script({"accounts": [{"email": EMAIL, "password": PASSWORD, "username": "alice"}],
                                 "test": self.id()})
        self.watcher = Watcher()
        self.addCleanup(self.watcher.stop)

    def focus_on(self, css):
        self.execute("document.querySelector(arguments[0]).focus();", css)
        self.wait_focused(css, "to start there")

    def type_keys(self, text):
        strokes = []
        for ch in text:
            strokes += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})
        self.session.cmd("DELETE", "/actions")

    def spoken(self, text, timeout=30):
        """The alert named `text` takes the keyboard."""
        record, _ = self.watcher.wait(lambda r: r.get("name") == text and r.get("role") in ("alert", "notification"),
                                      timeout)
        return record

    def wrong_sign_in(self, code):
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, 30,
                      "no usable sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", "not-the-password")
        self.focus_on("#login-password")
        self.watcher.drain()
        self.press("Enter")
        self.wait_for(".report-message", 30, "no message")
        return self.text(".report-message")

    def sign_in(self, code):
        """Signs in with Enter; the greeting that is the outcome."""
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, 30,
                      "no usable sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", PASSWORD)
        self.focus_on("#login-password")
        self.watcher.drain()
        self.press("Enter")
        self.wait_for(".account-profile", 30, "not signed in")
        return self.message(code, "account.profile.welcome", username="alice")

    def bridge(self, command, args):
        return self.run_js("return await window.__CORVALEN__.invoke(arguments[0], arguments[1]);", command, args)

    def open_identity_dialog(self):
        self.show_tab("tabs.settings")
        self.wait_for(".identity-container, .no-identity", 30)
        self.click(".identity-container, .no-identity")
        self.wait_for(".modal-content")
        self.wait_for(lambda: not self.exists(".modal-loading"), 30, "the list never loaded")

    def choose_to_encrypt(self, name):
        # Not in the home folder, where the documents to open are: the file
        # dialog would offer the written ones as completions there.
        folder = os.path.join(self.root, "files", self.language() or "en")
        os.makedirs(folder, exist_ok=True)
        plain = os.path.join(folder, name)
        with open(plain, "w") as f:
            f.write("quarterly figures\n" * 50)
        self.show_tab("tabs.encryption")
        self.wait_for("button.select-button", 30)
        self.click("button.select-button")
        self.choose_file(plain)
        self.wait_for(".encryption-view .file-info", 30)
        self.wait_for(lambda: self.text(".file-size-value") != "0 Bytes", message="no size shown")

    def document(self):
        folder = os.path.join(self.root, "home", "docs")
        os.makedirs(folder, exist_ok=True)
        plain = os.path.join(folder, "plan.txt")
        with open(plain, "wb") as f:
            f.write(b"plan " * 100)
        out = os.path.join(folder, "corvalen_plan.cry")
        subprocess.run([VAULT, "encrypt", "-i", plain, "-o", out, "-p", DOCUMENT_PASSWORD, "--kdf", "pbkdf2", "--force"],
                       capture_output=True, env=self.user_env(), timeout=300, check=True)
        os.remove(plain)
        return out

    def show_tab(self, key):
        label = self.message(self.language() or "en", key)
        for tab in self.find_all(".tab-button"):
            if tab.text == label:
                tab.click()
                return
        self.fail("no tab %s" % label)

    def decrypt(self, document, password):
        """Chooses `document` on the decryption screen and sends `password` with Enter; the message shown."""
        self.show_tab("tabs.decryption")
        self.wait_for(".decryption-view .file-selector")
        self.click("button.select-button")
        self.choose_file(document)
        self.wait_for("input.password-input", 30)
        self.type("input.password-input", password)
        self.focus_on("input.password-input")
        self.watcher.drain()
        self.press("Enter")
        self.wait_for(".report-message", 60, "no message")
        return self.text(".report-message")

    def test_a_refused_sign_in_is_spoken_in_the_page_language_and_tab_goes_back_to_the_field(self):
        for code in ("en", "de"):
            if code != "en":
                self.set_language(code)
            text = self.wrong_sign_in(code)
            self.assertEqual(text, self.message(code, "errors.TAVRIN_ERROR_API_INVALID_CREDENTIALS"))
            self.spoken(text)
            # Tab goes on from the field that was wrong, not from the message line.
            self.watcher.drain()
            self.press("Tab")
            self.wait_focused("#login-password", "Tab after the message")
        # The same outcome twice is spoken twice.
        self.watcher.drain()
        self.press("Enter")
        self.spoken(text)

    def test_orca_says_each_outcome_in_english_and_german(self):
        orca = Orca(self.root, os.environ)
        self.addCleanup(orca.stop)
        for code in ("en", "de"):
            if code != "en":
                self.set_language(code)
            text = self.wrong_sign_in(code)
            orca.wait_said(text)
            orca.wait_said(self.sign_in(code))
            self.choose_to_encrypt("letter.txt")
            self.focus_on(".encrypt-button")
            self.press("Enter")
            orca.wait_said(self.message(code, "encryption.success"))
            self.wait_for(".copy-button-compact", 30)
            self.focus_on(".copy-button-compact")
            self.press("Enter")
            orca.wait_said(self.message(code, "encryption.passwordCopied"))
            self.click(".reset-button")
            self.click(".logout-btn")
            self.wait_for(".login-form", 30, "not signed out")
            document = self.document()
            wrong = self.decrypt(document, "not the password")
            self.assertEqual(wrong, self.message(code, "errors.TAVRIN_ERROR_INVALID_PASSWORD"))
            orca.wait_said(wrong)
            # The field was emptied: Tab goes back to it for another try.
            self.spoken(wrong)
            self.press("Tab")
            self.wait_focused("input.password-input", "Tab after a wrong password")
            self.type("input.password-input", DOCUMENT_PASSWORD)
            self.focus_on("input.password-input")
            self.press("Enter")
            self.wait_for(lambda: self.exists(".reveal-button"), 60, "no result")
            done = self.message(code, "decryption.success")
            self.wait_for(lambda: self.text(".report-message") == done, 30)
            orca.wait_said(done)
            self.click(".another-button")
            self.show_tab("tabs.account")

    def test_orca_says_a_wrong_p12_password_in_english_and_german(self):
        self.sign_in("en")
        # Away from the home folder's files: the file dialog's completion would take the Enter.
        folder = os.path.join(self.root, "identities")
        os.makedirs(folder, exist_ok=True)
        p12 = shutil.copy(os.path.join(self.certs, "rsa_ku.p12"), os.path.join(folder, "identity.p12"))
        self.open_identity_dialog()
        self.focus_on(".modal-actions .btn-import")
        self.press("Enter")
        # Chosen before Orca starts: while Orca reads, the file dialog loses keys.
        self.choose_file(p12)
        self.wait_for(lambda: self.exists(".p12-password-input") and self.find(".p12-password-input").enabled, 30,
                      "no password dialog")
        orca = Orca(self.root, os.environ)
        self.addCleanup(orca.stop)
        for code in ("en", "de"):
            if code != "en":
                # As the drop-down does it: the open dialog keeps the footer's out of reach.
                self.execute("const s = document.querySelector('select.language-select'); s.value = arguments[0];"
                             "s.dispatchEvent(new Event('change', { bubbles: true }));", code)
                self.wait_for(lambda: self.language() == code, message="the language did not switch to " + code)
            # The password is put in as the field's input: Orca, behind the
            # window on a loaded machine, would take typed letters for its
            # own commands (next heading, next table...).
            self.execute("const f = document.querySelector('.p12-password-input'); f.value = arguments[0];"
                         "f.dispatchEvent(new Event('input', { bubbles: true }));", "not-the-password")
            self.focus_on(".p12-password-input")
            wrong = self.message(code, "errors.TAVRIN_ERROR_CERTIFICATE_P12_PASSWORD")
            heard = len(orca.said())
            self.watcher.drain()
            self.press("Enter")
            self.wait_for(lambda: self.exists(".p12-error") and self.text(".p12-error") == wrong, 60,
                          "no wrong-password message")
            try:
                self.wait_for(lambda: any(wrong in line for line in orca.said()[heard:]), 120)
            except AssertionError:
                self.fail("Orca did not say %r; it said: %s" % (wrong, orca.said()[heard:]))
            # Tab goes back to the field for another try.
            self.spoken(wrong)
            self.press("Tab")
            self.wait_focused(".p12-password-input", "Tab after a wrong P12 password")

    def test_texts_and_names_are_read_whole(self):
        # The message line, also read line by line: the message, not the hands drawn around it.
        text = self.wrong_sign_in("en")
        read = holding(text)
        self.assertIsNotNone(read, "no object holds %r" % text)
        # Each check goes on to the next when it fails: every one is seen.
        with self.subTest("the message line"):
            for line in [read["text"], *read["lines"], *read["around"]]:
                self.assertEqual(line.strip(), text, read)
        self.sign_in("en")

        # A certificate card to choose is named by its lines, each part once, with no stray space.
        imported = self.bridge("import_p12_certificate",
                               {"filePath": os.path.join(self.certs, "rsa_ku.p12"), "password": "pw"})
        self.assertTrue(imported["success"], imported)
        self.open_identity_dialog()
        card = ".certificate-list .certificate-card"
        lines = self.execute("""
            const c = document.querySelector(arguments[0]);
            const rows = [...c.querySelectorAll('.cert-detail-row')].map((r) =>
              r.querySelector('.cert-label').textContent.trim() + ' ' + r.querySelector('.cert-value').textContent.trim());
            return [c.querySelector('.cert-name'), c.querySelector('.cert-storage')].filter(Boolean)
              .map((e) => e.textContent.trim()).concat(rows);
        """, card)
        record = self.focus_record(card)
        with self.subTest("a certificate card"):
            self.assertEqual(record["name"], ", ".join(lines), record)
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".modal-content"), 20, "the dialog stayed open")

        # The running job's region, which holds the keyboard, says what runs.
        os.remove(self.release)
        self.choose_to_encrypt("report.txt")
        self.focus_on(".encrypt-button")
        self.watcher.drain()
        self.press("Enter")
        running = self.message("en", "encryption.encryptingFile", name="report.txt")
        try:
            with self.subTest("the running job"):
                self.watcher.wait(lambda r: r.get("name") == running and "focused" in r.get("states", []))
        finally:
            open(self.release, "w").close()
        with self.subTest("the outcome"):
            self.spoken(self.message("en", "encryption.success"))

        # The written file's name is one text, the whole name once.
        record = self.focus_record(".output-name")
        with self.subTest("the written name"):
            self.assertEqual(record.get("text"), "corvalen_report.cry", record)
            self.assertEqual(record.get("lines"), ["corvalen_report.cry"], record)

        # Once sent, the SMS button takes the keyboard by its new name.
        self.focus_on(".sms-option .share-button")
        self.press("Enter")
        self.wait_for(".phone-input", 20)
        self.type(".phone-input", "06 12 34 56 78")
        self.focus_on(".phone-input")
        self.watcher.drain()
        self.press("Enter")
        sent = self.message("en", "encryption.sms.sent")
        record, seen = self.watcher.wait(lambda r: r.get("role") == "push button" and "focused" in r.get("states", []))
        with self.subTest("the sent SMS"):
            self.assertEqual(record["name"], sent, seen)

    def focus_record(self, css):
        """What the screen reader gets when `css` takes the keyboard."""
        # From elsewhere, so that it is a change of focus.
        self.execute("document.activeElement?.blur();")
        self.watcher.drain()
        self.focus_on(css)
        # Its own event, not one the screen raised a moment before (its first control taking the keyboard).
        name = self.find(css).computed_label
        record, _ = self.watcher.wait(lambda r: "focused" in r.get("states", []) and r.get("name") == name)
        return record

    def test_controls_say_what_they_hold(self):
        # A confirmation that differs: the field is in its error state and says why.
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, 30)
        self.click(".create-link")
        self.wait_for("#create-confirm")
        self.type("#create-new", "pw-one-1")
        self.type("#create-confirm", "pw-two-2")
        self.wait_for(lambda: self.find("#create-confirm").attribute("aria-invalid") == "true", 20,
                      "no error state (values %r)" % self.execute(
                          "return ['#create-new', '#create-confirm'].map((c) => document.querySelector(c).value)"))
        record = self.focus_record("#create-confirm")
        self.assertIn("invalid entry", record["states"], record)
        self.assertEqual(record["description"], self.message("en", "password.mismatch"), record)
        self.assertEqual(self.execute(
            "const b = document.querySelector('.create-account-form .submit-button');"
            "return document.getElementById(b.getAttribute('aria-describedby')).textContent;"),
            self.message("en", "password.mismatch"))
        self.click(".login-link")
        # Signed in, with a file chosen: the mode switch says the mode, and says the new one when pressed.
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, 30)
        self.type("#login-email", EMAIL)
        self.type("#login-password", PASSWORD)
        self.focus_on("#login-password")
        self.press("Enter")
        self.wait_for(".account-profile", 30, "not signed in")
        self.show_tab("tabs.encryption")
        self.wait_for("button.select-button", 30)
        plain = os.path.join(self.root, "home", "report.txt")
        with open(plain, "w") as f:
            f.write("report")
        self.click("button.select-button")
        self.choose_file(plain)
        self.wait_for(".mode-switch-btn", 30)
        record = self.focus_record(".mode-switch-btn")
        self.assertEqual(record["name"], self.message("en", "encryption.switchMode"), record)
        self.assertEqual(record["description"], self.message("en", "encryption.modePassword"), record)
        self.watcher.drain()
        self.press("Enter")
        self.spoken(self.message("en", "encryption.modeNow", mode=self.message("en", "encryption.modeCertificate")))
        self.press("Tab")
        self.wait_focused(".mode-switch-btn", "Tab after the new mode")

    def test_only_the_shown_tab_is_selected_and_the_tab_list_is_named(self):
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, 30,
                      "no usable sign-in form")
        self.focus_on("#login-email")
        found = tabs()
        self.assertEqual(len(found), 2, found)
        selected = [t["name"] for t in found if "selected" in t["states"]]
        self.assertEqual(selected, [self.message("en", "tabs.account")], found)
        self.assertEqual(self.execute("return document.querySelector('[role=tablist]').getAttribute('aria-label')"),
                         self.message("en", "app.screens"))


if __name__ == "__main__":
    try:
        main()
    finally:
        if ScreenReaderTest.bus is not None:
            ScreenReaderTest.bus.stop()
