"""The frame and the account screens in the real window against the local
test service: signing in (with and without saving), the restore at start,
signing out, account creation, password reset and change, the transfer list,
the update notice; every screen passes the accessibility and layout checks in
all seven languages, with screenshots in English and German."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LANGUAGES, PageTest, main  # noqa: E402

EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"
# Thirty characters of wide letters.
LONG_EMAIL = "alexandra.vandenberg@mailer.eu"

LOGIN = "/auth/api/login.php"
HISTORY = "/auth/api/protected/file_transfer_history.php"
DELETE = "/auth/api/protected/file_transfer_delete.php"
# The profile's greeting after a sign-in, spoken as an outcome is.
GREETING = ".profile-title .spoken-message"


def refusal(code):
    return {"success": False, "error": code, "message": code}


def transfer(tid, status, name="report.pdf.cry", recipient="bob@example.org"):
    return {
        "id": tid, "recipient_email": recipient, "original_filename": name,
        "expires_at_iso": "2026-12-31T00:00:00Z", "downloaded_at_iso": None, "file_deleted_at_iso": None,
        "status": status,
    }


class AccountScreens(PageTest):
    """The account screens' set-up and helpers, for the test classes below."""

    def setUp(self):
        super().setUp()
        # The service keeps passwords changed by an earlier test until its script changes.
        self.script()
        self.reload()

    # -- helpers -------------------------------------------------------------

    def script(self, **settings):
        settings.setdefault("accounts", [{"email": EMAIL, "password": PASSWORD, "username": "alice"}])
        self.service.set_script(dict(settings, test=self.id()))

    def value(self, css):
        return self.execute("return document.querySelector(arguments[0]).textContent.trim();", css)

    def logged(self, text):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return any(text in line for line in f)

    def reload(self):
        self.execute("location.reload();")
        self.wait_until_ready()
        self.wait_for_screen()

    def wait_for_screen(self):
        self.wait_for(lambda: not self.exists(".loading-spinner") and self.exists(".account-container > *")
                      or not self.exists(".account-view"), message="the account screen did not settle")

    def tabs(self):
        return [b.text for b in self.find_all(".tab-button")]

    def active_tab(self):
        return self.text(".tab-button.active")

    def line(self):
        return self.text(".report-message") if self.exists(".report-message") else ""

    def wait_line(self, code, path):
        text = self.message(code, path)
        self.wait_for(lambda: self.line() == text, message="message line %r, wanted %r" % (self.line(), text))

    def field(self, css):
        return self.find(css).prop("value")

    def sign_in(self, email=EMAIL, password=PASSWORD, save=None, auto=None):
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form")
        self.type("#login-email", email)
        self.type("#login-password", password)
        for css, wanted in ((".save-credentials", save), (".auto-login", auto)):
            if wanted is not None and self.find(css).prop("checked") != wanted:
                self.click(css)
        self.click(".login-form .submit-button")

    def wait_profile(self):
        self.wait_for(lambda: self.exists(".account-profile"), message="no profile")
        self.wait_for(lambda: self.find(".refresh-button").enabled, message="the transfer list did not load")

    def enter_sign_in(self, password=PASSWORD, email=EMAIL):
        """Fills the sign-in form and sends it with Enter in the password field."""
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled,
                      message="no usable sign-in form")
        self.type("#login-email", email)
        self.type("#login-password", password)
        self.find("#login-password").type(self.KEYS["Enter"])

    def check_sign_in_under_way(self, code):
        """While a sign-in waits, the keyboard is on its form, which the
        accessibility tree names and marks busy, and a polite live line says
        the sign-in is under way in the page's language."""
        self.wait_focused(".login-form", "while the sign-in runs")
        form = self.find(".login-form")
        self.assertEqual((form.attribute("aria-busy"), self.session.cmd("GET", "/element/%s/computedrole" % form.id),
                          form.computed_label), ("true", "group", self.message(code, "account.login.title")))
        status = self.find(".waiting-status")
        self.assertEqual((status.attribute("role"), status.attribute("aria-live")), ("status", "polite"))
        self.assertEqual(self.value(".waiting-status"), self.message(code, "account.login.connecting"))

    # The profile's values and the transfer list's cells (CSS of the row's
    # parts) that their boxes cut; a pixel's rounding is not a cut.
    CUT_JS = """
        const cut = (el) => el.scrollWidth > el.clientWidth + 1;
        return {
          values: [...document.querySelectorAll('.profile-value')].filter(cut).map((el) => el.className),
          cells: [...document.querySelectorAll(arguments[0].split(',').map((c) => '.transfer-row ' + c).join(','))]
                   .filter(cut).map((el) => el.textContent),
        };
    """

    def check_nothing_cut(self, code, cells=".recipient, .filename"):
        cut = self.execute(self.CUT_JS, cells)
        self.assertEqual(cut["values"], [], "profile values cut in %s" % code)
        self.assertEqual(cut["cells"], [], "transfer names cut in %s" % code)

    def check_screen(self, name, languages=LANGUAGES):
        def each(code):
            self.check_accessibility("%s, %s" % (name, code))
            # The profile is shown in every language: its rows are the ones that wrap first.
            if code in ("en", "de") or name == "profile":
                self.screenshot("account-%s-%s" % (name, code))

        self.check_layout(languages, each=each)


class AccountPageTest(AccountScreens):
    # -- sign-in, restore, sign-out -----------------------------------------

    def test_sign_in_without_saving_is_not_restored_after_a_restart(self):
        self.set_language("en")
        self.assertEqual(self.tabs(), ["Decryption", "Account"])
        self.assertEqual(self.active_tab(), "Account")
        self.assertFalse(self.exists(".user-section"))
        self.check_screen("sign-in")
        self.sign_in(save=False)
        self.wait_profile()
        self.assertEqual(self.value(".profile-title"), "Hello, alice")
        self.assertEqual(self.value(".user-name"), "alice")
        self.assertEqual(self.tabs(), ["Settings", "Encryption", "Decryption", "Account"])
        self.assertEqual(self.active_tab(), "Account")
        self.assertEqual([r["path"] for r in self.service.requests() if r["path"].endswith("login.php")],
                         ["/auth/api/login.php"])
        self.assertFalse(self.run_js("return (await window.__CORVALEN__.invoke('get_stored_credentials', {}))"
                                     ".hasCredentials;"))
        self.restart()
        self.wait_for_screen()
        # The token is still valid, but with no saved login nothing signs in.
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form after the restart")
        self.assertEqual(self.field("#login-email"), "")
        self.assertEqual(self.tabs(), ["Decryption", "Account"])

    def test_saved_login_restores_the_session_at_start_and_survives_sign_out(self):
        self.set_language("en")
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form")
        self.click(".auto-login")
        # Signing in by itself saves the login too.
        self.assertTrue(self.find(".save-credentials").prop("checked"))
        self.sign_in()
        self.wait_profile()
        self.restart()
        self.wait_for(lambda: self.exists(".user-name"), message="not signed in after the restart")
        self.wait_for(lambda: self.active_tab() == "Encryption", message="the restore did not open Encryption")
        self.assertEqual(self.value(".user-name"), "alice")

        self.click(".logout-btn")
        self.wait_for(lambda: self.tabs() == ["Decryption", "Account"], message="still signed in")
        self.assertEqual(self.active_tab(), "Account")
        # The saved login stays: the sign-in form offers it.
        self.wait_for(lambda: self.exists(".login-form") and self.field("#login-email") == EMAIL,
                      message="the saved login was not offered")
        self.assertEqual(self.field("#login-password"), PASSWORD)
        self.assertTrue(self.find(".save-credentials").prop("checked"))
        self.assertFalse(self.find(".auto-login").prop("checked"))
        self.assertEqual(self.execute("return localStorage.getItem('autoLogin');"), "false")

    def test_sign_out_from_decryption_keeps_decryption_open(self):
        self.set_language("en")
        self.sign_in()
        self.wait_profile()
        self.find_all(".tab-button")[2].click()
        self.click(".logout-btn")
        self.wait_for(lambda: self.tabs() == ["Decryption", "Account"], message="still signed in")
        self.assertEqual(self.active_tab(), "Decryption")
        # The sign-out button is gone; its tab takes the keyboard, not the page body.
        self.wait_focused(".tab-button.active", "after signing out on Decryption")

    def test_sign_out_on_the_account_tab_puts_the_keyboard_on_the_sign_in_form(self):
        self.set_language("en")
        self.sign_in(save=False)
        self.wait_profile()
        self.click(".logout-btn")
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form after signing out")
        # The form comes while the sign-out still runs, its fields disabled.
        self.wait_focused("#login-email", "after signing out")
        self.find("#login-email").type(EMAIL)
        self.find("#login-password").type(PASSWORD + "\ue007")
        self.wait_profile()

    def test_failed_sign_in_shows_the_translated_reason_and_keeps_the_fields(self):
        self.set_language("de")
        self.sign_in(password="wrong")
        self.wait_line("de", "errors.TAVRIN_ERROR_API_INVALID_CREDENTIALS")
        self.assertEqual(self.field("#login-email"), EMAIL)
        self.assertEqual(self.field("#login-password"), "wrong")
        self.check_screen("sign-in-failed")

        self.set_language("en")
        self.script(accounts=[{"email": "new@example.org", "password": "pw", "username": "new", "verified": False}])
        self.sign_in("new@example.org", "pw")
        self.wait_line("en", "errors.TAVRIN_ERROR_API_EMAIL_NOT_VERIFIED")
        self.script(rules=[{"path": "/auth/api/login.php", "close": True}])
        self.sign_in()
        self.wait_line("en", "errors.TAVRIN_ERROR_API_NETWORK")

    # -- where the keyboard goes ---------------------------------------------


    def test_a_sign_in_by_enter_leaves_the_keyboard_on_the_password_or_the_profile(self):
        self.set_language("en")
        # Each refusal comes late enough for the disabled fields to have lost the keyboard.
        for status, code in ((403, "EMAIL_NOT_VERIFIED"), (500, "SERVER_ERROR"), (429, "TOO_MANY_REQUESTS")):
            self.script(rules=[{"path": LOGIN, "status": status, "json": refusal(code), "delay": 1}])
            self.service.clear_requests()
            self.enter_sign_in()
            self.wait_for(lambda: any(r["path"] == LOGIN for r in self.service.requests()) and
                          self.find("#login-password").enabled, message="no answer to the sign-in (%d)" % status)
            self.heard("#login-password", "after a sign-in answered %d" % status, ".report-message")

        # A slow sign-in: the form holds the keyboard while its fields are
        # disabled, then the profile takes it.
        self.script(rules=[{"path": LOGIN, "hold_until": "go", "times": 1}])
        self.enter_sign_in()
        held = os.path.join(self.service_dir, "held")
        self.wait_for(lambda: os.path.exists(held), message="the sign-in never reached the service")
        self.check_sign_in_under_way("en")
        with open(os.path.join(self.service_dir, "go"), "w"):
            pass
        self.wait_profile()
        # The greeting is spoken; the next Tab goes on to the profile's first action.
        self.heard(".profile-actions .action-button", "after a slow sign-in", GREETING)

        # Cancel on the change-password form goes back to what opened it.
        self.press_on(".profile-actions .action-button")
        self.wait_focused("#change-current", "on the change-password form")
        self.press_on(".change-password-form .cancel-button")
        self.wait_focused(".profile-actions .action-button", "after Cancel on the change-password form")

        self.click(".logout-btn")
        self.enter_sign_in()
        self.wait_profile()
        self.heard(".profile-actions .action-button", "after a sign-in", GREETING)

    def test_a_sign_in_under_way_keeps_its_form_until_it_lands_on_the_profile(self):
        self.set_language("de")
        self.script(rules=[{"path": LOGIN, "hold_until": "go", "times": 1}])
        self.enter_sign_in()
        held = os.path.join(self.service_dir, "held")
        self.wait_for(lambda: os.path.exists(held), message="the sign-in never reached the service")
        self.check_sign_in_under_way("de")
        # The ways out of the form wait for the answer, by keyboard and by mouse.
        for css in (".forgot-link", ".create-link"):
            self.assertFalse(self.find(css).enabled, "%s is usable during the sign-in" % css)
            self.find(css).click()
        for _ in range(3):
            self.press("Tab")
            self.assertNotIn(self.keyboard_on(), ("BUTTON.link-button.forgot-link", "BUTTON.link-button.create-link"))
        self.assertTrue(self.exists(".login-form"), "the sign-in form went while its sign-in ran")
        with open(os.path.join(self.service_dir, "go"), "w"):
            pass
        self.wait_profile()
        # The whole window agrees: signed in, on the profile.
        self.assertEqual(self.tabs(), [self.message("de", "tabs." + t)
                                       for t in ("settings", "encryption", "decryption", "account")])
        self.assertEqual(self.active_tab(), self.message("de", "tabs.account"))
        self.assertFalse(self.exists(".create-account-form") or self.exists(".forgot-password-form"))
        self.assertEqual(self.value(".user-name"), "alice")

    def test_the_delete_confirmation_holds_the_keyboard_and_the_list_takes_it_after_a_deletion(self):
        self.script(rules=[
            {"path": HISTORY, "json": {"success": True, "storage_used": 0, "transfers": [
                transfer("t1", "available", "one.pdf.cry"), transfer("t2", "available", "two.pdf.cry"),
                transfer("t3", "available", "three.pdf.cry")]}},
            {"path": DELETE, "json": {"success": True, "storage_info": {"used": 0}}},
        ])
        self.set_language("en")
        self.sign_in()
        self.wait_profile()
        self.heard(".profile-actions .action-button", "after the sign-in", GREETING)
        bin_of = ".transfer-row:nth-child(%d) .delete-button"
        self.press_on(bin_of % 2)
        self.wait_for(".confirm-dialog")
        self.wait_focused(".confirm-cancel", "when the confirmation opens")
        self.check_dialog_holds_keyboard(".confirm-dialog", "delete confirmation")
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".confirm-overlay"), message="Escape left the confirmation open")
        self.wait_focused(bin_of % 2, "after Escape")

        self.press("Enter")
        self.wait_for(".confirm-dialog")
        self.press_on(".confirm-delete")
        self.wait_for(lambda: len(self.find_all(".transfer-row")) == 2, message="the row stayed")
        self.assertEqual([r["json"] for r in self.service.requests() if r["path"] == DELETE], [{"transfer_id": "t2"}])
        # The row that took its place.
        self.wait_focused(bin_of % 2, "after the deletion")
        self.assertIn("three.pdf.cry", self.execute(
            "return document.activeElement.closest('.transfer-row').textContent;"))

    def test_a_failed_deletion_says_so_whether_its_dialog_is_open_or_was_closed(self):
        rows = [transfer("t1", "available", "one.pdf.cry"), transfer("t2", "available", "two.pdf.cry")]
        self.set_language("fr")
        # Long enough for the dialog to be closed before the answer comes.
        self.script(rules=[
            {"path": HISTORY, "json": {"success": True, "storage_used": 0, "transfers": rows}},
            {"path": DELETE, "status": 500, "json": {"success": False, "error": "SERVER_ERROR"}, "delay": 4},
        ])
        self.sign_in()
        self.wait_profile()
        self.heard(".profile-actions .action-button", "after the sign-in", GREETING)
        # The failure says the service's own reason.
        failed = self.message("fr", "errors.TAVRIN_ERROR_API_UNKNOWN")
        bin_of = ".transfer-row:nth-child(%d) .delete-button"
        for escape in (False, True):
            if self.line():
                # Away to a form and back: the line starts empty again.
                self.click(".profile-actions .action-button")
                self.click(".change-password-form .cancel-button")
                self.wait_profile()
            self.service.clear_requests()
            self.press_on(bin_of % 2)
            self.wait_for(".confirm-dialog")
            # A real pointer on the dialog's delete button.
            self.click(".confirm-delete")
            self.wait_for(lambda: [r for r in self.service.requests() if r["path"] == DELETE],
                          message="no deletion request")
            self.assertEqual(self.line(), "")
            if escape:
                self.assertFalse(self.find(".confirm-delete").enabled, "the deletion ended before Escape")
                self.press("Escape")
                self.wait_for(lambda: not self.exists(".confirm-overlay"), message="Escape left the dialog open")
            self.wait_for(lambda: self.line() == failed, 30,
                          "no failure on the message line (dialog %s): %r" % ("closed" if escape else "open",
                                                                              self.line()))
            self.assertFalse(self.exists(".confirm-overlay"))
            self.assertEqual(len(self.find_all(".transfer-row")), 2, "the row went")
            self.heard(bin_of % 2, "after the failed deletion", ".report-message")
            self.screenshot("account-delete-failed-%s" % ("escape" if escape else "open"))

    def test_long_histories_are_listed_whole_and_an_unreadable_one_is_never_empty(self):
        rows = "return document.querySelectorAll('.transfer-row').length;"
        self.set_language("en")
        self.script(history={"count": 11000, "form": "realistic"})
        self.sign_in()
        self.wait_profile()
        # Thousands of rows take their time on a loaded machine: the wait bounds a hang, not the speed.
        self.wait_for(lambda: self.execute(rows) == 11000, timeout=120, message="11,000 realistic transfers not listed")
        self.assertIn("Quarterly report 10999,", self.execute(
            "return document.querySelector('.transfer-row:last-child .filename').textContent;"))

        self.script(history={"count": 16384, "form": "compact"})
        self.click(".refresh-button")
        self.wait_for(lambda: self.execute(rows) == 16384, timeout=120, message="16,384 transfers not listed")
        self.assertEqual(self.value(".profile-files"), "16384 / 3")

        # An unreadable reply: said on the message line, the last list kept.
        unreadable = "errors.TAVRIN_ERROR_API_INVALID_RESPONSE"
        self.script(rules=[{"path": HISTORY, "body": "<html>maintenance</html>", "content_type": "text/html"}])
        self.click(".refresh-button")
        self.wait_line("en", unreadable)
        self.wait_for(lambda: self.find(".refresh-button").enabled, message="the reload did not end")
        self.assertEqual(self.execute(rows), 16384)
        self.assertEqual(self.value(".profile-files"), "16384 / 3")

        # Signed in anew with no list read yet: no empty list and no count.
        self.click(".logout-btn")
        self.sign_in()
        self.wait_profile()
        self.wait_line("en", unreadable)
        self.assertEqual(self.execute(rows), 0)
        self.assertFalse(self.exists(".empty-state"))
        self.assertEqual(self.value(".profile-files"), "-")

    # -- account creation, reset and change ---------------------------------

    def test_create_an_account_then_an_existing_one(self):
        self.set_language("en")
        self.click(".create-link")
        self.wait_for(lambda: self.exists(".create-account-form"), message="no creation form")
        self.check_screen("create")
        for css, value in (("#create-username", "carol"), ("#create-email", "carol@example.org"),
                           ("#create-new", "pw-1"), ("#create-confirm", "pw-1")):
            self.type(css, value)
        self.click(".create-account-form .submit-button")
        self.wait_line("en", "account.create.success")
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form after the creation")
        sent = [r["json"] for r in self.service.requests() if r["path"] == "/auth/api/create_account.php"][-1]
        self.assertEqual((sent["username"], sent["email"], sent["language"]), ("carol", "carol@example.org", "en"))

        self.click(".create-link")
        for css, value in (("#create-username", "alice"), ("#create-email", EMAIL),
                           ("#create-new", "x"), ("#create-confirm", "x")):
            self.type(css, value)
        self.click(".create-account-form .submit-button")
        self.wait_line("en", "errors.TAVRIN_ERROR_API_USER_ALREADY_EXISTS")
        self.assertEqual(self.field("#create-username"), "alice")

    def test_reset_a_forgotten_password_and_sign_in_with_it(self):
        self.set_language("en")
        self.script(reset_code="123456")
        self.click(".forgot-link")
        self.wait_for(lambda: self.exists(".forgot-password-form"), message="no reset form")
        self.check_screen("reset-email")
        self.type("#forgot-email", EMAIL)
        self.click(".forgot-password-form .submit-button")
        self.wait_line("en", "account.forgot.codeSent")
        self.wait_for(lambda: self.exists("#forgot-code"), message="no code stage")
        self.check_screen("reset-code")
        self.type("#forgot-code", "000000")
        self.type("#forgot-new", "Fresh-Pass-2")
        self.type("#forgot-confirm", "Fresh-Pass-2")
        self.click(".forgot-password-form .submit-button")
        self.wait_line("en", "errors.TAVRIN_ERROR_API_INVALID_RESET_CODE")
        self.type("#forgot-code", "123456")
        self.click(".forgot-password-form .submit-button")
        self.wait_line("en", "account.forgot.success")
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form after the reset")
        self.assertEqual(self.field("#login-email"), EMAIL)
        self.assertEqual(self.field("#login-password"), "Fresh-Pass-2")
        self.click(".login-form .submit-button")
        self.wait_profile()

    def test_change_the_password_ends_the_session(self):
        self.set_language("en")
        self.sign_in()
        self.wait_profile()
        self.click(".profile-actions .action-button")
        self.wait_for(lambda: self.exists(".change-password-form"), message="no change form")
        self.check_screen("change-password")
        widths = self.execute("return [...document.querySelectorAll('.change-password-form .form-actions > button')]"
                              ".map((b) => b.getBoundingClientRect().width)")
        self.assertEqual(len(widths), 2, widths)
        self.assertAlmostEqual(widths[0], widths[1], delta=1, msg="Cancel and Change differ in width: %s" % widths)
        self.type("#change-current", "not-it")
        self.type("#change-new", "Other-Pass-3")
        self.type("#change-confirm", "Other-Pass-3")
        self.click(".change-password-form .submit-button")
        self.wait_line("en", "errors.TAVRIN_ERROR_API_INVALID_CREDENTIALS")
        self.assertTrue(self.exists(".change-password-form"))
        self.type("#change-current", PASSWORD)
        self.click(".change-password-form .submit-button")
        self.wait_line("en", "account.changePassword.success")
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form after the change")
        self.heard("#login-email", "after the password change", ".report-message")
        self.assertEqual(self.tabs(), ["Decryption", "Account"])
        self.sign_in(password="Other-Pass-3")
        self.wait_profile()

    # -- profile and transfers ----------------------------------------------

    def test_list_and_delete_a_transfer(self):
        self.script(**{
            "accounts": [{"email": EMAIL, "password": PASSWORD, "username": "alice", "storage_plan": "plix_month",
                          "storage_plan_expiry_iso": "2027-01-15T00:00:00Z",
                          "last_login_iso": "2026-12-01T08:30:00Z"}],
            "rules": [
                {"path": HISTORY, "json": {"success": True, "storage_used": 734_000_000, "transfers": [
                    transfer("t1", "available", "contract.pdf.cry", "carol@example.org"),
                    transfer("t2", "downloaded"), transfer("t3", "expired"),
                    transfer("t4", "downloadedAndDeleted"), transfer("t5", "deleted", name=""),
                ]}},
                {"path": DELETE, "json": {"success": True, "storage_info": {"used": 1_500_000}}},
            ],
        })
        self.set_language("en")
        self.sign_in()
        self.wait_profile()
        self.assertEqual(len(self.find_all(".transfer-row")), 5)
        self.assertEqual(self.value(".profile-plan"), "Plix 31 days")
        self.assertEqual(self.value(".profile-files"), "3 / 50")
        self.assertEqual(self.value(".profile-storage"), "734.0 MB / 1 GB")
        # One file sent twice to one person (downloaded, expired): each bin has a name of its own.
        spoken = [b.computed_label for b in self.find_all(".delete-button")]
        self.assertEqual(spoken[1:3], [self.message("en", "account.transfers.deleteNamed", file="report.pdf.cry",
                                                    recipient="bob@example.org",
                                                    state=self.message("en", "account.transfers.status." + state))
                                       for state in ("downloaded", "expired")])
        self.assertEqual(len(set(spoken)), len(spoken), spoken)
        self.check_screen("profile")

        # The dialog covers the language choice: open it anew in each language.
        for code in LANGUAGES:
            self.set_language(code)
            self.find_all(".delete-button")[1].click()
            self.wait_for(lambda: self.exists(".confirm-dialog"), message="no confirmation")
            problems = self.layout_problems()
            self.assertEqual(problems, [], "layout of the dialog in %s" % code)
            self.check_accessibility("delete-confirm, %s" % code)
            if code in ("en", "de"):
                self.screenshot("account-delete-confirm-" + code)
            self.click(".confirm-cancel")
        # And at twice the text size, opened and closed by keyboard.
        self.set_text_scale(2)
        try:
            for code in LANGUAGES:
                self.set_language(code)
                self.press_on(".transfer-row:nth-child(2) .delete-button")
                self.wait_for(lambda: self.exists(".confirm-dialog"), message="no confirmation")
                self.assertEqual(self.layout_problems(), [], "layout of the dialog at 2x in %s" % code)
                self.screenshot("account-delete-confirm-2x-" + code)
                self.press("Escape")
                self.wait_for(lambda: not self.exists(".confirm-overlay"), message="Escape left the dialog open")
        finally:
            self.set_text_scale(1)
        self.set_language("en")
        self.find_all(".delete-button")[1].click()
        self.click(".confirm-delete")
        self.wait_for(lambda: not self.exists(".confirm-overlay"), message="the dialog stayed")
        # The dialog closes as the deletion starts; the request follows it.
        deletions = lambda: [r["json"] for r in self.service.requests() if r["path"] == DELETE]  # noqa: E731
        self.wait_for(lambda: deletions(), message="no deletion request")
        self.assertEqual(deletions(), [{"transfer_id": "t2"}])
        self.wait_for(lambda: len(self.find_all(".transfer-row")) == 4, message="the row stayed")
        self.assertEqual(self.value(".profile-files"), "2 / 50")
        self.assertEqual(self.value(".profile-storage"), "1.5 MB / 1 GB")

    def test_profile_values_that_fit_are_whole_and_service_names_cannot_reorder(self):
        # A 30-character address; a user and a transfer name with a direction override.
        email = LONG_EMAIL
        self.assertEqual(len(email), 30)
        statuses = ["available", "downloaded", "downloadedAndDeleted", "expired", "expiredAndDeleted", "deleted",
                    "held"]
        rows = [transfer("t%d" % i, status, "report-%d.pdf.cry" % i, "bob@example.com")
                for i, status in enumerate(statuses)]
        rows[0]["original_filename"] = "invoice\u202efdp.exe"
        self.script(**{
            "accounts": [{"email": email, "password": PASSWORD, "username": "ann\u202enimda",
                          "storage_plan": "plix_year", "storage_plan_expiry_iso": "2027-05-03T00:00:00Z",
                          "last_login_iso": "2026-12-01T08:30:00Z"}],
            "rules": [{"path": HISTORY, "json": {"success": True, "storage_used": 734_000_000, "transfers": rows}}],
        })
        self.sign_in(email)
        self.wait_profile()
        self.wait_for(lambda: len(self.find_all(".transfer-row")) == len(rows), message="not every row shown")
        measure = """
            return {
              states: [...document.querySelectorAll('.transfer-row .status-name')].map((el) => el.textContent),
              deletes: [...document.querySelectorAll('.delete-button')].map((el) => el.getAttribute('aria-label')),
              shown: ['.profile-title', '.user-name', '.transfer-row .filename']
                       .map((css) => document.querySelector(css).textContent),
            };
        """

        def each(code):
            m = self.execute(measure)
            self.check_nothing_cut(code)
            self.assertEqual(len(set(m["states"])), len(statuses), "state names in %s: %s" % (code, m["states"]))
            # Each bin says which transfer it deletes, in the accessibility tree too.
            spoken = [b.computed_label for b in self.find_all(".delete-button")]
            self.assertEqual(spoken, m["deletes"], "delete buttons' names in %s" % code)
            self.assertEqual(len(set(spoken)), len(spoken), "delete buttons share a name in %s" % code)
            self.assertEqual(m["states"][1], self.message(code, "account.transfers.status.downloaded"))
            self.assertEqual(m["deletes"][1], self.message(
                code, "account.transfers.deleteNamed", file="report-1.pdf.cry", recipient="bob@example.com",
                state=self.message(code, "account.transfers.status.downloaded")))
            self.assertEqual(m["shown"], [self.message(code, "account.profile.welcome", username="ann\\u{202e}nimda"),
                                          "ann\\u{202e}nimda", "invoice\\u{202e}fdp.exe"])
            # The names and labels checked here are the same in every language.
            if code in ("en", "de"):
                self.check_accessibility("profile with long values, %s" % code)
            self.screenshot("account-profile-long-values-%s" % code)

        self.check_layout(each=each)
        # Values longer than a card the whole width can give are still cut, with their whole text in the title.
        longest = "alexandra.marchetti-van-den-berghe-de-la-fontaine-saint-hilaire@subsidiary-of-the-group.example.eu"
        self.script(**{"accounts": [{"email": longest, "password": PASSWORD, "username": "ann"}]})
        self.click(".logout-btn")
        self.sign_in(longest)
        self.wait_profile()
        self.set_language("de")
        cell = self.execute("const el = document.querySelector('.profile-email');"
                            "return [el.scrollWidth > el.clientWidth, el.title, getComputedStyle(el).textOverflow];")
        self.assertEqual(cell, [True, longest, "ellipsis"])

    def test_a_long_transfer_list_scrolls_beside_its_signs_in_rows_of_one_height(self):
        statuses = ["available", "downloaded", "expired", "downloadedAndDeleted", "expiredAndDeleted", "deleted"]
        rows = [transfer("t%d" % i, statuses[i % len(statuses)], "file-%02d.pdf.cry" % i, "r%02d@example.org" % i)
                for i in range(14)]
        self.script(rules=[{"path": HISTORY, "json": {"success": True, "storage_used": 5_000_000,
                                                      "transfers": rows}}])
        self.sign_in()
        self.wait_profile()
        self.wait_for(lambda: len(self.find_all(".transfer-row")) == len(rows), message="not every row shown")
        measure = """
            const list = document.querySelector('.transfer-list');
            const box = list.getBoundingClientRect();
            // The rows' room: the list's inner width, without its scroll bar.
            const inner = box.left + list.clientLeft + list.clientWidth;
            const rows = [...list.querySelectorAll('.transfer-row')];
            const cs = getComputedStyle(list);
            return {
              scrolls: list.scrollHeight > list.clientHeight,
              // An overlaid scroll bar takes no room of its own: it is drawn over the rows.
              bar: list.offsetWidth - parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth) - list.clientWidth,
              // Inside the border: the last row has none below it.
              heights: [...new Set(rows.map((r) => r.clientHeight))],
              covered: rows.map((r) => r.querySelector('.status-icon').getBoundingClientRect())
                           .filter((sign) => sign.right > inner + 0.5).length,
            };
        """

        def each(code):
            m = self.execute(measure)
            self.assertTrue(m["scrolls"], "the list should overflow in %s" % code)
            self.assertGreater(m["bar"], 0, "the scroll bar lies over the rows in %s" % code)
            self.assertEqual(len(m["heights"]), 1, "row heights in %s: %s" % (code, m["heights"]))
            self.assertEqual(m["covered"], 0, "status signs under the scroll bar in %s" % code)
            self.check_accessibility("long transfer list, %s" % code)
            self.screenshot("account-transfers-long-%s" % code)

        self.check_layout(each=each)

    # -- update notice -------------------------------------------------------

    def test_update_notice_with_an_http_download_page_has_no_download_button(self):
        self.script(versions={"veduz": {"version": "4.3.0", "url": "http://www.corvalen.example/dl"}})
        self.reload()
        self.wait_for(lambda: self.exists(".update-banner"), message="no update notice")

        def each(code):
            self.assertEqual(self.value(".update-message"), self.message(code, "update.available", version="4.3.0"))
            self.assertFalse(self.exists(".download-button"))
            self.check_accessibility("update over http, %s" % code)
            if code in ("en", "de", "fr"):
                self.screenshot("account-update-http-%s" % code)

        self.check_layout(each=each)
        self.click(".dismiss-button")
        self.assertFalse(self.exists(".update-banner"))

    def test_update_notice_for_a_newer_version_only(self):
        self.script(versions={"veduz": {"version": "4.0.1", "url": "https://www.corvalen.example/dl"}})
        self.reload()
        self.wait_for(lambda: self.exists(".update-banner"), message="no update notice")
        self.set_language("en")
        self.assertEqual(self.value(".update-message"), "New version (4.0.1) available")
        self.check_screen("update")
        self.click(".dismiss-button")
        self.assertFalse(self.exists(".update-banner"))

        self.script(versions={"veduz": {"version": "4.0.0", "url": "https://www.corvalen.example/dl"}})
        self.reload()
        self.settle()
        self.assertFalse(self.exists(".update-banner"))
        self.script(versions_status=500)
        self.reload()
        self.settle()
        self.assertFalse(self.exists(".update-banner"))
        self.wait_for(lambda: self.logged("CONSOLE ERROR Failed to fetch versions: 500"),
                      message="no console line for the failed check")



class LargeTextAccountTest(AccountScreens):
    """The profile with the desktop's text half as large again: the page
    lays out in two thirds of the window's pixels."""

    text_scale = 1.5

    def test_the_profile_keeps_a_long_address_the_last_login_and_the_recipients_whole(self):
        self.assertEqual(len(LONG_EMAIL), 30)
        rows = [transfer("t1", "available", "contract-2026.pdf.cry", "christopher.montgomery@example.org"),
                transfer("t2", "downloaded", "minutes.odt.cry", "bob@example.com"),
                transfer("t3", "expired", "report.pdf.cry", "marie-louise.dupont@example.fr")]
        self.script(**{
            "accounts": [{"email": LONG_EMAIL, "password": PASSWORD, "username": "alexandra",
                          "storage_plan": "plix_year", "storage_plan_expiry_iso": "2027-09-30T00:00:00Z",
                          "last_login_iso": "2026-12-01T06:45:00Z"}],
            "rules": [{"path": HISTORY, "json": {"success": True, "storage_used": 734_000_000, "transfers": rows}}],
        })
        # Sent with Enter: WebDriver's clicks miss their mark on a page drawn larger.
        self.enter_sign_in(email=LONG_EMAIL)
        self.wait_profile()
        self.wait_for(lambda: len(self.find_all(".transfer-row")) == len(rows), message="not every row shown")
        measure = """
            return {
              email: document.querySelector('.profile-email').textContent,
              login: document.querySelector('.profile-last-login').textContent,
            };
        """

        def each(code):
            # The whole screen, top and bottom, as the user scrolls it.
            for where, top in (("", "0"), ("-transfers", "1e6")):
                self.execute("for (const e of [document.scrollingElement, document.querySelector('.content')])"
                             " e.scrollTop = %s;" % top)
                self.screenshot("account-profile-large-text%s-%s" % (where, code))
            m = self.execute(measure)
            # A file name may be cut (its title holds it), its recipient's address not.
            self.check_nothing_cut(code, cells=".recipient")
            self.assertEqual(m["email"], LONG_EMAIL)
            # The time is there: hours and minutes.
            self.assertRegex(m["login"], r"\d{1,2}[:h.]\d{2}", "the last login's time in %s" % code)
            if code in ("en", "de"):
                self.check_accessibility("profile with larger text, %s" % code)

        self.check_layout(each=each)


if __name__ == "__main__":
    main()
