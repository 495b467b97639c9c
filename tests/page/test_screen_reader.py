"""What reaches a screen reader on this engine: the window on the
accessibility bus (at-spi2-core), read through pyatspi as a screen reader
reads it, driven by real key events. Outcomes are spoken only when they take
the keyboard as a new alert named by its text; exactly one tab is selected;
controls say what they hold."""

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BUILD, PageTest, main  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, "atspi_focus.py")
EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"
VAULT = os.path.join(BUILD, "corvalen-vault")
DOCUMENT_PASSWORD = "correct horse 7"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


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


class Orca:
    """Orca with a settings folder of its own and speech-dispatcher's dummy
    output, what it says read from its debug log ("SPEECH OUTPUT: '...'").
    Never --replace: that would end every Orca of this user."""

    def __init__(self, root):
        self.dir = os.path.join(root, "orca")
        speechd = os.path.join(self.dir, "speechd")
        for d in (speechd, os.path.join(self.dir, "prefs")):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(speechd, "speechd.conf"), "w") as f:
            f.write('AudioOutputMethod "alsa"\nAudioALSADevice "null"\n'
                    'AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\n')
        env = dict(os.environ)
        self.log = os.path.join(self.dir, "orca.log")
        self.speechd = subprocess.Popen(["speech-dispatcher", "-s", "-t", "0", "-C", speechd],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "orca_logged.py"), self.log,
                                      "--debug", "--user-prefs", os.path.join(self.dir, "prefs")],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def said(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [line.split("SPEECH OUTPUT: ", 1)[1].strip().strip("'")
                        for line in f if "SPEECH OUTPUT: " in line]
        except FileNotFoundError:
            return []

    def wait_said(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.said()):
                return
            if self.proc.poll() is not None:
                raise AssertionError("Orca ended (%s)" % self.proc.returncode)
            time.sleep(0.2)
        raise AssertionError("Orca did not say %r; it said: %s" % (text, self.said()[-30:]))

    def stop(self):
        for proc in (self.proc, self.speechd):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def other_orcas():
    out = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True, text=True)
    return out.stdout.split()


class ScreenReaderTest(PageTest):
    bus = None

    @classmethod
    def setUpClass(cls):
        # As a desktop with a screen reader on starts it, before any window.
        if ScreenReaderTest.bus is None:
            # The bus's socket goes in the runtime folder (else in ~/.cache,
            # shared with every other run of this user): one of this run's own.
            runtime = tempfile.mkdtemp(prefix="corvalen-a11y-")
            os.environ["XDG_RUNTIME_DIR"] = runtime
            ScreenReaderTest.bus = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately", "--a11y=1",
                                                     "--screen-reader=1"], stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL)
            time.sleep(1)
        super().setUpClass()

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
        # Orca refuses to start beside another of this user (a person's own
        # screen reader, where tests run on a desktop): it is never replaced.
        if other_orcas():
            self.skipTest("another Orca of this user runs")
        orca = Orca(self.root)
        self.addCleanup(orca.stop)
        orca.wait_said("", 60)
        for code in ("en", "de"):
            if code != "en":
                self.set_language(code)
            text = self.wrong_sign_in(code)
            orca.wait_said(text)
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

    def focus_record(self, css):
        """What the screen reader gets when `css` takes the keyboard."""
        # From elsewhere, so that it is a change of focus.
        self.execute("document.activeElement?.blur();")
        self.watcher.drain()
        self.focus_on(css)
        record, _ = self.watcher.wait(lambda r: "focused" in r.get("states", []))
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
            ScreenReaderTest.bus.terminate()
