"""The desktop window under Xvfb: its geometry, the embedded page, the bridge
with its framework operations, local storage across restarts, and file drops.

Runs itself under `xvfb-run -a` and a private D-Bus session."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

if not os.environ.get("CORVALEN_WINDOW_TEST_INNER"):
    env = dict(os.environ, CORVALEN_WINDOW_TEST_INNER="1")
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session", "--",
           "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:]
    os.execvpe("xvfb-run", cmd, env)

BUILD = os.environ["CORVALEN_BUILD_DIR"]
SOURCE = os.environ["CORVALEN_SOURCE_DIR"]
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "window")
TITLE = "Corvalen Dovez"
sys.path.insert(0, FIXTURES)
from x11 import choose_in_file_dialog, focus_dialog, send_wm_delete, window_ids  # noqa: E402


# The program's window as the test host starts it, with its test-only switches.
WINDOW_TEST = os.path.join(BUILD, "corvalen-window-test")


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, check=False)


class App:
    """One run of the program with its own per-user folders."""

    def __init__(self, home, script=None, close_after_script=False, args=()):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   WEBKIT_DISABLE_DMABUF_RENDERER="1")
        cmd = [WINDOW_TEST, "--console-to-stdout", *args]
        if script is not None:
            path = os.path.join(home, "script-%d.js" % time.monotonic_ns())
            with open(path, "w") as f:
                f.write(script)
            cmd += ["--script", path]
            if close_after_script:
                cmd.append("--close-after-script")
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        # The page's console goes to stderr; both streams feed the line queue.
        threading.Thread(target=self._read, args=(self.proc.stderr, self._stderr_line), daemon=True).start()

    def _stderr_line(self, line):
        self.stderr.append(line)
        self.lines.put(line)

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def wait_line(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line starting %r; stderr:\n%s" % (prefix, "\n".join(self.stderr[-30:])))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            # WebKit may put the script's location before its console lines.
            if line.startswith(prefix) or (prefix.startswith("CONSOLE ") and (": " + prefix) in line):
                return line[len(prefix):].strip()

    def script_result(self, timeout=60):
        line = self.wait_line("SCRIPT-", timeout)
        if line.startswith("ERROR"):
            raise AssertionError("page script failed: " + line)
        assert line.startswith("RESULT"), line
        return json.loads(line[len("RESULT"):])

    def window_id(self):
        ids = window_ids(TITLE)
        assert ids, "no window titled %r" % TITLE
        return ids

    def wait(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvalen-window-")
        self.apps = []

    def tearDown(self):
        for a in self.apps:
            a.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, **kw):
        app = App(self.home, **kw)
        self.apps.append(app)
        return app

    def test_one_fixed_size_window_that_shows_the_page_and_closes_with_exit_0(self):
        app = self.start(script="return document.title;")
        self.assertEqual(app.script_result(), TITLE)  # the page has loaded
        ids = app.window_id()
        self.assertEqual(len(ids), 1)
        wid = ids[0]
        info = run("xwininfo", "-id", wid).stdout
        self.assertIn("Width: 800", info)
        self.assertIn("Height: 750", info)
        hints = run("xprop", "-id", wid, "WM_NORMAL_HINTS").stdout
        self.assertIn("minimum size: 800 by 750", hints)
        self.assertIn("maximum size: 800 by 750", hints)
        self.assertIn('"Corvalen Dovez"', run("xprop", "-id", wid, "WM_NAME").stdout)
        self.assertIn("_NET_WM_ICON", run("xprop", "-id", wid).stdout)

        out = os.path.join(BUILD, "test-output", "window")
        os.makedirs(out, exist_ok=True)
        shot = os.path.join(self.home, "window.png")
        # The page drawn, not an empty or black window: its texts and
        # drawings give the window area many colours once the first frame
        # with content reaches the screen.
        colours = 0
        deadline = time.monotonic() + 30
        while colours <= 50 and time.monotonic() < deadline:
            time.sleep(0.5)
            self.assertEqual(run("import", "-window", "root", shot).returncode, 0)
            counted = run("convert", shot, "-crop", "780x730+10+10", "-format", "%k", "info:").stdout
            colours = int(counted.strip() or 0)
        shutil.copy(shot, os.path.join(out, "window.png"))
        self.assertGreater(colours, 50)

        send_wm_delete(int(wid))
        self.assertEqual(app.wait(), 0)

    def test_page_calls_reach_native_code_under_the_grant(self):
        app = self.start(script=r"""
            const b = window.__CORVALEN__;
            const refused = async (name, args) => {
              try { await b.invoke(name, args); return 'resolved'; } catch (e) { return e; }
            };
            const r = {};
            r.version = await b.invoke('plugin:app|version');
            r.title = await b.invoke('plugin:window|title');
            r.resizable = await b.invoke('plugin:window|is_resizable');
            r.setTitle = await refused('plugin:window|set_title', { value: 'x' });
            r.execute = await refused('plugin:shell|execute', { program: 'sh', args: [] });
            r.noModule = await refused('plugin:nope|x', {});
            r.unknown = await refused('nope_x', {});
            r.shellShort = await refused('plugin:shell|open', { path: 'https://a' });
            r.shellWith = await refused('plugin:shell|open', { path: 'https://ab', with: 'firefox' });
            r.openFile = await refused('plugin:opener|open_url', { url: 'file:///etc' });
            r.openWith = await refused('plugin:opener|open_url', { url: 'https://a.b', with: 'someprog' });
            r.notBuilt = await refused('plugin:menu|new', {});
            r.revealMissing = await refused('plugin:opener|reveal_item_in_dir', { paths: ['/no/such/file'] });
            r.frozen = Object.isFrozen(b);
            const res = await fetch('/assets/../index.html?x=1');
            r.fetch = { status: res.status, type: res.headers.get('content-type'),
                        acao: res.headers.get('access-control-allow-origin'),
                        csp: res.headers.get('content-security-policy') };
            const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
            const js = document.querySelector('script[type=module]').getAttribute('src');
            r.assets = [];
            for (const path of [css, css.replace('-', '%2D'), js, '/']) {
              const a = await fetch(path);
              r.assets.push([a.status, a.headers.get('content-type'), a.headers.get('content-security-policy')]);
            }
            const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
            location.href = 'https://example.invalid/';
            await sleep(500);
            location.href = 'file:///etc/hostname';
            await sleep(500);
            r.popup = window.open('https://example.invalid/') === null;
            await sleep(300);
            r.href = location.href;
            r.mounted = document.querySelector('#app h1') !== null;
            return r;
        """, close_after_script=True)
        r = app.script_result()
        self.assertEqual(r["version"], "4.0.0")
        self.assertEqual(r["title"], TITLE)
        self.assertIs(r["resizable"], False)
        self.assertEqual(r["setTitle"], "Command plugin:window|set_title not allowed by ACL")
        self.assertEqual(r["execute"], "Command plugin:shell|execute not allowed by ACL")
        self.assertEqual(r["noModule"], "Command plugin:nope|x not allowed by ACL")
        self.assertEqual(r["unknown"], "Command nope_x not found")
        self.assertEqual(r["shellShort"], "Scoped command argument at position 0 was found, but failed regex "
                                          r"validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+")
        self.assertNotEqual(r["shellWith"], "resolved")
        self.assertEqual(r["openFile"], "Not allowed to open url file:///etc")
        self.assertEqual(r["openWith"], "Not allowed to open url https://a.b with someprog")
        self.assertIn("plugin:menu|new", r["notBuilt"])
        self.assertNotEqual(r["revealMissing"], "resolved")
        self.assertTrue(r["frozen"])
        # Every response of the page's scheme carries the page's policy.
        csp = r["fetch"].pop("csp")
        self.assertEqual(r["fetch"], {"status": 200, "type": "text/html", "acao": "corvalen://app"})
        self.assertIn("script-src 'self';", csp)
        self.assertEqual([a[:2] for a in r["assets"]], [[200, "text/css"], [200, "text/css"],
                                                        [200, "text/javascript"], [200, "text/html"]])
        self.assertEqual({a[2] for a in r["assets"]}, {csp})
        self.assertEqual(r["href"], "corvalen://app/index.html")
        self.assertTrue(r["mounted"])
        self.assertEqual(app.wait(), 0)

    def test_local_storage_survives_a_restart(self):
        first = self.start(script="""
            const before = localStorage.getItem('locale');
            localStorage.setItem('locale', 'de');
            return before;
        """, close_after_script=True)
        self.assertIsNone(first.script_result())
        self.assertEqual(first.wait(), 0)
        second = self.start(script="return localStorage.getItem('locale');", close_after_script=True)
        self.assertEqual(second.script_result(), "de")
        self.assertEqual(second.wait(), 0)

    def test_a_dropped_file_reaches_the_page_as_an_event_and_the_page_stays(self):
        dropped = os.path.join(self.home, "report 1.cry")
        with open(dropped, "w") as f:
            f.write("{}")
        app = self.start(script="""
            const b = window.__CORVALEN__;
            const seen = [];
            window.__sameDocument = true;
            const drop = new Promise((resolve) => {
              const on = (name) => b.invoke('plugin:event|listen', {
                event: name, target: { kind: 'Any' },
                handler: b.transformCallback((e) => {
                  seen.push(name);
                  if (name.endsWith('enter')) console.log('HOVER-SEEN');
                  if (name.endsWith('drop')) { console.log('DROP-SEEN'); resolve(e); }
                }),
              });
              Promise.all(['corvalen://drag-enter', 'corvalen://drag-over', 'corvalen://drag-drop',
                           'corvalen://drag-leave'].map(on)).then(() => console.log('DROP-READY'));
            });
            const timeout = new Promise((_, reject) => setTimeout(() => reject('no drop event'), 40000));
            const e = await Promise.race([drop, timeout]);
            await new Promise((done) => setTimeout(done, 500));
            return { event: e.event, paths: e.payload.paths, seen,
                     href: location.href, same: window.__sameDocument === true };
        """, close_after_script=True)
        app.wait_line("CONSOLE LOG DROP-READY")
        wid = app.window_id()[0]
        geo = run("xdotool", "getwindowgeometry", wid).stdout
        pos = [int(v) for v in geo.split("Position:")[1].split()[0].split(",")]
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "drag_source.py"), dropped,
                                   "1000", "100"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(source.stdout.close)
        try:
            self.assertEqual(source.stdout.readline().strip(), "READY")
            # A loaded machine can lose a synthetic drag before it begins;
            # the gesture is then made again. The button is let go only once
            # the page has seen the drag come in, so no drop is made blind.
            target = (pos[0] + 400, pos[1] + 375)
            for attempt in range(3):
                while not app.lines.empty():
                    app.lines.get_nowait()
                run("xdotool", "mousemove", "1060", "160")
                time.sleep(0.3)
                run("xdotool", "mousedown", "1")
                # Move in steps so both sides see the drag begin and cross over.
                for i in range(1, 21):
                    tx = 1060 + (target[0] - 1060) * i // 20
                    ty = 160 + (target[1] - 160) * i // 20
                    run("xdotool", "mousemove", str(tx), str(ty))
                    time.sleep(0.05)
                hovered = False
                for wiggle in range(60):
                    try:
                        app.wait_line("CONSOLE LOG HOVER-SEEN", timeout=0.5)
                        hovered = True
                        break
                    except AssertionError:
                        # Motion keeps the drag's position coming to the window.
                        run("xdotool", "mousemove", str(target[0] + wiggle % 2), str(target[1]))
                run("xdotool", "mouseup", "1")
                if not hovered:
                    self.assertLess(attempt, 2, "the window never saw the drag come in")
                    time.sleep(1)
                    continue
                app.wait_line("CONSOLE LOG DROP-SEEN", timeout=30)
                break
            r = app.script_result()
        finally:
            source.kill()
            source.wait()
        self.assertEqual(r["event"], "corvalen://drag-drop")
        self.assertEqual(r["paths"], [dropped])
        self.assertEqual(r["seen"][0], "corvalen://drag-enter")
        # The window announces the hover with enter on the first motion and
        # over on later ones; a quick drag may bring only the first.
        self.assertTrue({"corvalen://drag-enter", "corvalen://drag-over"} & set(r["seen"]), r["seen"])
        self.assertEqual(r["seen"][-1], "corvalen://drag-drop")  # no leave when the drop lands
        self.assertEqual(r["href"], "corvalen://app/index.html")
        self.assertTrue(r["same"])
        self.assertEqual(app.wait(), 0)


    def test_reveal_asks_the_file_manager_to_show_the_file(self):
        target = os.path.join(self.home, "plain file.txt")
        with open(target, "w") as f:
            f.write("x")
        manager = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "file_manager.py")],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.kill)
        self.addCleanup(manager.stdout.close)
        self.assertEqual(manager.stdout.readline().strip(), "READY")
        app = self.start(script="""
            return await window.__CORVALEN__.invoke('plugin:opener|reveal_item_in_dir', { paths: [%s] });
        """ % json.dumps(target), close_after_script=True)
        self.assertIsNone(app.script_result())
        self.assertEqual(manager.stdout.readline().strip(), "SHOW file://" + target.replace(" ", "%20"))
        self.assertEqual(app.wait(), 0)

    def test_open_dialog_answers_the_chosen_path_or_null(self):
        chosen = os.path.join(self.home, "letter.cry")
        with open(chosen, "w") as f:
            f.write("{}")
        app = self.start(script="""
            const b = window.__CORVALEN__;
            const open = () => b.invoke('plugin:dialog|open',
                { options: { multiple: false, filters: [{ name: 'Encrypted', extensions: ['cry', 'zip'] }] } });
            const path = await open();
            return { path, cancelled: await open() };
        """, close_after_script=True)

        # Each dialog is awaited as a window of its own: the page's console
        # lines come through the web process's buffered output, too late to
        # pace the test.
        first = choose_in_file_dialog(chosen)
        focus_dialog(skip=(first,))
        run("xdotool", "key", "Escape")
        self.assertEqual(app.script_result(), {"path": chosen, "cancelled": None})
        self.assertEqual(app.wait(), 0)

    def test_keyboard_zoom_shortcuts_leave_the_page_alone(self):
        app = self.start(script="""
            console.log('ZOOM-READY ' + window.innerWidth);
            await new Promise((done) => setTimeout(done, 2500));
            return window.innerWidth;
        """, close_after_script=True)
        before = int(app.wait_line("CONSOLE LOG ZOOM-READY"))
        wid = app.window_id()[0]
        run("xdotool", "windowfocus", "--sync", wid)
        for key in ("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+KP_Add"):
            run("xdotool", "key", key)
        self.assertEqual(app.script_result(), before)
        self.assertEqual(app.wait(), 0)


    def test_answers_from_other_threads_reach_the_page(self):
        app = self.start(script="""
            const b = window.__CORVALEN__;
            const r = {};
            r.echo = await b.invoke('echo', { text: 'grüße', n: [1, 2] });
            r.threaded = await Promise.all([1, 2, 3].map((n) => b.invoke('echo_from_thread', { n })));
            try { await b.invoke('drop_on_thread', {}); r.dropped = 'resolved'; } catch (e) { r.dropped = e; }
            return r;
        """, close_after_script=True, args=["--fake-commands"])
        r = app.script_result()
        self.assertEqual(r["echo"], {"n": [1, 2], "text": "grüße"})
        self.assertEqual(r["threaded"], [{"n": 1}, {"n": 2}, {"n": 3}])
        self.assertEqual(r["dropped"], "Command ended without an answer")
        self.assertEqual(app.wait(), 0)


    def test_an_answer_that_comes_after_the_window_closed_never_touches_the_engine_off_its_thread(self):
        # The calls are answered from threads of their own only once the
        # window's loop has ended, as jobs that outlive the window are: they
        # are dropped, or handled on the main thread, never on those threads.
        app = self.start(script="""
            const b = window.__CORVALEN__;
            for (let i = 0; i < 3; i++) b.invoke('answer_after_close', {}).catch(() => {});
            await b.invoke('echo', {});
            return 'asked';
        """, close_after_script=True, args=["--fake-commands"])
        self.assertEqual(app.script_result(), "asked")
        self.assertEqual(app.wait(), 0)
        deadline = time.monotonic() + 10  # the reader may still be taking the last lines
        while time.monotonic() < deadline and sum("late answer was handed over" in l for l in app.stderr) < 3:
            time.sleep(0.1)
        lines = "\n".join(app.stderr)
        self.assertEqual(lines.count("window test: a late answer was handed over"), 3, lines)
        self.assertNotIn("off the main thread", lines)

    def install_fake_browser(self):
        """Makes a recording script the user's default handler for http(s) links."""
        record = os.path.join(self.home, "opened.txt")
        handler = os.path.join(self.home, "fake-browser")
        with open(handler, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % record)
        os.chmod(handler, 0o755)
        apps = os.path.join(self.home, "data", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % handler)
        os.makedirs(os.path.join(self.home, "config"), exist_ok=True)
        with open(os.path.join(self.home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
                    "x-scheme-handler/http=fake-browser.desktop\n")
        return record

    def wait_for_lines(self, path, count, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    lines = f.read().splitlines()
                if len(lines) >= count:
                    return lines
            time.sleep(0.1)
        self.fail("the default handler was not started %d times" % count)

    def test_urls_and_clicked_links_go_to_the_default_handler(self):
        record = self.install_fake_browser()
        app = self.start(script="""
            const b = window.__CORVALEN__;
            const r = {};
            r.shell = await b.invoke('plugin:shell|open', { path: 'https://example.com/download?v=4' });
            r.opener = await b.invoke('plugin:opener|open_url', { url: 'https://example.com/opener' });
            const a = document.createElement('a');
            a.href = 'https://example.com/clicked';
            a.textContent = 'link';
            a.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px;display:block;z-index:9';
            document.body.appendChild(a);
            window.__sameDocument = true;
            console.log('LINK-READY');
            await new Promise((done) => setTimeout(done, 3000));
            r.href = location.href;
            r.same = window.__sameDocument === true;
            return r;
        """, close_after_script=True)
        app.wait_line("CONSOLE LOG LINK-READY")
        wid = app.window_id()[0]
        run("xdotool", "mousemove", "--window", wid, "100", "100")
        run("xdotool", "click", "1")
        r = app.script_result()
        self.assertEqual(r, {"shell": None, "opener": None, "href": "corvalen://app/index.html", "same": True})
        self.assertEqual(sorted(self.wait_for_lines(record, 3)),
                         ["https://example.com/clicked", "https://example.com/download?v=4",
                          "https://example.com/opener"])
        self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
