"""The page-test harness itself: what the test host gives the page, the test
CA's reach, restarts, and that its checks do fail on faulty pages."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SOURCE, PageTest, main  # noqa: E402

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
        """)
        problems = self.layout_problems()
        names = ("cut", "dots", "spill", "outside", "narrow", "reader", "fits", "edge-dots", "edge-cut",
                 "name-head", "bare-head")

        def flagged(kinds=None):
            return {name for name in names if any("#" + name in p["element"] and (kinds is None or p["kind"] in kinds)
                                                  for p in problems)}

        self.assertEqual(flagged(), {"cut", "dots", "spill", "outside", "narrow", "edge-cut", "bare-head"}, problems)
        # What a box hides is cut, not outside the window.
        self.assertEqual(flagged({"outside the window"}), {"outside"}, problems)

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

if __name__ == "__main__":
    main()
