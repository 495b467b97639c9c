"""The page-test harness itself: what the test host gives the page, the test
CA's reach, restarts, and that its checks do fail on faulty pages."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import OUTPUT, SOURCE, WINDOW_SIZE, PageTest, main  # noqa: E402

FETCH = """
    try {
      const r = await fetch(arguments[0]);
      return { status: r.status, body: await r.text() };
    } catch (e) {
      return { failed: String(e) };
    }
"""


class HarnessTest(PageTest):
    clipboard_clear_ms = 1500

    def test_the_page_gets_the_test_settings_frozen_in_the_bridge(self):
        config = self.execute("return window.__CORVALEN__.config;")
        # The window adds the ciphers its OpenSSL runs: here every one of the table.
        with open(os.path.join(SOURCE, "ui", "native-tables.json"), encoding="utf-8") as f:
            table = json.load(f)["ciphers"]
        self.assertEqual(config.pop("ciphers"), [c["id"] for c in table])
        self.assertEqual(config, {"versionsUrl": self.service.versions_url, "clipboardClearMs": 1500})
        self.assertTrue(self.execute("return Object.isFrozen(window.__CORVALEN__.config);"))
        self.assertTrue(self.execute("return navigator.webdriver === true;"))

    def test_page_fetches_trust_the_test_ca_only_for_the_given_hosts(self):
        self.service.set_script({"versions": {"veduz": {"version": "4.0.1", "url": "https://d.example/x"}}})
        got = self.run_js(FETCH, self.service.versions_url)
        self.assertEqual(got, {"status": 200, "body": '{"veduz":{"version":"4.0.1","url":"https://d.example/x"}}'})
        request = [r for r in self.service.requests() if r["body_size"] == 0 and r["path"] == "/api/versions.php"][-1]
        headers = {name.lower(): value for name, value in request["headers"]}
        self.assertEqual(headers.get("origin"), "corvalen://app")
        self.assertNotIn("cookie", headers)
        self.assertNotIn("authorization", headers)

        # The same server under another name was never verified: refused.
        other = self.service.versions_url.replace("127.0.0.1", "localhost")
        self.assertIn("failed", self.run_js(FETCH, other))
        # A document that names another origin cannot be read by the page.
        self.service.set_script({"versions_origin": "https://elsewhere.example"})
        self.assertIn("failed", self.run_js(FETCH, self.service.versions_url))

    def test_a_restart_is_a_new_window_for_the_same_user(self):
        self.execute("localStorage.setItem('harness-check', 'kept');")
        first = self.session.pid
        self.assertIsNotNone(first)
        self.restart()
        self.assertNotEqual(self.session.pid, first)
        self.assertEqual(self.execute("return localStorage.getItem('harness-check');"), "kept")

    def test_the_layout_check_finds_cut_off_spilling_and_outside_text(self):
        self.execute("""
            const add = (html) => {
              const d = document.createElement('div');
              d.innerHTML = html;
              document.body.appendChild(d.firstElementChild);
            };
            const line = 'white-space:nowrap;font-size:14px';
            add(`<div id="cut" style="width:60px;overflow:hidden;${line}">A rather long label that cannot fit</div>`);
            add(`<div id="dots" style="width:60px;overflow:hidden;text-overflow:ellipsis;${line}">Another long one</div>`);
            add(`<button id="spill" style="width:40px;${line}">Download the new version</button>`);
            add(`<p id="outside" style="position:absolute;left:760px;top:10px;${line}">Beyond the edge</p>`);
            add(`<select id="narrow" style="width:50px"><option>Nederlands en nog veel meer</option></select>`);
            add(`<span id="reader" style="position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)">
                 Only for screen readers, and long</span>`);
            add(`<div id="fits" style="width:300px;overflow:hidden;${line}">Short</div>`);
            // Cut with an ellipsis at the window's edge, its title holding it whole:
            // the hidden end of the text lies beyond the edge, unseen.
            const whole = 'A name far too long for the corner it has';
            add(`<span id="edge-dots" title="${whole}" style="position:absolute;right:0;top:40px;display:block;` +
                `width:90px;overflow:hidden;text-overflow:ellipsis;${line}">${whole}</span>`);
            add(`<div id="edge-cut" style="position:absolute;right:0;top:70px;width:90px;overflow:hidden;${line}">` +
                `${whole}</div>`);
            // A name cut in its middle, so that its end stays: whole in the name's
            // title (and in a text for screen readers alone), and only there.
            const part = (id, title) =>
              `<span ${title ? `title="${whole}-1.txt"` : ''} style="display:flex;width:120px;overflow:hidden">` +
              (title ? `<span class="visually-hidden">${whole}-1.txt</span>` : '') +
              `<span id="${id}" style="min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:pre">${whole}` +
              `</span><span style="flex-shrink:0;white-space:pre">-1.txt</span></span>`;
            add(`<div style="position:absolute;left:10px;top:100px">${part('name-head', true)}</div>`);
            add(`<div style="position:absolute;left:10px;top:130px">${part('bare-head', false)}</div>`);
            // Controls without a text: an icon button beyond the edge, one its
            // box cuts, one that fits, and a name with a title squeezed to a sliver.
            const icon = '<svg viewBox="0 0 24 24" width="18" height="18"><path d="M3 3h18v18H3z"/></svg>';
            add(`<button id="icon-outside" aria-label="Out" style="position:absolute;left:790px;top:160px;` +
                `width:32px;height:32px">${icon}</button>`);
            add(`<div style="position:absolute;left:10px;top:200px;width:20px;overflow:hidden">` +
                `<button id="icon-clipped" aria-label="Cut" style="width:32px;height:32px">${icon}</button></div>`);
            add(`<button id="icon-fits" aria-label="Fits" style="position:absolute;left:10px;top:240px;` +
                `width:32px;height:32px">${icon}</button>`);
            add(`<span id="sliver" title="${whole}" style="position:absolute;left:10px;top:280px;display:block;` +
                `width:6px;overflow:hidden;text-overflow:ellipsis;${line}">${whole}</span>`);
        """)
        problems = self.layout_problems()
        names = ("cut", "dots", "spill", "outside", "narrow", "reader", "fits", "edge-dots", "edge-cut",
                 "name-head", "bare-head", "icon-outside", "icon-clipped", "icon-fits", "sliver")

        def flagged(kinds=None):
            return {name for name in names if any("#" + name in p["element"] and (kinds is None or p["kind"] in kinds)
                                                  for p in problems)}

        self.assertEqual(flagged(), {"cut", "dots", "spill", "outside", "narrow", "edge-cut", "bare-head",
                                     "icon-outside", "icon-clipped", "sliver"}, problems)
        # What a box hides is cut, not outside the window.
        self.assertEqual(flagged({"outside the window"}), {"outside", "icon-outside"}, problems)
        self.assertEqual(flagged({"collapsed"}), {"sliver"}, problems)

    def test_the_layout_check_lays_the_page_out_at_each_text_size_in_the_same_window(self):
        if self.text_size is None:
            self.skipTest("no settings daemon of the tests' own on this display")
        pid = self.session.pid
        # Whole at 1x (800 CSS px) and 1.5x (533), beyond the edge at 2x (400).
        self.execute("""
            const p = document.createElement('p');
            p.id = 'wide';
            p.style.cssText = 'position:absolute;left:450px;top:0;white-space:nowrap;font-size:14px';
            p.textContent = 'Edge';
            document.body.appendChild(p);
        """)
        with self.assertRaises(AssertionError) as failure:
            self.check_layout(languages=["en"], name="harness-scales")
        lines = [l for l in str(failure.exception).splitlines() if "#wide" in l]
        self.assertEqual([l.split("]")[0] for l in lines], ["[en 2x"], str(failure.exception))
        self.assertTrue(os.path.getsize(os.path.join(OUTPUT, "harness-scales-2x-en.png")) > 1000)
        # Back at the window's own size, in the same window.
        self.assertEqual(self.viewport(), WINDOW_SIZE)
        self.assertEqual(self.session.pid, pid)
        self.assertTrue(self.exists("#wide"))

    def test_the_accessibility_check_fails_on_a_serious_violation(self):
        before = {v["id"] for v in self.accessibility_violations()}
        self.assertNotIn("button-name", before)
        self.execute("""
            const b = document.createElement('button');
            b.id = 'nameless';
            document.body.appendChild(b);
        """)
        with self.assertRaises(AssertionError) as failure:
            self.check_accessibility()
        self.assertIn("button-name (critical)", str(failure.exception))
        self.assertIn("#nameless", str(failure.exception))

    def test_the_checks_measure_a_colour_change_once_it_has_ended(self):
        # White text on a background turning from pale to dark: readable only
        # at the end, as a button is after its hover or enabled transition.
        self.execute("""
            const b = document.createElement('button');
            b.id = 'turning';
            b.textContent = 'Turning';
            b.style.cssText = 'position: fixed; top: 0; left: 0; color: #fff; background-color: #e8eef5;' +
                              'transition: background-color 1.5s linear';
            document.body.appendChild(b);
            b.getBoundingClientRect();
            b.style.backgroundColor = '#1f3b57';
        """)
        self.check_accessibility("a button turning dark")
        self.assertEqual(self.execute("return getComputedStyle(document.getElementById('turning')).backgroundColor;"),
                         "rgb(31, 59, 87)")

    def test_a_screenshot_of_a_still_page_comes_back(self):
        # The keyboard on a button: no caret blinks, so nothing on the page
        # draws a new frame by itself.
        self.execute("document.querySelector('button').focus();")
        self.assertEqual(self.execute("return document.activeElement.tagName;"), "BUTTON")
        for turn in (1, 2):
            with open(self.screenshot("%s-%d" % (self.short_name(), turn)), "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")), WINDOW_SIZE)
        self.assertFalse(self.exists("#test-frame-nudge"))


if __name__ == "__main__":
    main()
