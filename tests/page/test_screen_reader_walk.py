"""One walk through the window with Orca reading: a failed sign-in, the
account form, a wrong decryption password, a sign-in, an encryption, the
recipient picker, a certificate imported through the file dialog, a
sign-out, then German chosen and a sign-in typed. The window must come
through it alive, its page never ended. scripts/soak-window-walk.sh repeats
it."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BUILD, PageTest, main  # noqa: E402
from screen_reader import AccessibilityBus, Orca  # noqa: E402

VAULT = os.path.join(BUILD, "corvalen-vault")
EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"
DOCUMENT_PASSWORD = "correct horse 7"


class ScreenReaderWalk(PageTest):
    def setUp(self):
        self.orca = None
        super().setUp()

    def open_window(self):
        # As a desktop with a screen reader on starts them, before any window.
        if self.orca is None:
            env = self.user_env()
            bus = AccessibilityBus(env, self.log)
            self.addCleanup(bus.stop)
            self.orca = Orca(self.root, env, self.log)
            self.addCleanup(self.orca.stop)
        super().open_window()

    def tab(self, key):
        label = self.message(self.language() or "en", key)
        for tab in self.find_all(".tab-button"):
            if tab.text == label:
                tab.click()
                return
        self.fail("no tab %s" % key)

    def sign_in(self, password, wait=True):
        self.tab("tabs.account")
        self.wait_for(".login-form", 30, "no sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", password)
        self.wait_for(lambda: self.find("#login-password").prop("value") == password)
        if wait:
            self.press_on("#login-password")

    def line(self):
        return self.text(".report-message") if self.exists(".report-message") else ""

    def wait_line(self, path, timeout=120):
        wanted = self.message(self.language() or "en", path)
        self.wait_for(lambda: self.line() == wanted, timeout, "message line %r, wanted %r" % (self.line(), wanted))

    def check_alive(self, step):
        self.assertTrue(self.session.alive(), "the window ended at: %s" % step)
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            text = f.read()
        for mark in ("fatal signal", "web process ended unexpectedly", "web process crashed"):
            self.assertNotIn(mark, text, "at: %s" % step)

    def identity(self, folder):
        """A certificate with its key as a PKCS#12 file, password "pw"."""
        key, cert, p12 = (os.path.join(folder, name) for name in ("walk.key", "walk.pem", "walk.p12"))
        env = dict(os.environ, OPENSSL_CONF="/dev/null")
        for cmd in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                     "-days", "30", "-subj", "/CN=Walk Alice",
                     "-addext", "keyUsage=critical,digitalSignature,keyEncipherment"],
                    ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-passout", "pass:pw", "-out", p12]):
            subprocess.run(cmd, env=env, capture_output=True, timeout=120, check=True)
        return p12

    def test_walk(self):
        self.service.set_script({"accounts": [{"email": EMAIL, "password": PASSWORD, "username": "alice"}]})
        home = os.path.join(self.root, "home")
        plain = os.path.join(home, "letter.txt")
        with open(plain, "wb") as f:
            f.write(b"walk letter\n" * 500)
        document = os.path.join(home, "letter.cry")
        made = subprocess.run([VAULT, "encrypt", "-i", plain, "-o", document, "-p", DOCUMENT_PASSWORD],
                              capture_output=True, text=True, env=self.user_env(), timeout=300, check=False)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.set_language("en")

        self.sign_in("wrong password")
        self.wait_line("errors.TAVRIN_ERROR_API_INVALID_CREDENTIALS")
        self.check_alive("failed sign-in")

        self.click(".create-link")
        self.wait_for(".create-account-form", 30, "no account form")
        for css, value in (("#create-username", "carol"), ("#create-email", "carol@example.org"),
                           ("#create-new", "pw-1"), ("#create-confirm", "pw-1")):
            self.type(css, value)
        self.wait_for(lambda: self.find("#create-confirm").prop("value") == "pw-1")
        self.press_on("#create-confirm")
        self.wait_line("account.create.success")
        self.wait_for(".login-form", 30, "no sign-in form after the account was made")
        self.check_alive("account form")

        self.tab("tabs.decryption")
        self.click("button.select-button")
        self.choose_file(document)
        self.wait_for("input.password-input", 30, "no password field")
        self.find("input.password-input").type("not the password\ue007")
        self.wait_line("errors.TAVRIN_ERROR_INVALID_PASSWORD")
        self.check_alive("wrong decryption password")

        self.sign_in(PASSWORD)
        self.wait_for(lambda: len(self.find_all(".tab-button")) == 4, 30, "not signed in")
        self.check_alive("sign-in")

        self.tab("tabs.encryption")
        self.click(".encryption-view .select-button")
        self.choose_file(plain)
        self.wait_for(".encryption-view .file-info", 30)
        self.click(".encrypt-button")
        self.wait_for(".file-info-compact", 120, "the encryption gave no result")
        self.check_alive("encryption")

        self.click(".reset-button")
        self.click(".encryption-view .select-button")
        self.choose_file(plain)
        self.wait_for(".encryption-view .file-info", 30)
        self.click(".mode-switch-btn")
        self.wait_for(".certificate-section")
        self.click(".cert-select-btn")
        self.wait_for(".modal-content", 30, "no recipient picker")
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".modal-content"), 30, "the picker stayed open")
        self.check_alive("recipient picker")

        self.click(".reset-button")
        self.tab("tabs.settings")
        self.wait_for(".identity-container, .no-identity", 30, "no identity on the settings screen")
        self.click(".identity-container, .no-identity")
        self.wait_for(lambda: self.exists(".modal-content") and not self.exists(".modal-loading"), 30,
                      "no certificate dialog")
        self.click(".btn-import")
        self.choose_file(self.identity(home))
        self.wait_for(".p12-password-input", 30, "no password field for the certificate")
        self.find(".p12-password-input").type("pw\ue007")
        self.wait_for(lambda: not self.exists(".p12-dialog"), 60, "the certificate was not imported")
        self.wait_for(".certificate-list .certificate-card", 30, "the certificate is not listed")
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".modal-content"), 30, "the certificate dialog stayed open")
        self.check_alive("certificate imported")

        self.tab("tabs.account")
        self.click(".logout-btn")
        self.wait_for(".login-form", 30, "no sign-in form after signing out")
        self.check_alive("sign-out")

        self.set_language("de")
        self.sign_in(PASSWORD, wait=False)
        self.check_alive("German sign-in typed")


if __name__ == "__main__":
    main()
