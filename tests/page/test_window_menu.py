"""The window around the page, driven with real X events (xdotool): a
right-click or the menu key opens no menu of the web view's own (the whole
screen is photographed before and after, and the window shows no new popup),
the reload keys leave the page as it is, and a text field keeps cut, copy and
paste by keyboard."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import OUTPUT, SOURCE, TITLE, PageTest, main  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "window"))
from x11 import has_focus, wait_until  # noqa: E402

# The web view's menu is a box of some 10,000 pixels; a focus ring that the
# click moves is a third of that. Shades that differ by a little (a gradient
# drawn again) are not counted.
MENU_PIXELS = 6000
FUZZ = "3%"
# How long a menu that is coming is given to appear once the page has seen
# the click or key that would open it.
MENU_GRACE = 3

# Counts the page's own sight of what would open a menu or reload it.
WATCH = """
    if (!window.__seen) {
      window.__seen = { contextmenu: 0, keydown: 0 };
      document.addEventListener('contextmenu', () => window.__seen.contextmenu++, true);
      document.addEventListener('keydown', () => window.__seen.keydown++, true);
    }
    window.__kept = 'still here';
"""


def xdotool(*args):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return r.stdout.strip()


class WindowMenuTest(PageTest):
    def setUp(self):
        super().setUp()
        self.set_language("de")
        self.wait_for(lambda: self.exists(".login-form") and self.find("#login-email").enabled,
                      timeout=60, message="no sign-in form")
        self.execute(WATCH)
        ids = xdotool("search", "--onlyvisible", "--pid", str(self.session.pid), "--name", "^%s$" % TITLE).split()
        self.assertEqual(len(ids), 1, "the window's X id")
        self.wid = ids[0]

        def focused():
            xdotool("windowfocus", "--sync", self.wid)
            return has_focus(self.wid)

        self.assertTrue(wait_until(focused, 30), "the window did not take the keyboard")

    # -- helpers -------------------------------------------------------------

    def seen(self, what):
        return self.execute("return window.__seen[arguments[0]];", what)

    def popups(self):
        """The window's own X windows on screen (the main one and any popup)."""
        return set(xdotool("search", "--onlyvisible", "--pid", str(self.session.pid), "").split())

    def photograph(self, name):
        path = os.path.join(OUTPUT, "window-menu-%s.png" % name)
        subprocess.run(["import", "-window", "root", path], check=True, capture_output=True, timeout=60)
        return path

    def differing_pixels(self, a, b):
        r = subprocess.run(["compare", "-metric", "AE", "-fuzz", FUZZ, a, b, "null:"], capture_output=True, text=True,
                           timeout=60)
        return int(float(r.stderr.split()[0]))

    def pointer_on(self, css):
        """Puts the pointer in the middle of `css`; its place on the screen."""
        x, y = self.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", css)
        xdotool("mousemove", "--window", self.wid, str(x), str(y))
        self.wait_still()

    def check_no_menu(self, name, act, event):
        """Photographs the screen, acts, waits until the page has seen the
        event (`event`: its counter) and then for a menu to come; fails if
        the screen or the window's popups changed."""
        windows = self.popups()
        before = self.photograph(name + "-before")
        count = self.seen(event)
        act()
        self.wait_for(lambda: self.seen(event) > count, message="%s: the page never saw the %s" % (name, event))
        # Whatever comes must come in the grace time: photographed at its end.
        appeared = wait_until(lambda: self.popups() - windows, MENU_GRACE)
        self.settle()
        after = self.photograph(name + "-after")
        changed = self.differing_pixels(before, after)
        self.assertLess(changed, MENU_PIXELS, "%s: %d pixels changed (%s, %s)" % (name, changed, before, after))
        self.assertEqual(appeared, set(), "%s: a popup window appeared" % name)
        self.assertEqual(self.execute("return window.__kept;"), "still here", "%s: the page was reloaded" % name)

    # -- tests ---------------------------------------------------------------

    def test_a_right_click_opens_no_menu(self):
        # On text, on a field, on a button: the web view would offer a menu for each.
        for css in (".form-title", "#login-email", ".login-form .submit-button"):
            # Nothing has the keyboard before: a click elsewhere would take a focus ring away.
            self.execute("document.activeElement && document.activeElement.blur();")
            self.pointer_on(css)
            self.check_no_menu("right-click-%s" % css.strip(".#").replace(" ", "-"),
                               lambda: xdotool("click", "3"), "contextmenu")

    def test_the_menu_key_opens_no_menu(self):
        self.pointer_on(".form-title")
        self.execute("document.querySelector('#login-email').focus();")
        self.wait_focused("#login-email", "before the menu key")
        for key in ("Menu", "shift+F10"):
            self.check_no_menu("key-%s" % key, lambda: xdotool("key", key), "keydown")
        self.assertTrue(self.focused("#login-email"), "the field lost the keyboard")

    def test_the_reload_keys_leave_the_page_as_it_is(self):
        self.type("#login-email", "alice@example.com")
        self.execute("document.querySelector('#login-email').focus();")
        for key in ("F5", "ctrl+r", "ctrl+shift+r", "shift+F5", "ctrl+F5"):
            count = self.seen("keydown")
            xdotool("key", key)
            self.wait_for(lambda: self.seen("keydown") > count, message="the page never saw %s" % key)
            # A reload would have started by now: the page's state and its
            # field are what they were.
            wait_until(lambda: self.execute("return window.__kept;") != "still here", MENU_GRACE)
            self.assertEqual(self.execute("return window.__kept;"), "still here", "%s reloaded the page" % key)
            self.assertEqual(self.field_value("#login-email"), "alice@example.com", key)

    def field_value(self, css):
        return self.find(css).prop("value")

    def test_a_text_field_keeps_cut_copy_and_paste_by_keyboard(self):
        self.type("#login-email", "alice@example.com")
        self.execute("document.querySelector('#login-email').focus();")
        self.wait_focused("#login-email", "before cutting")
        clipboard = lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,  # noqa: E731
                                           timeout=10).stdout.decode()
        xdotool("key", "ctrl+a", "ctrl+x")
        self.wait_for(lambda: self.field_value("#login-email") == "", message="Ctrl+X did not cut")
        self.wait_for(lambda: clipboard() == "alice@example.com", message="the cut text is not on the clipboard")
        xdotool("key", "ctrl+v", "ctrl+v")
        self.wait_for(lambda: self.field_value("#login-email") == "alice@example.comalice@example.com",
                      message="Ctrl+V did not paste (the field holds %r)" % self.field_value("#login-email"))
        self.execute("document.querySelector('#login-email').select();")
        xdotool("key", "ctrl+c")
        self.wait_for(lambda: clipboard() == "alice@example.comalice@example.com", message="Ctrl+C did not copy")


if __name__ == "__main__":
    main()
