"""The settings screen and the certificate dialog in the real window: changes
are saved as they are made and come back after a restart; a PKCS#12 identity
is imported through the dialog and the system's file chooser and becomes the
user's identity; a wrong password and an expired certificate are told in the
user's language; the screen and the dialog pass the accessibility and layout
checks in all seven languages."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SOURCE, PageTest, main  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "keyring"))
from keyring_lock import lock, unlock  # noqa: E402

EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"
CERTS = None


def setUpModule():
    global CERTS
    CERTS = tempfile.mkdtemp(prefix="corvalen-settings-certs-")
    subprocess.run(["bash", os.path.join(SOURCE, "tests", "fixtures", "certs", "make_certs.sh"), CERTS], check=True)
    # A recipient as a PEM file, the form people usually pass around.
    subprocess.run(["openssl", "x509", "-inform", "DER", "-in", os.path.join(CERTS, "keyenc.der"),
                    "-out", os.path.join(CERTS, "Key Enc.pem")], check=True)


def tearDownModule():
    shutil.rmtree(CERTS, ignore_errors=True)


class SettingsScreen(PageTest):
    """Signed in, with the settings screen's helpers; no tests of its own."""

    def setUp(self):
        super().setUp()
        if not self.execute("return !!document.querySelector('.app-container nav, .tab-bar');"):
            self.skipTest("the page has no tab bar yet, so no settings tab")
        self.sign_in()

    def set_language(self, code):
        """A dialog covers the footer's language drop-down, so while one is
        open the language is chosen behind it, by the drop-down's own event."""
        if not self.exists(".modal-overlay"):
            return super().set_language(code)
        self.execute("""
            const select = document.querySelector('select.language-select');
            select.value = arguments[0];
            select.dispatchEvent(new Event('change', { bubbles: true }));
        """, code)
        self.wait_for(lambda: self.language() == code, message="the language did not switch to " + code)
        self.settle()

    # -- getting there -------------------------------------------------------

    def sign_in(self):
        """Signs in with a saved login, as a user who ticked "remember me",
        and reloads: the page's restore signs in again at every start."""
        answer = self.run_js("return await window.__CORVALEN__.invoke('login_and_save', arguments[0]);",
                             {"email": EMAIL, "password": PASSWORD})
        self.assertTrue(answer["success"], answer)
        self.session.cmd("POST", "/refresh", {})
        self.wait_until_ready()

    def open_settings(self):
        """The settings tab is the first of the four a signed-in user has.
        The start's restore ends on the encryption tab: wait for that, so it
        cannot switch away from the settings after the click."""
        self.wait_for(lambda: self.execute("""
            const tabs = document.querySelectorAll('.tab-button');
            return tabs.length === 4 && tabs[1].classList.contains('active');
        """), 30, "not signed in: no settings tab")
        self.find_all(".tab-button")[0].click()
        self.wait_for(".settings-section", 20)
        self.settle()

    def settings_path(self):
        """Where the program keeps settings.json (it has one after any save)."""
        for folder, _, files in os.walk(os.path.join(self.root, "config")):
            if "settings.json" in files:
                return os.path.join(folder, "settings.json")
        return None

    def settings_file(self):
        path = self.settings_path()
        if path is None:
            return None
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):  # between a save's write and its rename
            return None

    def choose(self, name, value):
        self.find("select[name='%s'] option[value='%s']" % (name, value)).click()

    def value_of(self, name):
        return self.find("select[name='%s']" % name).prop("value")

    def wait_saved(self, key, value):
        self.wait_for(lambda: (self.settings_file() or {}).get(key) == value, 10,
                      "settings.json never held %s = %r (last: %r)" % (key, value, self.settings_file()))

    def open_identity_dialog(self):
        self.click(".identity-container, .no-identity")
        self.wait_for(".modal-content")
        self.wait_for(lambda: not self.exists(".modal-loading"), 20, "the list never loaded")
        self.settle()

    def import_p12(self, name, password):
        self.click(".btn-import")
        self.choose_file(os.path.join(CERTS, name))
        self.wait_for(".p12-dialog")
        self.assertEqual(self.text(".p12-filename"), name)
        self.type(".p12-password-input", password)
        self.find(".p12-password-input").type("\ue007")  # Enter
        self.wait_for(lambda: not self.exists(".p12-dialog") or self.exists(".p12-error"), 20,
                      "the import never answered")
        self.settle()

    def card_names(self, where=".certificate-list"):
        return [e.text for e in self.find_all(where + " .cert-name")]

    def js_click(self, css):
        """A click as the element's own event: WebDriver's clicks miss their
        mark on a page drawn larger."""
        self.execute("document.querySelector(arguments[0]).click();", css)


class SettingsPageTest(SettingsScreen):
    # -- tests ---------------------------------------------------------------

    def test_changes_are_saved_at_once_and_come_back_after_a_restart(self):
        self.open_settings()
        self.assertEqual([self.value_of(k) for k in ("cipherAlgo", "pbkdfAlgo", "encryptionMode",
                                                     "encryptedFileFormat")],
                         ["AES-GCM_AAD_256", "PBKDF2", "PASSWORD", "cry"])
        # The first visit writes the defaults: the file holds every key but the empty identity.
        self.wait_saved("cipherAlgo", "AES-GCM_AAD_256")
        stored = self.settings_file()
        self.assertEqual(stored["myLanguage"], "en")
        self.assertNotIn("myIdCommonName", stored)
        # Shown from the tab bar, the screen leaves the keyboard on its tab, as every screen does.
        self.assertEqual(self.execute("return document.activeElement.id;"), "tab-settings")
        self.screenshot("settings-defaults")

        self.choose("cipherAlgo", "CHACHA20-POLY1305")
        self.wait_saved("cipherAlgo", "CHACHA20-POLY1305")
        self.choose("pbkdfAlgo", "ARGON2id")
        self.choose("encryptionMode", "CERTIFICATE")
        self.choose("encryptedFileFormat", "zip")
        self.click(".setting-checkbox input")
        self.wait_saved("allowEncryptionWithoutSenderCert", True)
        stored = self.settings_file()
        self.assertEqual([stored[k] for k in ("cipherAlgo", "pbkdfAlgo", "encryptionMode", "encryptedFileFormat")],
                         ["CHACHA20-POLY1305", "ARGON2id", "CERTIFICATE", "zip"])
        self.assertFalse(self.exists(".report-banner"))

        self.restart()
        self.open_settings()
        self.assertEqual([self.value_of(k) for k in ("cipherAlgo", "pbkdfAlgo", "encryptionMode",
                                                     "encryptedFileFormat")],
                         ["CHACHA20-POLY1305", "ARGON2id", "CERTIFICATE", "zip"])
        self.assertTrue(self.find(".setting-checkbox input").prop("checked"))
        self.screenshot("settings-changed")

    def test_arrows_along_the_tabs_stay_on_the_tabs_across_settings(self):
        self.wait_for(lambda: self.execute("""
            const tabs = document.querySelectorAll('.tab-button');
            return tabs.length === 4 && tabs[1].classList.contains('active');
        """), 30, "not signed in: no settings tab")
        self.execute("document.querySelector('.tab-button.active').focus();")
        shown = []
        # From Encryption leftwards, round the end and past Settings again.
        for tab in ("settings", "account", "decryption", "encryption", "settings", "account"):
            self.press("ArrowLeft")
            label = self.message("en", "tabs." + tab)
            self.wait_for(lambda: self.text(".tab-button.active") == label, 20, "the arrow did not show " + tab)
            if tab == "settings":
                # Its drop-downs are shown once its record has loaded.
                self.wait_for(".settings-section", 20)
                self.settle()
                shown.append(self.execute("return [...document.querySelectorAll('.settings-view select')]"
                                          ".map((s) => s.value);"))
            self.wait_focused(".tab-button.active", "after an arrow onto " + tab)
        self.assertEqual(shown[0], shown[1], "an arrow changed a setting")

    def test_a_hand_edited_value_shows_no_option_and_survives_a_save(self):
        self.open_settings()
        self.wait_saved("cipherAlgo", "AES-GCM_AAD_256")
        path = self.settings_path()
        stored = self.settings_file()
        stored["cipherAlgo"] = "ROT13"
        with open(path + ".tmp", "w") as f:
            json.dump(stored, f)
        os.replace(path + ".tmp", path)
        self.restart()
        self.open_settings()
        self.assertEqual(self.execute("return document.querySelector(\"select[name='cipherAlgo']\").selectedIndex;"),
                         -1)
        self.choose("encryptedFileFormat", "zip")
        self.wait_saved("encryptedFileFormat", "zip")
        self.assertEqual(self.settings_file()["cipherAlgo"], "ROT13")

    def test_import_a_pkcs12_identity_choose_it_and_see_it_after_a_restart(self):
        self.open_settings()
        self.assertEqual(self.text(".no-identity"), "No certificate selected")
        self.open_identity_dialog()
        self.assertEqual(self.text(".modal-title"), "Select certificate")
        self.assertEqual(self.text(".modal-empty"), "No certificates found")
        self.screenshot("certificate-dialog-empty")

        # A wrong password keeps the sub-dialog open with its message.
        self.import_p12("rsa_ku.p12", "not-the-password")
        self.assertEqual(self.text(".p12-error"), "Wrong P12 password")
        self.assertEqual(self.find(".p12-password-input").prop("value"), "not-the-password")
        self.screenshot("certificate-dialog-wrong-password")
        self.find(".p12-password-input").clear()
        self.type(".p12-password-input", "pw")
        self.click(".p12-actions .btn-primary")
        self.wait_for(lambda: not self.exists(".p12-dialog"), 20, "the sub-dialog stayed open")
        self.settle()
        self.assertEqual(self.card_names(), ["Alice Martin"])
        self.assertEqual(len(self.find_all(".certificate-list .certificate-card.selected")), 1)
        self.check_card_names(".certificate-list")
        self.screenshot("certificate-dialog-imported")

        self.click(".modal-actions .btn-primary")
        self.wait_for(lambda: not self.exists(".modal-overlay"), 10, "the dialog stayed open")
        self.wait_for(".identity-container .certificate-card")
        self.assertEqual(self.text(".identity-container .cert-name"), "Alice Martin")
        self.assertEqual(self.text(".identity-container .cert-serial"), "0a1b")
        self.wait_saved("myIdSerialNumber", "0a1b")
        self.assertEqual(self.settings_file()["myIdCommonName"], "Alice Martin")
        self.assertFalse(self.exists(".report-banner"))
        self.screenshot("settings-identity")

        self.restart()
        self.open_settings()
        self.assertEqual(self.text(".identity-container .cert-name"), "Alice Martin")

        # Deselected and saved: the identity goes.
        self.open_identity_dialog()
        self.assertEqual(len(self.find_all(".certificate-list .certificate-card.selected")), 1)
        self.click(".certificate-list .certificate-card.selected")
        self.click(".modal-actions .btn-primary")
        self.wait_for(".no-identity")
        self.wait_for(lambda: "myIdCommonName" not in (self.settings_file() or {}), 10, "the identity stayed stored")

    def test_an_expired_identity_is_kept_and_said_so_in_the_users_language(self):
        self.set_language("fr")
        self.open_settings()
        self.open_identity_dialog()
        self.import_p12("expired.p12", "pw")
        expired = "errors.p12CertificateExpired"
        self.assertEqual(self.text(".p12-error"), self.message("fr", expired))
        self.assertNotEqual(self.message("fr", expired), self.message("en", expired))
        self.set_language("en")
        self.assertEqual(self.text(".p12-error"), "The certificate has expired. It was kept with its private key, "
                         "so files encrypted for it still open, but it can no longer be chosen as your identity.")
        self.screenshot("certificate-dialog-expired")
        # Escape closes the sub-dialog, then the dialog; kept, it is not offered as an identity.
        self.find(".p12-password-input").type("\ue00c")
        self.wait_for(lambda: not self.exists(".p12-dialog"))
        self.assertEqual(self.card_names(), [])
        self.execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', "
                     "{ key: 'Escape', bubbles: true }));")
        self.wait_for(lambda: not self.exists(".modal-overlay"))

    def test_identities_no_file_could_be_encrypted_for_are_refused_and_latin1_names_read(self):
        self.set_language("de")
        self.open_settings()
        self.open_identity_dialog()
        # Signing only, and a mailbox certificate without a common name.
        for name, key in (("signer.p12", "CHECKING_USAGE"), ("mailbox.p12", "NO_COMMON_NAME")):
            self.import_p12(name, "pw")
            self.assertEqual(self.text(".p12-error"), self.message("de", "errors.TAVRIN_ERROR_CERTIFICATE_" + key),
                             name)
            if name == "mailbox.p12":
                self.screenshot("certificate-dialog-no-common-name")
            self.find(".p12-password-input").type("\ue00c")
            self.wait_for(lambda: not self.exists(".p12-dialog"))
            self.assertEqual(self.card_names(), [], name)
        # A common name written as a T61String in Latin-1, as older CAs do.
        self.import_p12("t61_cn.p12", "pw")
        self.wait_for(lambda: not self.exists(".p12-dialog"), 20, "the import never answered")
        self.assertEqual(self.card_names(), ["Zo\u00eb Lef\u00e8vre"])
        self.screenshot("certificate-dialog-latin1-name")

    def test_the_dialog_and_its_password_box_hold_the_keyboard_and_take_a_name_with_umlauts(self):
        self.open_settings()
        opener = ".no-identity"
        self.execute("document.querySelector(arguments[0]).focus();", opener)
        self.press("Enter")
        self.wait_for(".modal-content")
        self.wait_for(lambda: not self.exists(".modal-loading"), 20, "the list never loaded")
        # The keyboard is on the box itself: one Shift+Tab from there stays inside.
        self.wait_focused(".modal-content", "when the empty dialog opens")
        self.check_dialog_holds_keyboard(".modal-content", "identity dialog")
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".modal-overlay"), message="Escape left the dialog open")
        self.wait_focused(opener, "after Escape")

        # A file whose name the file dialog must be typed in as it is.
        name = "Zertifikat Müller-Größe.p12"
        shutil.copy(os.path.join(CERTS, "rsa_ku.p12"), os.path.join(CERTS, name))
        self.press("Enter")
        self.wait_for(lambda: not self.exists(".modal-loading") and self.exists(".btn-import"),
                      20, "the dialog did not open again")
        self.click(".btn-import")
        self.choose_file(os.path.join(CERTS, name))
        self.wait_for(".p12-dialog")
        self.assertEqual(self.text(".p12-filename"), name)
        self.wait_focused(".p12-password-input", "when the password box opens")
        self.find(".p12-password-input").type("pw")
        self.check_dialog_holds_keyboard(".p12-dialog", "password box")
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".p12-dialog"), message="Escape left the password box open")
        self.assertTrue(self.exists(".modal-content"), "Escape closed more than the password box")
        self.wait_focused(".btn-import", "after Escape in the password box")

        self.click(".btn-import")
        self.choose_file(os.path.join(CERTS, name))
        self.wait_for(".p12-dialog")
        self.find(".p12-password-input").type("pw" + self.KEYS["Enter"])
        self.wait_for(lambda: not self.exists(".p12-dialog"), 20, "the import never answered")
        self.assertEqual(self.card_names(), ["Alice Martin"])
        self.screenshot("certificate-dialog-imported-umlauts")

    def test_accessibility_and_layout_of_every_state_in_every_language(self):
        # An identity first, so both the card and the list show.
        self.open_settings()
        self.open_identity_dialog()
        self.import_p12("rsa_ku.p12", "pw")
        self.wait_for(lambda: not self.exists(".p12-dialog"), 20)
        self.click(".modal-actions .btn-primary")
        self.wait_for(".identity-container .certificate-card")

        def screen(code):
            self.check_accessibility("settings " + code)
            self.screenshot("settings-" + code)

        self.check_layout(each=screen)

        self.open_identity_dialog()

        def dialog(code):
            self.check_accessibility("dialog " + code)
            self.screenshot("certificate-dialog-" + code)

        self.check_layout(each=dialog)

        self.import_p12("rsa_ku.p12", "wrong")
        self.wait_for(".p12-error")

        def password(code):
            self.check_accessibility("password " + code)
            self.screenshot("certificate-password-" + code)

        self.check_layout(each=password)

    def test_a_locked_keyring_lists_the_identity_marked_locked(self):
        self.open_settings()
        self.open_identity_dialog()
        self.import_p12("rsa_ku.p12", "pw")
        self.click(".modal-actions .btn-primary")
        self.wait_for(".identity-container .certificate-card")
        # As a screen lock does: the identity is still there, said locked in
        # words, and opening the list asks nothing.
        lock()
        try:
            self.open_identity_dialog()
            self.assertFalse(self.exists(".modal-error"))
            self.assertFalse(self.exists(".modal-empty"))
            self.assertEqual(self.card_names(), ["Alice Martin"])
            for code in ("en", "fr"):
                self.set_language(code)
                self.assertEqual(self.text(".certificate-list .cert-locked-text"),
                                 self.message(code, "settings.identity.keyLocked"))
                self.screenshot("certificate-dialog-locked-" + code)
        finally:
            unlock()
        self.set_language("en")


class SettingsInASmallWindowTest(SettingsScreen):
    """Twice the text size in an 800x600 window: the certificate dialog and
    its password box fit the window in every language, with no certificate
    and with one, their buttons in view and their content scrolling."""
    window_size = (800, 600)
    text_scale = 2
    LAYOUT_SCALES = (2,)

    def test_the_certificate_dialog_fits_with_and_without_certificates(self):
        self.wait_for(lambda: self.execute("""
            const tabs = document.querySelectorAll('.tab-button');
            return tabs.length === 4 && tabs[1].classList.contains('active');
        """), 30, "not signed in: no settings tab")
        self.js_click(".tab-button")
        self.wait_for(".settings-section", 20)
        self.js_click(".no-identity")
        self.wait_for(".modal-content")
        self.wait_for(lambda: not self.exists(".modal-loading"), 20, "the list never loaded")
        self.assertTrue(self.exists(".modal-empty"))
        self.check_layout(name="certificate-dialog-small-empty")

        # One identity, imported by the window's own command (the file
        # chooser's path is the other tests'), then the list again.
        self.js_click(".modal-actions .btn-secondary")
        self.wait_for(lambda: not self.exists(".modal-content"), message="Cancel left the dialog open")
        answer = self.run_js("return await window.__CORVALEN__.invoke('import_p12_certificate', arguments[0]);",
                             {"filePath": os.path.join(CERTS, "rsa_ku.p12"), "password": "pw"})
        self.assertTrue(answer["success"], answer)
        self.js_click(".no-identity")
        self.wait_for(lambda: not self.exists(".modal-loading"), 20, "the list never loaded")
        self.wait_for(".certificate-list .certificate-card")
        self.check_layout(name="certificate-dialog-small-one")
        # The card takes the keyboard whole in view, and Save stays in view with it.
        self.execute("document.querySelector('.certificate-list .certificate-card').focus();")
        self.assertTrue(self.execute("""
            const box = document.querySelector('.modal-content').getBoundingClientRect();
            const inside = (css) => { const r = document.querySelector(css).getBoundingClientRect();
                                      return r.top >= box.top - 1 && r.bottom <= box.bottom + 1; };
            return inside('.certificate-list .certificate-card') && inside('.modal-actions .btn-primary');
        """), "the focused card or Save is not whole in the dialog")
        self.screenshot("certificate-dialog-small-one-focused")


if __name__ == "__main__":
    main()
