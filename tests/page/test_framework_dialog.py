"""The framework's file dialog in the real window: calls from script in the
page with arguments of the wrong type are refused with the argument error,
naming the key and the operation, and the window goes on working; on a French
desktop the dialog speaks the toolkit's French."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import OUTPUT, PageTest, main  # noqa: E402
from x11 import focus_dialog, is_viewable, wait_until  # noqa: E402

EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"

# Each malformed call, and the key its refusal names.
MALFORMED = [
    ("plugin:dialog|open", {"options": {"multiple": "yes"}}, "multiple", "open"),
    ("plugin:dialog|open", {"options": {"directory": 1}}, "directory", "open"),
    ("plugin:dialog|open", {"options": {"title": 5}}, "title", "open"),
    ("plugin:dialog|open", {"options": {"defaultPath": ["/tmp"]}}, "defaultPath", "open"),
    ("plugin:dialog|open", {"options": {"filters": [{"name": 5}]}}, "name", "open"),
    ("plugin:dialog|open", {"options": {"filters": {"name": "x"}}}, "filters", "open"),
    ("plugin:dialog|open", {"options": {"filters": ["cry"]}}, "filters", "open"),
    ("plugin:dialog|open", {"options": {"filters": [{"name": "x", "extensions": "cry"}]}}, "extensions", "open"),
    ("plugin:dialog|open", {"options": {"filters": [{"name": "x", "extensions": [7]}]}}, "extensions", "open"),
    ("plugin:dialog|open", {"options": 7}, "options", "open"),
    ("plugin:dialog|open", [], "options", "open"),
    ("plugin:opener|reveal_item_in_dir", {"paths": [5]}, "paths", "reveal_item_in_dir"),
]

CALL = """
    try {
      await window.__CORVALEN__.invoke(arguments[0], arguments[1]);
      return { ok: true };
    } catch (e) {
      return { ok: false, error: String(e) };
    }
"""


class FrameworkDialogTest(PageTest):
    desktop_language = None

    def user_env(self):
        env = super().user_env()
        if self.desktop_language:
            for name in ("LANGUAGE", "LC_MESSAGES"):
                env.pop(name, None)
            env["LANG"] = env["LC_ALL"] = self.desktop_language
        return env

    def open_encryption(self):
        if not self.exists(".tab-button"):
            self.skipTest("the frame offers no tabs yet")
        self.wait_for(".login-form #login-email", 30)
        self.type("#login-email", EMAIL)
        self.type("#login-password", PASSWORD)
        self.click(".login-form .submit-button")
        self.wait_for(".account-profile", 30)
        label = self.message(self.language(), "tabs.encryption")
        [b for b in self.find_all(".tab-button") if b.text == label][0].click()
        self.wait_for(".encryption-view .select-button", 30)


class MalformedDialogCallsTest(FrameworkDialogTest):
    def test_each_malformed_call_is_refused_and_the_window_goes_on(self):
        for command, args, key, op in MALFORMED:
            with self.subTest(command=command, args=args):
                answer = self.run_js(CALL, command, args)
                self.assertFalse(answer["ok"], answer)
                self.assertIn("invalid args `%s` for command `%s`" % (key, op), answer["error"])
                self.assertTrue(self.session.alive(), "the window ended")
        # The window still works: a file is chosen through the real dialog.
        self.open_encryption()
        path = os.path.join(self.root, "home", "after.txt")
        with open(path, "wb") as f:
            f.write(b"still here")
        self.click(".encryption-view .select-button")
        self.choose_file(path)
        self.wait_for(".encryption-view .file-info", 30)
        self.assertTrue(self.session.alive())


class FrenchDesktopDialogTest(FrameworkDialogTest):
    desktop_language = "fr_FR.UTF-8"

    def test_the_dialog_speaks_the_toolkits_french(self):
        self.open_encryption()
        self.click(".encryption-view .select-button")
        # The toolkit's title, and its Cancel button by its French access key
        # (A_nnuler): Alt+N would do nothing under the English "_Cancel".
        wid = focus_dialog("Sélectionner un fichier", 60)
        self.assertTrue(wait_until(lambda: subprocess.run(
            ["import", "-window", wid, os.path.join(OUTPUT, "file-dialog-fr.png")], capture_output=True).returncode
            == 0, 20))
        subprocess.run(["xdotool", "key", "alt+n"], check=False)
        self.assertTrue(wait_until(lambda: not is_viewable(wid), 20), "Alt+N did not cancel the dialog")
        # Cancelled: nothing was chosen.
        self.assertFalse(self.exists(".encryption-view .file-info"))
        self.assertTrue(self.exists(".encryption-view .select-button"))


if __name__ == "__main__":
    main()
