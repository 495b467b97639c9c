"""The start page in the real window: it loads with the real command table,
its language can be switched and stays switched after a restart, and it
passes the accessibility and layout checks in all seven languages."""
import os
import signal
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LANGUAGES, OUTPUT, TITLE, PageTest, children_named, main  # noqa: E402


class StartPageTest(PageTest):
    def body_text(self):
        return self.execute("return document.body.innerText;")

    def test_the_page_loads_in_the_real_window(self):
        self.assertEqual(self.execute("return location.href;"), "corvalen://app/index.html")
        self.assertEqual(self.execute("return document.title;"), TITLE)
        # The title heading is for screen readers only, so its text is read from the tree.
        self.assertEqual(self.execute("return document.querySelector('h1').textContent.trim();"), TITLE)
        tabs = [e.text for e in self.find_all(".tab-bar .tab-label")]
        self.assertEqual(tabs, ["Decryption", "Account"])
        bridge = self.run_js("""
            const b = window.__CORVALEN__;
            return { version: await b.invoke('plugin:app|version'), platform: await b.invoke('get_platform', {}) };
        """)
        self.assertEqual(bridge, {"version": "4.0.0", "platform": "windows"})
        # The footer asks for the version itself.
        self.wait_for(lambda: "4.0.0" in self.body_text(), message="no version on the page")

    def test_the_tab_bar_is_a_tab_list_the_arrows_home_and_end_move_through(self):
        self.set_language("fr")
        role = lambda el: self.session.cmd("GET", "/element/%s/computedrole" % el.id)  # noqa: E731
        self.assertEqual(role(self.find(".tab-bar .tab-list")), "tablist")
        self.press_on(".tab-button.active", "Shift")
        # Each key, from the Account tab, and the tab that is then shown and has the keyboard.
        for key, shown in (("ArrowLeft", "decryption"), ("ArrowRight", "account"), ("ArrowRight", "decryption"),
                           ("End", "account"), ("Home", "decryption"), ("ArrowDown", "decryption")):
            self.press(key)
            label = self.message("fr", "tabs." + shown)
            self.wait_focused(".tab-button.active", "after %s" % key)
            self.assertEqual(self.find(".tab-button.active").computed_label, label, "after %s" % key)
            tabs = self.find_all(".tab-button")
            self.assertEqual([(role(t), t.attribute("aria-selected"), t.prop("tabIndex")) for t in tabs],
                             [("tab", "true", 0) if t.computed_label == label else ("tab", "false", -1) for t in tabs])
            panel = self.find("[role=tabpanel]")
            self.assertEqual(panel.computed_label, label, "the screen's name after %s" % key)
            self.assertTrue(self.exists(".%s-view" % shown), "after %s" % key)
        # Tab leaves the bar from the shown tab: no stop on the others.
        self.press("Tab")
        self.assertNotIn("tab-button", self.keyboard_on())

    def test_switching_the_language_re_renders_the_page_and_survives_a_restart(self):
        if not self.has_language_selector():
            self.skipTest("the page offers no language choice yet")
        options = [o.prop("value") for o in self.find_all("select.language-select option")]
        self.assertEqual(options, LANGUAGES)
        self.set_language("en")
        english = self.body_text()
        self.set_language("de")
        german = self.body_text()
        self.assertNotEqual(german, english)
        self.assertEqual(self.execute("return localStorage.getItem('locale');"), "de")
        self.restart()
        self.assertEqual(self.language(), "de")
        self.wait_for(lambda: self.body_text() == german, message="the page did not open in German again")

    def test_preferences_chosen_just_before_the_window_closes_are_on_disk_when_it_has_ended(self):
        # The engine's network process writes the page's local storage to disk
        # a while after the page stored it. Here it gets no processor time from
        # just after the choices until a second into the close, as on a loaded
        # machine; what the window's process leaves running once it has ended
        # is ended too, as a logout would.
        self.wait_for(lambda: self.exists(".login-form"), message="no sign-in form")
        network = children_named(self.session.pid, "WebKitNetwork")
        self.assertEqual(len(network), 1, "the window's network process")
        window = self.session
        resume = threading.Thread(target=self._resume_while_open, args=(window, network[0]))
        try:
            self.set_language("de")
            self.click(".save-credentials")
            self.click(".auto-login")
            time.sleep(0.1)  # the page's last write reaches the network process
            os.kill(network[0], signal.SIGSTOP)
            resume.start()
            window.close()
        finally:
            if resume.is_alive():
                resume.join()
            try:
                os.kill(network[0], signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.session = None
        self.assertEqual(self.stored_on_disk(), {"locale": "de", "saveCredentials": "true", "autoLogin": "true"})
        # The sign-in form turns both boxes off again at start while no login
        # is saved, so the next window shows the language alone.
        self.open_window()
        self.assertEqual(self.language(), "de")

    @staticmethod
    def _resume_while_open(window, pid):
        time.sleep(1)
        if window.alive():
            os.kill(pid, signal.SIGCONT)

    def stored_on_disk(self):
        """The page's local storage as the engine's database file holds it
        (values in UTF-16)."""
        folder = os.path.join(self.root, "data", "org.corvalen.dovez", "webview", "localstorage")
        found = {}
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if name.endswith(".localstorage"):
                with sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, name), uri=True) as db:
                    found.update((key, bytes(value).decode("utf-16-le"))
                                 for key, value in db.execute("SELECT key, value FROM ItemTable"))
        return found

    def test_a_reported_message_shows_in_the_chosen_language(self):
        if not self.exists("button.select-button"):
            self.skipTest("the start page has no file selector")
        broken = os.path.join(self.root, "home", "notes.cry")
        with open(broken, "w") as f:
            f.write("not a document")
        self.set_language("fr")
        self.assertFalse(self.exists(".report-message"))  # nothing reported at load
        self.click("button.select-button")
        self.choose_file(broken)
        self.assertEqual(self.wait_for(".report-message", 30).text, self.message("fr", "errors.failedToRead"))
        self.set_language("nl")
        self.assertEqual(self.text(".report-message"), self.message("nl", "errors.failedToRead"))
        self.check_accessibility("message line")
        self.check_layout(languages=["nl", "de", "pt"])

    def test_accessibility_and_layout_in_every_language(self):
        def each(code):
            self.check_accessibility(code)
            if code in ("en", "fr"):
                self.screenshot("start-page-" + code)

        self.check_layout(each=each)
        for code in ("en", "fr"):
            self.assertGreater(os.path.getsize(os.path.join(OUTPUT, "start-page-%s.png" % code)), 1000)


if __name__ == "__main__":
    main()
