"""The generated password on the real X clipboard, with a clearing delay far
longer than the test: it goes as soon as the user leaves its result (another
file, another tab) and when the window closes, what another program copied
meanwhile stays, and no clipboard tool the window started outlives it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SOURCE, TITLE, PageTest, main  # noqa: E402
from x_clipboard import ClipboardOwner, clipboard  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "window"))
from x11 import send_wm_delete  # noqa: E402

EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"


def clipboard_tools():
    """The xclip processes on this test's X display."""
    found = []
    display = os.environ["DISPLAY"].encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(argv[0]) == b"xclip" and b"DISPLAY=" + display in env:
            found.append(int(entry))
    return found


class ClipboardWindowTest(PageTest):
    # Ten minutes: every clearing seen here comes from leaving or closing.
    clipboard_clear_ms = 600000

    def setUp(self):
        super().setUp()
        self.set_language("en")
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled, timeout=60,
                      message="no sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", PASSWORD)
        self.find("#login-password").type(self.KEYS["Enter"])
        self.wait_for(".account-profile", 60)
        self.tab("tabs.encryption").click()
        self.wait_for(".encryption-view .select-button", 30)
        self.home = os.path.join(self.root, "home")

    def tab(self, path):
        label = self.message("en", path)
        return [b for b in self.find_all(".tab-button") if b.text == label][0]

    def encrypt_and_copy(self, name):
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(b"figures\n" * 100)
        self.press_on(".encryption-view .select-button")
        self.choose_file(path)
        self.wait_for(lambda: self.exists(".encrypt-button") and self.find(".encrypt-button").enabled, 30)
        self.press_on(".encrypt-button")
        self.wait_for(".password-value-compact", 60)
        password = self.text(".password-value-compact")
        self.press_on(".copy-button-compact")
        self.wait_for(lambda: clipboard() == password, message="the password was not copied")
        return password

    def test_leaving_the_result_clears_the_password_and_only_it(self):
        # Another job: "Encrypt another file".
        self.encrypt_and_copy("first.txt")
        self.press_on(".reset-button")
        self.wait_for(lambda: not clipboard(), message="the password stayed after Encrypt another file")

        # Another tab.
        self.encrypt_and_copy("second.txt")
        self.tab("tabs.decryption").click()
        self.wait_for(".decryption-view", 30)
        self.wait_for(lambda: not clipboard(), message="the password stayed after leaving the tab")

        # What the user copied elsewhere before leaving stays.
        self.tab("tabs.encryption").click()
        self.wait_for(".encryption-view .select-button", 30)
        self.encrypt_and_copy("third.txt")
        owner = ClipboardOwner("the user's own text")
        self.addCleanup(owner.stop)
        self.wait_for(lambda: clipboard() == "the user's own text", message="the user's copy did not arrive")
        asked = owner.served()
        self.press_on(".reset-button")
        # The clearing asks the clipboard what it holds and leaves other text
        # (or takes it over, which ends the owner).
        self.wait_for(lambda: owner.served() > asked or not owner.holds_clipboard(), timeout=30,
                      message="the clearing never came")
        self.assertTrue(owner.holds_clipboard(), "the clearing took the user's copy")
        self.assertEqual(clipboard(), "the user's own text")

    def test_closing_the_window_clears_the_password_and_ends_the_clipboard_tools(self):
        self.encrypt_and_copy("report.txt")
        self.assertTrue(clipboard_tools(), "no clipboard tool serves the password")
        # The user closes the window: its manager asks it to.
        for wid in subprocess.run(["xdotool", "search", "--pid", str(self.session.pid), "--name", "^%s$" % TITLE],
                                  capture_output=True, text=True, timeout=30).stdout.split():
            send_wm_delete(int(wid))
        self.wait_for(lambda: not self.session.alive(), timeout=60, message="the window did not close")
        self.session.close()
        self.session = None
        self.assertFalse(clipboard(), "the password outlived the window")
        self.assertEqual(clipboard_tools(), [], "a clipboard tool outlived the window")


if __name__ == "__main__":
    main()
