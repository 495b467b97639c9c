"""The generated password on the real X clipboard, driven with real key
events: it stays there whatever the user does after copying it (another
file, another tab, signing out, closing or killing the window) until the
deadline of its last copy, and then it is gone with every clipboard tool the
window started, also when the tool is slow to take the clipboard."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SOURCE, TITLE, PageTest, main  # noqa: E402
from x_clipboard import clipboard, clipboard_tools  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "window"))
from x11 import send_wm_delete  # noqa: E402

EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"
# Long enough for a few steps on a busy machine after each copy.
DELAY_MS = 30000


class ClipboardSteps(PageTest):
    """Signed in, on the Encryption tab, with the steps the tests take."""
    clipboard_clear_ms = DELAY_MS

    def setUp(self):
        super().setUp()
        self.set_language("en")
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, timeout=60,
                      message="no sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", PASSWORD)
        self.find("#login-password").type(self.KEYS["Enter"])
        self.signed_in()
        self.open_tab("tabs.encryption")
        self.wait_for(".encryption-view .select-button", 30)
        self.home = os.path.join(self.root, "home")

    def tabs(self):
        return [b.text for b in self.find_all(".tab-button")]

    def open_tab(self, path):
        index = self.tabs().index(self.message("en", path))
        self.execute("document.querySelectorAll('.tab-button')[arguments[0]].focus();", index)
        self.wait_for(lambda: self.execute(
            "return document.activeElement === document.querySelectorAll('.tab-button')[arguments[0]];", index),
            10, "the tab did not take the keyboard")
        self.press("Enter")

    def signed_in(self):
        """Waits for the profile and for its greeting to have taken the keyboard."""
        self.wait_for(".account-profile", 60)
        self.heard(".profile-actions .action-button", "after the sign-in", ".profile-title .spoken-message")

    def encrypt(self, name):
        """Encrypts a new file in password mode; the password shown."""
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(b"figures\n" * 100)
        self.press_on(".encryption-view .select-button")
        self.choose_file(path)
        self.wait_for(lambda: self.exists(".encrypt-button") and self.find(".encrypt-button").enabled, 30)
        self.press_on(".encrypt-button")
        self.wait_for(".password-value-compact", 60)
        self.heard(".copy-button-compact", "after the encryption", ".report-message")
        return self.text(".password-value-compact")

    def copy(self, password):
        """Presses Copy and waits for the password on the clipboard and for the
        copy's report; the time of the press, from which the deadline counts
        at the earliest."""
        pressed = time.monotonic()
        self.press_on(".copy-button-compact")
        self.wait_for(lambda: clipboard() == password, timeout=30, message="the password was not copied")
        copied = self.message("en", "encryption.passwordCopied")
        self.wait_for(lambda: self.execute(
            "const m = document.querySelector('.report-message');"
            "return m !== null && !m.dataset.heard && m.textContent.trim() === arguments[0];", copied),
            30, "the copy was not reported")
        self.heard(".copy-button-compact", "after the copy", ".report-message")
        return pressed

    def stays(self, password, why, seconds=1.5):
        """The clipboard holds `password` all through the next `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertEqual(clipboard(), password, "the password left the clipboard " + why)
            time.sleep(0.1)

    def close_window(self):
        """Closes the window as the user does: its manager asks it to."""
        for wid in subprocess.run(["xdotool", "search", "--pid", str(self.session.pid), "--name", "^%s$" % TITLE],
                                  capture_output=True, text=True, timeout=30).stdout.split():
            send_wm_delete(int(wid))
        self.wait_for(lambda: not self.session.alive(), timeout=60, message="the window did not close")
        self.end_session()

    def end_session(self):
        self.session.close()
        self.session = None

    def gone_at_deadline(self, pressed):
        """The password goes at the deadline of the copy pressed at `pressed`,
        not before, and with it every clipboard tool."""
        self.wait_for(lambda: not clipboard(), timeout=DELAY_MS / 1000 + 60, message="the password stayed")
        self.assertGreaterEqual(time.monotonic() - pressed, DELAY_MS / 1000, "the password went before its deadline")
        self.wait_for(lambda: not clipboard_tools(), timeout=10,
                      message="a clipboard tool outlived its deadline: %s" % clipboard_tools())


class ClipboardWindowTest(ClipboardSteps):
    def test_the_password_stays_through_every_step_until_its_deadline(self):
        password = self.encrypt("first.txt")
        self.copy(password)
        self.press_on(".reset-button")
        self.wait_for(".encryption-view .select-button", 30)
        self.stays(password, "after Encrypt another file")

        password = self.encrypt("second.txt")
        self.copy(password)
        self.open_tab("tabs.decryption")
        self.wait_for(".decryption-view", 30)
        self.stays(password, "after leaving the tab")

        # The result is still on its screen; Encrypt another file leaves it.
        self.open_tab("tabs.encryption")
        self.wait_for(".encryption-view .reset-button", 30)
        self.press_on(".reset-button")
        self.wait_for(".encryption-view .select-button", 30)
        password = self.encrypt("third.txt")
        self.copy(password)
        self.press_on(".logout-btn")
        self.wait_for(".sign-out-dialog .sign-out-anyway", 10)
        self.press_on(".sign-out-dialog .sign-out-anyway")
        self.wait_for(lambda: self.message("en", "tabs.encryption") not in self.tabs(), 30, "still signed in")
        self.stays(password, "after signing out")

        # The last copy again: the deadline counts from here.
        self.open_tab("tabs.account")
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, 60, "no sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", PASSWORD)
        self.find("#login-password").type(self.KEYS["Enter"])
        self.signed_in()
        self.open_tab("tabs.encryption")
        self.wait_for(".encryption-view .select-button", 30)
        password = self.encrypt("fourth.txt")
        pressed = self.copy(password)
        self.assertTrue(clipboard_tools(), "no clipboard tool serves the password")
        self.close_window()
        self.stays(password, "after the window closed")
        self.gone_at_deadline(pressed)

    def test_a_killed_window_leaves_the_password_until_the_deadline_of_its_last_copy(self):
        password = self.encrypt("report.txt")
        self.copy(password)
        first_held = time.monotonic()
        time.sleep(8)
        # The second copy restarts the countdown.
        pressed = self.copy(password)
        self.wait_for(lambda: self.exists(".timer-text-compact")
                      and int(self.text(".timer-text-compact")[:-1]) > DELAY_MS / 1000 - 5, 30,
                      "the countdown did not start again")
        os.kill(self.session.pid, signal.SIGKILL)
        self.wait_for(lambda: not self.session.alive(), timeout=30, message="the window outlived its kill")
        self.end_session()
        self.stays(password, "after the window was killed")
        # Past the first copy's deadline, the second one's still holds it.
        time.sleep(max(0.0, first_held + DELAY_MS / 1000 + 2 - time.monotonic()))
        self.assertEqual(clipboard(), password, "the first copy's deadline took the password")
        self.gone_at_deadline(pressed)


class SlowClipboardToolTest(ClipboardSteps):
    """The same with an xclip that waits 1.5 s before it takes the clipboard,
    so that the user can leave the result while the copy is under way."""

    def user_env(self):
        env = super().user_env()
        wrapper = os.path.join(self.root, "slow-bin")
        os.makedirs(wrapper, exist_ok=True)
        real = subprocess.run(["sh", "-c", "command -v xclip"], capture_output=True, text=True,
                              check=True).stdout.strip()
        with open(os.path.join(wrapper, "xclip"), "w") as f:
            f.write('#!/bin/sh\ncase " $* " in *" -o "*) ;; *) sleep 1.5;; esac\nexec %s "$@"\n' % real)
        os.chmod(os.path.join(wrapper, "xclip"), 0o755)
        env["PATH"] = wrapper + ":" + env["PATH"]
        return env

    def test_a_copy_under_way_when_the_result_is_left_counts_but_tells_nothing(self):
        password = self.encrypt("report.txt")
        pressed = time.monotonic()
        self.press_on(".copy-button-compact")
        self.press_on(".reset-button")
        self.wait_for(".encryption-view .select-button", 30)
        self.wait_for(lambda: clipboard() == password, timeout=30, message="the password was not copied")
        self.stays(password, "after Encrypt another file")
        # The copy's answer came to a screen that no longer shows its result.
        self.assertFalse(self.exists(".report-message"), "the copy spoke on the next screen")
        self.assertFalse(self.exists(".clipboard-timer-compact"), "the next screen shows the copy's countdown")
        self.open_tab("tabs.decryption")
        self.wait_for(".decryption-view", 30)
        self.stays(password, "after leaving the tab")
        self.assertFalse(self.exists(".report-message"), "the copy spoke on another tab")
        self.close_window()
        self.stays(password, "after the window closed")
        self.gone_at_deadline(pressed)


if __name__ == "__main__":
    main()
