"""The page's Content-Security-Policy in the real window: script that gets
into the page (inline, from a handler attribute, by eval, or from another
origin) does not run, the page reaches no origin but its own and the versions
document's, and the page itself works under the policy on every screen."""
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PageTest, main  # noqa: E402

EMAIL = "alice@example.com"
PASSWORD = "Secret-Pass-1"

# Listens for the policy's reports from now on; each injection below waits for
# its report, so no test needs to guess how long a blocked load takes.
WATCH = """
    if (!window.__policyReports) {
      window.__policyReports = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__policyReports.push({ directive: e.effectiveDirective || e.violatedDirective,
                                      blocked: String(e.blockedURI) });
      });
    }
    window.__ran = [];
"""

# Each injection would push its name onto window.__ran if it ran.
INJECTIONS = {
    "inline script": """
        const s = document.createElement('script');
        s.textContent = "window.__ran.push('inline script')";
        document.head.appendChild(s);
    """,
    "handler attribute": """
        const d = document.createElement('div');
        d.innerHTML = '<img alt="" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" '
          + 'onload="window.__ran.push(\\'handler attribute\\')" '
          + 'onerror="window.__ran.push(\\'handler attribute\\')">';
        document.body.appendChild(d);
    """,
    "javascript URL": """
        const a = document.createElement('a');
        a.href = "javascript:window.__ran.push('javascript URL')";
        document.body.appendChild(a);
        a.click();
    """,
    "other origin script": """
        const s = document.createElement('script');
        s.src = arguments[0] + '/evil.js';
        document.head.appendChild(s);
    """,
    "plugin object": """
        const o = document.createElement('object');
        o.data = arguments[0] + '/evil.swf';
        document.body.appendChild(o);
    """,
    "frame": """
        const f = document.createElement('iframe');
        f.src = arguments[0] + '/evil.html';
        document.body.appendChild(f);
    """,
}

# What each injection must be reported under (script-src covers the
# -elem and -attr forms the engine names).
DIRECTIVES = {
    "inline script": "script-src",
    "handler attribute": "script-src",
    "javascript URL": "script-src",
    "other origin script": "script-src",
    "plugin object": "object-src",
    "frame": "frame-src",
}


class PagePolicyTest(PageTest):
    def setUp(self):
        super().setUp()
        # Served if anything ever asks: a script that would report that it ran.
        self.service.set_script({
            "accounts": [{"email": EMAIL, "password": PASSWORD, "username": "alice"}],
            "rules": [{"path": p, "status": 200, "content_type": t, "body": b}
                      for p, t, b in (("/evil.js", "text/javascript", "window.__ran.push('other origin script')"),
                                      ("/evil.html", "text/html", "<script>parent.__ran.push('frame')</script>"),
                                      ("/evil.swf", "application/x-shockwave-flash", ""))]})
        self.service.clear_requests()
        self.execute(WATCH)

    def other_origin(self):
        """The test service: an origin the page may fetch from, not load code from."""
        parts = urllib.parse.urlsplit(self.service.versions_url)
        return "%s://%s" % (parts.scheme, parts.netloc)

    def reports(self):
        return self.execute("return window.__policyReports;")

    def test_injected_code_does_not_run(self):
        for name, script in INJECTIONS.items():
            with self.subTest(name):
                before = len(self.reports())
                self.execute(script, self.other_origin())
                self.wait_for(lambda: any(r["directive"].startswith(DIRECTIVES[name])
                                          for r in self.reports()[before:]),
                              message="no policy report for the %s" % name)
                self.settle()
                self.assertEqual(self.execute("return window.__ran;"), [])
        # None of the blocked loads went out.
        paths = [r["path"] for r in self.service.requests()]
        for path in ("/evil.js", "/evil.html", "/evil.swf"):
            self.assertNotIn(path, paths)

    def test_eval_and_function_constructor_are_refused(self):
        got = self.execute("""
            const out = [];
            try { eval("window.__ran.push('eval')"); out.push('eval ran'); } catch (e) { out.push(e.name); }
            try { new Function("window.__ran.push('Function')")(); out.push('Function ran'); }
            catch (e) { out.push(e.name); }
            return out;
        """)
        self.assertEqual(got, ["EvalError", "EvalError"])
        self.assertEqual(self.execute("return window.__ran;"), [])

    def test_connections_only_to_the_page_and_the_versions_document(self):
        fetch = """
            try { const r = await fetch(arguments[0]); return r.status; }
            catch (e) { return 'refused'; }
        """
        self.assertEqual(self.run_js(fetch, self.service.versions_url), 200)
        self.assertEqual(self.run_js(fetch, "corvalen://app/index.html"), 200)
        self.service.clear_requests()
        # The same server under another name, and plain http: another origin each.
        port = urllib.parse.urlsplit(self.service.versions_url).port
        for url in ("https://localhost:%d/api/versions.php" % port, "http://127.0.0.1:%d/x" % port):
            with self.subTest(url):
                before = len(self.reports())
                self.assertEqual(self.run_js(fetch, url), "refused")
                self.wait_for(lambda: any(r["directive"] == "connect-src" for r in self.reports()[before:]),
                              message="no policy report for %s" % url)
        self.assertEqual(self.service.requests(), [])

    def test_a_base_element_cannot_move_the_page(self):
        self.execute("""
            const b = document.createElement('base');
            b.href = arguments[0] + '/';
            document.head.appendChild(b);
        """, self.other_origin())
        self.wait_for(lambda: any(r["directive"] == "base-uri" for r in self.reports()),
                      message="no policy report for the base element")
        self.assertTrue(self.execute("return document.baseURI;").startswith("corvalen://app/"))
        self.assertEqual(self.execute("return new URL('x.js', document.baseURI).origin;"), "corvalen://app")

    def test_every_screen_works_without_a_policy_report(self):
        """The page's own code needs nothing the policy refuses: sign in,
        visit every tab, open the forms, sign out; the console names no refusal."""
        self.wait_for(".login-form", 30, "no sign-in form")
        self.type("#login-email", EMAIL)
        self.type("#login-password", PASSWORD)
        self.click(".login-form .submit-button")
        self.wait_for(lambda: len(self.find_all(".tab-button")) == 4, 30, "not signed in")
        for index in range(4):
            self.find_all(".tab-button")[index].click()
            self.settle()
            self.assertTrue(self.execute("return document.querySelector('.content').innerText.trim() !== '';"))
        self.click(".logout-btn")
        self.wait_for(lambda: len(self.find_all(".tab-button")) == 2, 30, "not signed out")
        self.assertEqual(self.reports(), [])
        refused = [line for line in self.console_lines() if "Content Security Policy" in line or "Refused" in line]
        self.assertEqual(refused, [])


if __name__ == "__main__":
    main()
