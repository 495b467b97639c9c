"""A file job in the real window belongs to its screen and its account: a tab
change during an encryption or a decryption brings the screen back running,
then with its result; a sign-out that would lose a result asks first in a
dialog that holds the keyboard, and the next account never sees the first
one's password; a web process that ends under a running encryption brings the
page back, says so in the user's language, and the result still arrives;
results, decryptions among them, are kept for their account across crashes,
a password change and a session ended by the service or another window, and
two jobs ending together each name their own operation.
The window holds every encryption and decryption until the test releases it
(the test host's --hold-jobs), so a job stays running as long as needed.

The WebDriver session ends with the web process it drove, so the reloaded
page is read by a script the test host runs in every page it loads: it tells
the page's first message and then waits for the generated password."""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import RELOADED_PAGE_PRELUDE, Driver, PageTest, Session, children_named, main  # noqa: E402

# Run in every page the window loads; only a reloaded page has anything to say.
RELOADED_PAGE_SCRIPT = RELOADED_PAGE_PRELUDE + r"""
const message = await seen(() => text('.report-message'), 60000);
console.log('PAGE-BACK ' + JSON.stringify({ message, language: document.documentElement.lang }));
const password = await seen(() => text('.password-value-compact'), 90000);
return { reloaded: true, message, password, fileName: text('.file-name-compact'), signedIn: !!document.querySelector('.logout-btn') };
"""

ALICE = ("alice@example.com", "Secret-Pass-1")
BOB = ("bob@example.com", "Other-Pass-22")


class JobsWindowTest(PageTest):
    def window_args(self):
        self.release = os.path.join(self.root, "release-jobs")
        script = os.path.join(self.root, "reloaded-page.js")
        with open(script, "w") as f:
            f.write(RELOADED_PAGE_SCRIPT)
        return super().window_args() + ["--hold-jobs", self.release, "--script", script, "--script-each-load"]

    def setUp(self):
        super().setUp()
        self.service.set_script({"accounts": [{}, {"username": "bob", "email": BOB[0], "password": BOB[1]}]})
        self.home = os.path.join(self.root, "home")

    # -- helpers -------------------------------------------------------------

    def hold(self):
        if os.path.exists(self.release):
            os.unlink(self.release)

    def let_go(self):
        open(self.release, "w").close()

    def tab(self, path):
        label = self.message(self.language(), path)
        found = [b for b in self.find_all(".tab-button") if b.text == label]
        self.assertTrue(found, "no tab %s" % path)
        return found[0]

    def sign_in(self, who):
        self.tab("tabs.account").click()
        self.wait_for(".login-form #login-email", 30)
        self.type("#login-email", who[0])
        self.type("#login-password", who[1])
        self.press_on("#login-password", "Enter")
        self.wait_for(".account-profile", 30)

    def report_text(self):
        return self.text(".report-message") if self.exists(".report-message") else ""

    def start_encryption(self, name="report.txt"):
        """On the Encryption tab: chooses a file through the dialog and presses Encrypt."""
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(b"quarterly figures\n" * 100)
        self.tab("tabs.encryption").click()
        self.wait_for(".encryption-view .select-button", 30).click()
        self.choose_file(path)
        self.wait_for(".encryption-view .file-info", 30)
        self.wait_for(lambda: self.text(".file-size-value") != "0 Bytes", message="no size shown")
        self.press_on(".encrypt-button", "Enter")
        self.wait_for(".encryption-view .progress-container", 30)
        return path

    def check_running_encryption(self, why):
        self.wait_for(".encryption-view .file-name-value", 30)
        self.assertEqual(self.text(".file-name-value"), "report.txt", why)
        self.assertFalse(self.exists(".encryption-view .file-selector"), "%s: the drop zone shows" % why)
        self.assertFalse(self.find(".encrypt-button").enabled, "%s: Encrypt can start a second job" % why)
        self.assertFalse(self.find(".reset-button").enabled, "%s: the way back is open" % why)
        self.assertTrue(self.exists(".encryption-view .progress-container"), why)

    def shown_password(self):
        return self.wait_for(lambda: self.exists(".password-value-compact") and self.text(".password-value-compact"),
                             60, "no password shown")

    # -- a job keeps its screen ------------------------------------------------

    def test_a_tab_round_trip_shows_the_running_encryption_then_its_result(self):
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        self.tab("tabs.decryption").click()
        self.wait_for(".decryption-view", 30)
        self.tab("tabs.encryption").click()
        self.check_running_encryption("back on the tab while it runs")
        self.screenshot("jobs-encryption-running-after-tab-change")
        self.let_go()
        password = self.shown_password()
        self.assertEqual(self.report_text(), self.message("en", "encryption.success"))
        self.assertTrue(os.path.exists(os.path.join(self.home, "corvalen_report.cry")) or
                        any(n.endswith(".cry") for n in os.listdir(self.home)))
        self.assertTrue(self.exists(".share-section .sms-option"),
                        "the result's sending is offered to the account that encrypted")
        self.assertGreater(len(password), 8)

    def test_a_tab_round_trip_shows_the_running_decryption_then_its_file(self):
        self.sign_in(ALICE)
        self.let_go()
        self.start_encryption()
        password = self.shown_password()
        document = [n for n in os.listdir(self.home) if n.endswith(".cry")][0]
        os.unlink(os.path.join(self.home, "report.txt"))

        self.hold()
        self.tab("tabs.decryption").click()
        self.wait_for(".decryption-view .file-selector button", 30).click()
        self.choose_file(os.path.join(self.home, document))
        self.wait_for(".decryption-view input[type=password]", 30)
        self.type(".decryption-view input[type=password]", password)
        self.press("Enter")
        self.wait_for(".decryption-view .progress-container", 30)
        self.tab("tabs.settings").click()
        self.wait_for(".settings-view", 30)
        self.tab("tabs.decryption").click()
        self.wait_for(".decryption-view .progress-container", 30)
        self.assertFalse(self.find(".decrypt-button").enabled, "a second decryption could start")
        self.assertFalse(self.exists(".decryption-view .file-selector"), "the drop zone shows while it runs")
        self.let_go()
        self.wait_for(".decryption-view .reveal-button", 60)
        self.assertEqual(self.report_text(), self.message("en", "decryption.success"))
        self.assertEqual(self.execute("return document.querySelector('.decryption-view .output-row')"
                                      ".textContent.includes('report.txt');"), True, "the written file is not named")
        self.screenshot("jobs-decryption-result-after-tab-change")

    # -- a job keeps its account -------------------------------------------------

    def test_sign_out_during_a_job_asks_and_showing_the_result_is_the_default(self):
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        self.tab("tabs.account").click()
        self.wait_for(".account-profile", 30)
        self.click(".logout-btn")
        self.wait_for(".sign-out-dialog", 10)
        self.wait_focused(".sign-out-dialog .show-result", "the dialog's default")
        self.assertEqual(self.text(".sign-out-dialog .sign-out-loss"), self.message("en", "account.signOutGuard.loss"))
        self.screenshot("jobs-sign-out-asks")
        self.check_dialog_holds_keyboard(".sign-out-dialog", "the sign-out question")
        # Escape keeps the user signed in, with the keyboard back on the button.
        self.press("Escape")
        self.wait_for(lambda: not self.exists(".sign-out-dialog"), message="Escape left the dialog open")
        self.assertTrue(self.exists(".logout-btn"), "Escape signed out")
        self.wait_focused(".logout-btn", "after Escape")
        # Enter takes the default: the running job's screen.
        self.press("Enter")
        self.wait_for(".sign-out-dialog", 10)
        self.wait_focused(".sign-out-dialog .show-result", "the dialog's default")
        self.press("Enter")
        self.check_running_encryption("shown from the sign-out question")
        # The keyboard is on what was shown, not left on the header.
        self.wait_focused(".encryption-view [role=progressbar]", "the shown job's progress")
        self.let_go()
        self.shown_password()
        # Shown, the result stays until left: the sign-out still asks.
        self.sign_out_anyway()

    def test_the_next_account_never_sees_the_previous_accounts_result(self):
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        self.sign_out_anyway()
        self.sign_in(BOB)
        self.tab("tabs.encryption").click()
        self.wait_for(".encryption-view .select-button", 30)
        # The first account's job ends now, under the second account.
        self.let_go()
        deadline = time.monotonic() + 60
        while not any(n.endswith(".cry") for n in os.listdir(self.home)):
            self.assertLess(time.monotonic(), deadline, "the first job never wrote its document")
            time.sleep(0.2)
        time.sleep(1)
        self.settle()
        self.assertTrue(self.exists(".encryption-view .file-selector"), "the second account sees another's job")
        self.assertFalse(self.exists(".password-value-compact"), "the second account sees another's password")
        self.assertNotEqual(self.report_text(), self.message("en", "encryption.success"))
        self.screenshot("jobs-second-account-after-first-signed-out")

    def test_a_result_that_came_in_on_another_tab_is_asked_for_before_sign_out(self):
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        self.tab("tabs.account").click()
        self.wait_for(".account-profile", 30)
        self.let_go()
        self.wait_for(lambda: self.report_text() == self.message("en", "encryption.success"), 60)
        self.click(".logout-btn")
        self.wait_for(".sign-out-dialog", 10)
        self.click(".sign-out-dialog .show-result")
        self.shown_password()

    def test_a_password_change_during_an_encryption_keeps_its_password_for_the_account(self):
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        self.tab("tabs.account").click()
        self.wait_for(".account-profile", 30)
        self.click(".profile-actions .action-button")
        self.wait_for(".change-password-form", 30)
        self.type("#change-current", ALICE[1])
        self.type("#change-new", "Newer-Pass-77")
        self.type("#change-confirm", "Newer-Pass-77")
        self.press_on("#change-confirm", "Enter")
        self.wait_for(".login-form #login-email", 30)
        self.let_go()
        deadline = time.monotonic() + 60
        while not any(n.endswith(".cry") for n in os.listdir(self.home)):
            self.assertLess(time.monotonic(), deadline, "the job never wrote its document")
            time.sleep(0.2)
        # Signed in again, the page goes to the kept result.
        self.type("#login-email", ALICE[0])
        self.type("#login-password", "Newer-Pass-77")
        self.press_on("#login-password", "Enter")
        password = self.shown_password()
        self.assertGreater(len(password), 8)
        self.assertTrue(self.exists(".encryption-view .reset-button"))
        self.screenshot("jobs-result-back-after-password-change")

    def test_a_result_left_on_another_tab_is_still_there_and_sign_out_asks(self):
        self.sign_in(ALICE)
        self.let_go()
        self.start_encryption()
        password = self.shown_password()
        self.tab("tabs.account").click()
        self.wait_for(".account-profile", 30)
        self.tab("tabs.encryption").click()
        self.assertEqual(self.shown_password(), password)
        self.click(".logout-btn")
        self.wait_for(".sign-out-dialog", 10)
        # The question about a kept result, in the longer languages and at twice the text size.
        for code in ("de", "fr"):
            for scale in (1, 2):
                self.press("Escape")
                self.wait_for(lambda: not self.exists(".sign-out-dialog"), message="Escape left the dialog open")
                self.set_text_scale(1)
                self.set_language(code)
                self.set_text_scale(scale)
                # Clicks miss their mark on a page drawn larger; the keyboard does not.
                self.press_on(".logout-btn", "Enter")
                self.wait_for(".sign-out-dialog", 10)
                self.assertEqual(self.text(".sign-out-dialog .sign-out-message"),
                                 self.message(code, "account.signOutGuard.resultKept"))
                self.assertEqual(self.layout_problems(), [], "%s at %sx" % (code, scale))
                self.screenshot("jobs-sign-out-result-kept-%s-%sx" % (code, scale))

    # -- a crashed page comes back ---------------------------------------------------

    def test_a_result_on_screen_comes_back_after_a_crash(self):
        self.sign_in(ALICE)
        self.let_go()
        self.start_encryption()
        password = self.shown_password()
        window = self.session
        for pid in self.web_processes():
            os.kill(pid, signal.SIGKILL)
        self.session = None
        self.addCleanup(lambda: window.alive() and os.kill(window.pid, signal.SIGTERM))
        done = self.wait_for(lambda: [json.loads(r) for r in self.log_lines("SCRIPT-RESULT ")
                                      if json.loads(r).get("reloaded")], 120, "no result after the reload")[0]
        self.assertEqual(done["password"], password, "the shown password did not come back")
        self.assertTrue(done["signedIn"])

    def web_processes(self):
        return self.web_processes_of(self.session.pid)

    def web_processes_of(self, window_pid):
        """The window's web content processes (its children named WebKitWebProcess)."""
        return children_named(window_pid, "WebKitWebProces")

    def log_lines(self, mark):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return [line.split(mark, 1)[1].strip() for line in f if mark in line]

    def test_a_crashed_page_comes_back_in_the_users_language_and_the_result_still_arrives(self):
        self.set_language("fr")
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        before = self.web_processes()
        self.assertTrue(before, "no web process found under the window")
        for pid in before:
            os.kill(pid, signal.SIGKILL)
        # The session went with the process it drove; the window stays.
        window = self.session
        self.session = None
        self.addCleanup(lambda: window.alive() and os.kill(window.pid, signal.SIGTERM))
        back = self.wait_for(lambda: self.log_lines("PAGE-BACK "), 90, "the page did not come back")
        told = json.loads(back[0])
        self.assertEqual(told["message"], self.message("fr", "app.pageRestarted"))
        self.assertTrue(window.alive(), "the window ended with its page")
        with open(self.log_path, errors="replace") as f:
            self.assertIn("the page's web process ended unexpectedly: it crashed", f.read())
        self.let_go()
        done = self.wait_for(lambda: [json.loads(r) for r in self.log_lines("SCRIPT-RESULT ")
                                      if json.loads(r).get("reloaded")], 120, "no result after the reload")[0]
        self.assertGreater(len(done["password"] or ""), 8, "the generated password did not reach the reloaded page")
        self.assertEqual(done["fileName"], "report.txt")
        self.assertTrue(done["signedIn"], "the account did not come back")
        self.assertTrue(any(n.endswith(".cry") for n in os.listdir(self.home)))
        # The X server's picture of the window lags its last frame a little.
        time.sleep(2)
        shot = os.path.join(os.path.dirname(self.log_path), "jobs-page-back-after-crash.png")
        subprocess.run(["import", "-window", "root", shot], timeout=60, check=False, capture_output=True)

    def test_a_page_that_keeps_ending_is_reloaded_a_few_times_then_the_window_says_it_stops(self):
        window = self.session
        self.session = None
        self.addCleanup(lambda: window.alive() and os.kill(window.pid, signal.SIGTERM))
        told = []
        for _ in range(3):
            before = self.web_processes_of(window.pid)
            self.assertTrue(before, "no web process found under the window")
            for pid in before:
                os.kill(pid, signal.SIGKILL)
            told = self.wait_for(lambda: self.log_lines("PAGE-BACK ")[len(told):] and self.log_lines("PAGE-BACK "),
                                 90, "the page did not come back")
        messages = [json.loads(t)["message"].replace("\xa0", " ") for t in told]
        self.assertEqual(messages, [self.message("en", "app.pageRestarted")] * 2 +
                         [self.message("en", "app.pageRestartedFinal")])
        for pid in self.web_processes_of(window.pid):
            os.kill(pid, signal.SIGKILL)
        self.wait_for(lambda: self.log_lines("the page is not reloaded again"), 60, "the window did not give up")
        # The window's own message stands in for the page: a second top-level window of the process.
        dialog = self.wait_for(lambda: self.message_window(window.pid), 30, "no message window")
        self.assertTrue(window.alive(), "the window ended")
        time.sleep(2)
        shot = os.path.join(os.path.dirname(self.log_path), "jobs-page-not-reloaded-again.png")
        subprocess.run(["import", "-window", "root", shot], timeout=60, check=False, capture_output=True)
        if self.text_size is not None:
            self.text_size.set(2)
            time.sleep(2)
            subprocess.run(["import", "-window", "root", shot.replace(".png", "-2x.png")], timeout=60, check=False,
                           capture_output=True)
            self.text_size.set(1)
            time.sleep(1)
        # Escape cannot leave a window without its page: it reloads, as the button does.
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], timeout=30, check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], timeout=30, check=True)
        self.wait_for(lambda: len(self.log_lines("PAGE-BACK ")) == 4, 90, "Escape left the window without its page")
        # Enter takes its default, the page once more.
        for pid in self.web_processes_of(window.pid):
            os.kill(pid, signal.SIGKILL)
        self.wait_for(lambda: len(self.log_lines("the page is not reloaded again")) == 2, 60,
                      "the window did not give up the second time")
        dialog = self.wait_for(lambda: self.message_window(window.pid), 60, "no message window the second time")
        # As the first time: the dialog has taken its place before a key goes to it.
        time.sleep(2)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], timeout=30, check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], timeout=30, check=True)
        self.wait_for(lambda: len(self.log_lines("PAGE-BACK ")) == 5, 90, "the page did not come back when asked")

    # -- two jobs at once, another account, an ended session ---------------------

    def sign_out_anyway(self):
        """Sign out, answering the question a kept result asks with "Sign out anyway"."""
        self.click(".logout-btn")
        self.wait_for(".sign-out-dialog", 10)
        self.click(".sign-out-dialog .sign-out-anyway")
        self.wait_for(".login-form #login-email", 30)

    def reload_with(self, script):
        """The next page the window loads runs this script instead."""
        with open(os.path.join(self.root, "reloaded-page.js"), "w") as f:
            f.write(script)

    def kill_page(self):
        window = self.session
        for pid in self.web_processes():
            os.kill(pid, signal.SIGKILL)
        self.session = None
        self.addCleanup(lambda: window.alive() and os.kill(window.pid, signal.SIGTERM))
        return window

    def reloaded_result(self, timeout=120):
        return self.wait_for(lambda: [json.loads(r) for r in self.log_lines("SCRIPT-RESULT ")
                                      if json.loads(r).get("reloaded")], timeout, "no result after the reload")[0]

    def wait_for_document(self, count=1):
        self.wait_for(lambda: len([n for n in os.listdir(self.home) if n.endswith(".cry")]) >= count, 60,
                      "the job never wrote its document")

    def test_two_jobs_ending_together_each_name_their_own_and_both_come_back_after_a_crash(self):
        self.sign_in(ALICE)
        self.let_go()
        self.start_encryption()
        password = self.shown_password()
        document = [n for n in os.listdir(self.home) if n.endswith(".cry")][0]
        os.unlink(os.path.join(self.home, "report.txt"))
        self.click(".encryption-view .reset-button")
        # A decryption and an encryption running at once, let go together.
        self.hold()
        self.tab("tabs.decryption").click()
        self.wait_for(".decryption-view .file-selector button", 30).click()
        self.choose_file(os.path.join(self.home, document))
        self.wait_for(".decryption-view input[type=password]", 30)
        self.type(".decryption-view input[type=password]", password)
        self.press("Enter")
        self.wait_for(".decryption-view .progress-container", 30)
        self.start_encryption("second.txt")
        self.let_go()
        second = self.shown_password()
        self.wait_for_document(2)
        self.wait_for(lambda: os.path.exists(os.path.join(self.home, "report.txt")), 60, "nothing decrypted")
        self.settle()
        self.assertEqual(self.report_text(), self.message("en", "encryption.success"), "on the Encryption screen")
        self.tab("tabs.decryption").click()
        self.wait_for(".decryption-view .reveal-button", 60)
        self.assertEqual(self.report_text(), self.message("en", "decryption.success"), "on the Decryption screen")
        self.tab("tabs.encryption").click()
        self.assertEqual(self.shown_password(), second)
        # Both results, the decryption's among them, come back after a crash.
        self.reload_with(RELOADED_PAGE_PRELUDE + r"""
const password = await seen(() => text('.password-value-compact'), 90000);
document.querySelector('#tab-decryption').click();
const output = await seen(() => text('.decryption-view .output-row'), 30000);
const message = await seen(() => text('.report-message'), 10000);
return { reloaded: true, password, output, message };
""")
        self.kill_page()
        done = self.reloaded_result()
        self.assertEqual(done["password"], second, "the encryption's password did not come back")
        self.assertIn("report.txt", done["output"] or "", "the decryption's result did not come back")
        self.assertNotEqual(done["message"], self.message("en", "encryption.success"))

    def test_after_a_crash_another_account_hears_nothing_of_the_first_accounts_job(self):
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        self.sign_out_anyway()
        self.sign_in(BOB)
        self.tab("tabs.encryption").click()
        self.wait_for(".encryption-view .select-button", 30)
        # The reloaded page reports once its message line changes, or after a while.
        self.reload_with(r"""
const config = window.__CORVALEN__.config;
if (!config.pageRestart) return { reloaded: false };
const text = (css) => document.querySelector(css)?.textContent.trim() || '';
const pause = () => new Promise((r) => setTimeout(r, 100));
let first = '';
for (const end = Date.now() + 60000; !first && Date.now() < end; await pause()) first = text('.report-message');
console.log('PAGE-BACK ' + JSON.stringify({ message: first }));
let message = first;
for (const end = Date.now() + 30000; message === first && Date.now() < end; await pause()) message = text('.report-message');
document.querySelector('#tab-encryption')?.click();
await pause();
return { reloaded: true, first, message, password: text('.password-value-compact'),
         dropZone: !!document.querySelector('.encryption-view .file-selector'),
         signedIn: !!document.querySelector('.logout-btn') };
""")
        self.kill_page()
        self.wait_for(lambda: self.log_lines("PAGE-BACK "), 90, "the page did not come back")
        # The first account's job ends under the second account's reloaded page.
        self.let_go()
        self.wait_for_document()
        self.assertFalse([r for r in self.log_lines("SCRIPT-RESULT ") if json.loads(r).get("reloaded")],
                         "the page reported before the job ended")
        done = self.reloaded_result()
        self.assertTrue(done["signedIn"], "the second account did not come back")
        self.assertEqual(done["password"], "", "the second account sees another's password")
        self.assertTrue(done["dropZone"], "the second account sees another's job")
        self.assertNotEqual(done["message"], self.message("en", "encryption.success"))

    def test_a_session_that_ends_mid_job_shows_the_sign_in_form_and_keeps_the_result(self):
        accounts = {"accounts": [{}, {"username": "bob", "email": BOB[0], "password": BOB[1]}]}
        self.sign_in(ALICE)
        self.hold()
        self.start_encryption()
        self.tab("tabs.account").click()
        self.wait_for(".account-profile", 30)
        self.service.set_script(dict(accounts, rules=[
            {"path": "/auth/api/protected/file_transfer_history.php", "status": 401,
             "json": {"success": False, "error": "AUTH_TOKEN_EXPIRED", "message": "AUTH_TOKEN_EXPIRED"}}]))
        self.wait_for(lambda: self.find(".refresh-button").enabled, message="the transfer list did not load")
        self.click(".refresh-button")
        self.wait_for(".login-form #login-email", 30, "the page stayed signed in")
        self.assertFalse(self.exists(".logout-btn"), "Sign out is still offered")
        self.assertEqual(self.report_text(), self.message("en", "account.sessionEnded"))
        self.heard("#login-email", "after the session ended", ".report-message")
        self.screenshot("jobs-session-ended")
        self.service.set_script(accounts)
        self.let_go()
        self.wait_for_document()
        self.type("#login-email", ALICE[0])
        self.type("#login-password", ALICE[1])
        self.press_on("#login-password", "Enter")
        password = self.shown_password()
        self.assertGreater(len(password), 8)
        # A second window on the same account signs out: the first notices at its next call.
        first = self.session
        driver = Driver(self.user_env(), self.log)
        self.addCleanup(driver.stop)
        self.session = Session(driver, self.window_args())
        self.addCleanup(self.session.close)
        self.wait_until_ready()
        self.sign_in(ALICE)
        # Sign out waits, disabled, while the sign-in still loads the transfer list.
        self.wait_for(lambda: self.find(".refresh-button").enabled and self.find(".logout-btn").enabled,
                      30, "the second window's sign-in did not end")
        self.click(".logout-btn")
        self.wait_for(".login-form #login-email", 30)
        # The form shows before the sign-out has reached the keyring.
        self.wait_for(lambda: subprocess.run(["secret-tool", "lookup", "service", "org.corvalen.dovez", "account",
                                              "jwt_token"], capture_output=True, timeout=30).stdout == b"",
                      30, "the second window's sign-out left the token")
        self.session = first
        self.tab("tabs.account").click()
        self.wait_for(lambda: self.find(".refresh-button").enabled, message="the transfer list did not load")
        self.click(".refresh-button")
        self.wait_for(".login-form #login-email", 30, "the first window stayed signed in")
        self.assertEqual(self.report_text(), self.message("en", "account.sessionEnded"))
        self.heard("#login-email", "after the session ended", ".report-message")
        self.type("#login-email", ALICE[0])
        self.type("#login-password", ALICE[1])
        self.press_on("#login-password", "Enter")
        self.assertEqual(self.shown_password(), password)

    def message_window(self, pid):
        """The process's visible top-level window that is not the 800 by 750 main one."""
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", ""],
                             capture_output=True, text=True, timeout=30).stdout.split()
        for wid in ids:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True,
                                      timeout=30).stdout
            if "800x750" not in geometry:
                return wid
        return None


if __name__ == "__main__":
    main()
