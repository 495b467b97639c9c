"""Page tests in the real engine: WebKitWebDriver drives the program's window
(build/corvalen-window-test, started with --automation) under Xvfb, with the
local HTTPS test service for the native commands and the page's own fetches,
and a private HOME and XDG folders per test, all inside a
scripts/with-session.sh D-Bus session with gnome-keyring of each test file's own.

    from harness import PageTest, main

    class StartPage(PageTest):
        def test_title(self):
            self.assertEqual(self.text("h1"), "Corvalen Dovez")

    if __name__ == "__main__":
        main()

Each test starts with the window open on the start page (`self.session`).
Helpers: find/find_all/exists/click/type/text/wait_for, focused/wait_focused,
press(key, shift) for real key presses where the keyboard is, press_on(css, key), keyboard_on,
check_dialog_holds_keyboard(box, why),
execute/run_js, set_language/language, message(code, path), choose_file(path)
for the file dialog, restart, screenshot(name), check_accessibility() (axe-core,
and every shown input's name read from the accessibility tree), check_layout()
(at each of LAYOUT_SCALES, the desktop's text size changed in the open window;
set_text_scale(scale) does that alone),
console_lines(); Element.computed_label is an element's accessible name. Screenshots and both checks first wait for
the page to be still (wait_still: no transition or finite animation running). `self.service` is the test service
(tests/service/README.md); set its script before the page asks for something.
Screenshots and each test's log (the driver's and the window's output, with
the page's console) go to build/test-output/page/.
"""

import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.environ.get("CORVALEN_SOURCE_DIR", os.path.join(HERE, "..", "..")))
BUILD = os.path.abspath(os.environ.get("CORVALEN_BUILD_DIR", os.path.join(SOURCE, "build")))

# Everything below runs inside a D-Bus session with a keyring of this test
# file's own: page tests run side by side, and one's sign-out must not end
# another's session.
if os.environ.get("CORVALEN_PAGE_SESSION") != "1":
    script = os.path.abspath(sys.argv[0])
    env = dict(os.environ, CORVALEN_PAGE_SESSION="1")
    for _name in ("CORVALEN_IN_SESSION", "GNOME_KEYRING_CONTROL"):
        env.pop(_name, None)
    os.execve("/bin/bash", ["bash", os.path.join(SOURCE, "scripts", "with-session.sh"), "/usr/bin/python3", script,
                            *sys.argv[1:]], env)

sys.path.insert(0, os.path.join(SOURCE, "tests", "service"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "window"))
from fake_service import FakeService  # noqa: E402
from x11 import choose_in_file_dialog, send_wm_delete  # noqa: E402

WINDOW_TEST = os.path.join(BUILD, "corvalen-window-test")
OUTPUT = os.path.join(BUILD, "test-output", "page")
AXE = os.path.join(SOURCE, "ui", "node_modules", "axe-core", "axe.min.js")
LOCALES = os.path.join(SOURCE, "ui", "src", "i18n", "locales")
TITLE = "Corvalen Dovez"


def _page_languages():
    """The page's language codes in the drop-down's order, as ui/src/i18n/languages.js lists them."""
    url = "file://" + os.path.join(SOURCE, "ui", "src", "i18n", "languages.js")
    script = ("const m = await import(%s); "
              "process.stdout.write(JSON.stringify(m.LANGUAGES.map((l) => l.code)));" % json.dumps(url))
    out = subprocess.run(["node", "--input-type=module", "-e", script], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


LANGUAGES = _page_languages()
WINDOW_SIZE = (800, 750)
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

for _var in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(_var, None)
os.environ["NO_PROXY"] = os.environ["no_proxy"] = "127.0.0.1,localhost"


# The start of each script a reloaded page runs: a page loaded for another
# reason has nothing to say; `seen` waits for a value, `text` reads one.
RELOADED_PAGE_PRELUDE = r"""
const config = window.__CORVALEN__.config;
if (!config.pageRestart) return { reloaded: false };
const seen = async (read, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
    const value = read();
    if (value) return value;
  }
  return null;
};
const text = (css) => document.querySelector(css)?.textContent.trim() || '';
"""


class WebDriverError(AssertionError):
    def __init__(self, error, message):
        super().__init__("%s: %s" % (error, message))
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_named(parent_pid, prefix):
    """The process ids of `parent_pid`'s children whose name begins with `prefix`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == parent_pid and name.startswith(prefix):
            found.append(int(entry))
    return found


class Xvfb:
    """A private X server on a free display number."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            if not select.select([read], [], [], max(0.0, deadline - time.monotonic()))[0]:
                raise RuntimeError("Xvfb did not start")
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended at start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def stop(self):
        stop_process(self.proc)


def stop_process(proc):
    """Ends a helper the tests started; on a loaded machine it may take a
    while to leave, and one that does not is killed: the tests are over."""
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class DesktopTextSize:
    """The desktop's text size on the private X server, as a settings daemon
    publishes it (Xft/DPI over XSETTINGS): GTK and the page follow a change
    at once, in the window that is open, as on a desktop whose text size the
    user changes."""

    def __init__(self, display):
        self.dir = tempfile.mkdtemp(prefix="corvalen-page-xsettings-")
        self.conf = os.path.join(self.dir, "xsettingsd.conf")
        self.scale = None
        self._write(1)
        self.proc = subprocess.Popen(["xsettingsd", "-c", self.conf], env=dict(os.environ, DISPLAY=display),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _write(self, scale):
        with open(self.conf, "w") as f:
            f.write("Xft/DPI %d\n" % round(96 * 1024 * scale))
        self.scale = scale

    def set(self, scale):
        if scale != self.scale:
            self._write(scale)
            self.proc.send_signal(signal.SIGHUP)

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Driver:
    """One WebKitWebDriver process; the window it starts inherits `env`."""

    def __init__(self, env, log):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while True:
            try:
                if self.request("GET", "/status", timeout=2).get("ready") is not None:
                    return
            except (OSError, WebDriverError):
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("WebKitWebDriver did not start")
            time.sleep(0.1)

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with self.opener.open(req, timeout=timeout) as r:
                payload = json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read() or b"null")["value"]
            except (ValueError, KeyError, TypeError):
                value = {"error": "http %d" % e.code, "message": ""}
            raise WebDriverError(value.get("error"), value.get("message")) from None
        return payload.get("value") if isinstance(payload, dict) else payload

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Element:
    def __init__(self, session, eid, css):
        self.session = session
        self.id = eid
        self.css = css

    def _cmd(self, method, what, body=None):
        return self.session.cmd(method, "/element/%s/%s" % (self.id, what), body)

    def click(self):
        self._cmd("POST", "click", {})

    def type(self, text):
        self._cmd("POST", "value", {"text": text})

    def clear(self):
        self._cmd("POST", "clear", {})

    @property
    def text(self):
        return self._cmd("GET", "text")

    def prop(self, name):
        return self._cmd("GET", "property/" + name)

    def attribute(self, name):
        return self._cmd("GET", "attribute/" + name)

    @property
    def displayed(self):
        return self._cmd("GET", "displayed")

    @property
    def enabled(self):
        return self._cmd("GET", "enabled")

    @property
    def computed_label(self):
        """The element's accessible name, as the engine's accessibility tree has it."""
        return self._cmd("GET", "computedlabel")


class Session:
    """A WebDriver session on the window: one run of the test host."""

    def __init__(self, driver, args):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": WINDOW_TEST,
                                                                              "args": args}}}}
        self.id = driver.request("POST", "/session", caps)["sessionId"]
        self.cmd("POST", "/timeouts", {"script": 60000, "pageLoad": 60000, "implicit": 0})
        self.pid = self._window_pid()

    def cmd(self, method, path, body=None):
        return self.driver.request(method, "/session/%s%s" % (self.id, path), body)

    def _window_pid(self):
        # The window's process is the driver's child.
        found = children_named(self.driver.proc.pid, "corvalen-windo")
        return found[0] if found else None

    def alive(self):
        if self.pid is None:
            return False
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def close(self, timeout=20):
        """Closes the window as the user would, so the page's storage reaches
        the disk, then ends the session."""
        try:
            self.cmd("DELETE", "/window")
        except (WebDriverError, OSError):
            pass
        deadline = time.monotonic() + timeout
        asked_wm = False
        while self.alive() and time.monotonic() < deadline:
            if not asked_wm and time.monotonic() > deadline - timeout / 2:
                asked_wm = True
                for wid in subprocess.run(["xdotool", "search", "--pid", str(self.pid), "--name", "^%s$" % TITLE],
                                          capture_output=True, text=True).stdout.split():
                    send_wm_delete(int(wid))
            time.sleep(0.1)
        if self.alive():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # it ended between the look and the kill
        try:
            self.driver.request("DELETE", "/session/" + self.id, timeout=20)
        except (WebDriverError, OSError):
            pass


# Finds what cannot be read whole on the page: text outside the window, text
# that spills out of its box, and boxes that clip their content. Returns a
# list of problems.
LAYOUT_JS = r"""
const problems = [];
const docW = document.documentElement.clientWidth;
const name = (el) => {
  let s = el.tagName.toLowerCase();
  if (el.id) s += '#' + el.id;
  for (const c of el.classList) s += '.' + c;
  return s;
};
const where = (el) => {
  const parts = [];
  for (let e = el; e && e !== document.documentElement && parts.length < 4; e = e.parentElement) parts.unshift(name(e));
  return parts.join(' > ');
};
const shown = (el) => {
  if (!el.getClientRects().length) return false;
  if (getComputedStyle(el).visibility !== 'visible') return false;
  for (let e = el; e; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (parseFloat(cs.opacity) === 0) return false;
    // Visually hidden text for screen readers is meant to be clipped.
    if (cs.clip && cs.clip !== 'auto') return false;
    if (cs.clipPath && cs.clipPath !== 'none') return false;
    const r = e.getBoundingClientRect();
    if ((r.width <= 1 || r.height <= 1) && cs.overflow !== 'visible') return false;
  }
  return true;
};
// A text cut with an ellipsis on purpose, whole in its own title or in the
// title of the name it is a part of (a name cut in its middle).
// The text a box draws: without what is there for screen readers alone.
const drawnText = (el) => {
  const copy = el.cloneNode(true);
  copy.querySelectorAll('.visually-hidden').forEach((e) => e.remove());
  return copy.textContent;
};
const cutWithTitle = (el) => {
  if (getComputedStyle(el).textOverflow !== 'ellipsis') return false;
  const named = el.closest('[title]');
  return !!named && named.title.trim() === drawnText(named).trim() &&
    drawnText(named).includes(el.textContent.trim());
};
// The part of a text's lines that its clipping boxes let through: what a box
// hides (behind an ellipsis, say) is not outside the window; the cut itself
// is judged with the boxes below.
const visiblePart = (el, rects) => {
  let out = rects.map((r) => ({ left: r.left, right: r.right, top: r.top }));
  for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
    if (!['hidden', 'clip'].includes(getComputedStyle(e).overflowX)) continue;
    const left = e.getBoundingClientRect().left + e.clientLeft, right = left + e.clientWidth;
    out = out.map((r) => ({ ...r, left: Math.max(r.left, left), right: Math.min(r.right, right) }))
             .filter((r) => r.right > r.left);
  }
  return out;
};
const report = (kind, el, text, detail) => problems.push({ kind, element: where(el), text: (text || '').trim().slice(0, 80), detail });
const round = (v) => Math.round(v * 10) / 10;

const boxes = new Set();
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  const node = walker.currentNode;
  if (!node.textContent.trim()) continue;
  const el = node.parentElement;
  if (!el || ['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'OPTION', 'OPTGROUP', 'SELECT'].includes(el.tagName)) continue;
  if (!shown(el)) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
  if (!rects.length) continue;
  for (let e = el; e && e !== document.documentElement; e = e.parentElement) boxes.add(e);
  const outside = visiblePart(el, rects).find((r) => r.left < -1 || r.right > docW + 1 || r.top + window.scrollY < -1);
  if (outside) {
    report('outside the window', el, node.textContent,
           `text at x ${round(outside.left)}..${round(outside.right)}, y ${round(outside.top)}; window width ${docW}`);
    continue;
  }
  let box = el;
  while (box.parentElement && ['inline', 'contents'].includes(getComputedStyle(box).display)) box = box.parentElement;
  const b = box.getBoundingClientRect();
  const cs = getComputedStyle(box);
  const left = b.left + parseFloat(cs.borderLeftWidth), right = b.right - parseFloat(cs.borderRightWidth);
  const top = b.top + parseFloat(cs.borderTopWidth), bottom = b.bottom - parseFloat(cs.borderBottomWidth);
  const spill = rects.find((r) => r.left < left - 1 || r.right > right + 1 ||
                                  r.top + r.height / 2 < top || r.top + r.height / 2 > bottom);
  if (spill && !cutWithTitle(box)) {
    report('spills out of its box', box, node.textContent,
           `text ${round(spill.left)}..${round(spill.right)} x ${round(spill.top)}..${round(spill.bottom)}, ` +
           `box ${round(left)}..${round(right)} x ${round(top)}..${round(bottom)}`);
  }
}
for (const el of boxes) {
  const cs = getComputedStyle(el);
  const clipX = ['hidden', 'clip'].includes(cs.overflowX) || cs.textOverflow === 'ellipsis';
  const clipY = ['hidden', 'clip'].includes(cs.overflowY);
  if (clipX && el.scrollWidth > el.clientWidth + 1) {
    // A name cut to a sliver shows nothing of itself, title or not.
    if (el.clientWidth < 2 * parseFloat(cs.fontSize)) {
      report('collapsed', el, el.innerText, `content width ${el.scrollWidth} in ${el.clientWidth}`);
      continue;
    }
    if (cutWithTitle(el)) continue;
    report('cut off', el, el.innerText, `content width ${el.scrollWidth} in ${el.clientWidth}`);
  } else if (clipY && el.scrollHeight > el.clientHeight + 1) {
    report('cut off', el, el.innerText, `content height ${el.scrollHeight} in ${el.clientHeight}`);
  }
}
// Texts that must stay on one line: a button's label, the profile's labels
// and values (a value may go under its label, but stays whole on its line)
// and the label and name of a written file.
const textRects = (el) => {
  const out = [];
  const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  while (w.nextNode()) {
    const n = w.currentNode;
    if (!n.textContent.trim() || !n.parentElement || !shown(n.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) if (r.width > 0 && r.height > 0) out.push(r);
  }
  return out;
};
const ONE_LINE = 'button, .profile-label, .profile-value, .output-label, .output-name';
for (const el of document.querySelectorAll(ONE_LINE)) {
  if (!shown(el)) continue;
  const rects = textRects(el);
  if (rects.length < 2) continue;
  const top = Math.max(...rects.map((r) => r.top)), bottom = Math.min(...rects.map((r) => r.bottom));
  if (top > bottom - 1) {
    report('wraps onto more lines', el, el.innerText.replace(/\s+/g, ' '),
           `text from y ${round(Math.min(...rects.map((r) => r.top)))} to ${round(Math.max(...rects.map((r) => r.bottom)))}`);
  }
}
// Every control, with or without a text of its own (an icon button): whole
// inside the window and inside the boxes that clip it, and not squeezed to
// nothing.
const CONTROLS = 'button, a[href], input, select, textarea, [role=button], [role=tab], [tabindex]:not([tabindex="-1"])';
for (const el of document.querySelectorAll(CONTROLS)) {
  if (!shown(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.left < -1 || r.right > docW + 1) {
    report('outside the window', el, el.innerText || el.getAttribute('aria-label') || el.title,
           `control at x ${round(r.left)}..${round(r.right)}; window width ${docW}`);
  } else if (r.width < 8 || r.height < 8) {
    report('collapsed', el, el.innerText || el.getAttribute('aria-label') || el.title,
           `control ${round(r.width)} x ${round(r.height)}`);
  } else {
    const [part] = visiblePart(el.parentElement, [r]);
    if (!part || part.left > r.left + 1 || part.right < r.right - 1) {
      const seen = part ? `${round(part.left)}..${round(part.right)}` : 'nowhere';
      report('cut off', el, el.innerText || el.getAttribute('aria-label') || el.title,
             `control at x ${round(r.left)}..${round(r.right)}, shown ${seen}`);
    }
  }
}
// A dialog holds its controls: each lies inside the dialog's box, or inside a
// part of the dialog that scrolls, and that part and the box lie inside the
// window (a dialog stands still while the page scrolls).
const docH = document.documentElement.clientHeight;
const beyond = (r, b) => r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1;
const span = (r) => `${round(r.left)}..${round(r.right)} x ${round(r.top)}..${round(r.bottom)}`;
for (const dialog of document.querySelectorAll('[role=dialog], [role=alertdialog]')) {
  if (!shown(dialog)) continue;
  const d = dialog.getBoundingClientRect();
  if (beyond(d, { left: 0, right: docW, top: 0, bottom: docH })) {
    report('outside the window', dialog, '', `dialog at ${span(d)}; window ${docW} x ${docH}`);
  }
  for (const el of dialog.querySelectorAll(CONTROLS)) {
    if (!shown(el)) continue;
    let scroller = null;
    for (let e = el.parentElement; e && e !== dialog && !scroller; e = e.parentElement) {
      if (['auto', 'scroll'].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1) scroller = e;
    }
    const r = (scroller ?? el).getBoundingClientRect();
    if (beyond(r, d)) {
      report(scroller ? 'cut by its dialog' : 'outside its dialog', el,
             el.innerText || el.getAttribute('aria-label') || el.title,
             `${scroller ? 'its scrolling part' : 'control'} at ${span(r)}, dialog ${span(d)}`);
    }
  }
}
// Texts drawn by form controls: a select's chosen option, an empty field's placeholder.
const canvas = document.createElement('canvas').getContext('2d');
for (const el of document.querySelectorAll('select, input, textarea')) {
  if (!shown(el)) continue;
  let text = '';
  if (el.tagName === 'SELECT') text = el.selectedOptions.length ? el.selectedOptions[0].text : '';
  else if (!el.value && el.placeholder) text = el.placeholder;
  if (!text.trim()) continue;
  const cs = getComputedStyle(el);
  canvas.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  const need = canvas.measureText(text).width;
  const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  if (need > room + 1) report('cut off', el, text, `text width ${round(need)} in ${round(room)}`);
  const r = el.getBoundingClientRect();
  if (r.left < -1 || r.right > docW + 1) report('outside the window', el, text, `x ${round(r.left)}..${round(r.right)}`);
}
return problems;
"""


class PageTest(unittest.TestCase):
    """A test with the window open on the page: fresh user folders, a new
    driver and window per test, one X server and test service per module."""

    clipboard_clear_ms = 30000
    # The desktop's text size the window opens with: larger text lays the
    # page out in fewer CSS pixels.
    text_scale = 1
    # The window's size in device pixels: the program's own unless a test
    # asks for a smaller one (the test host's --window-size).
    window_size = WINDOW_SIZE
    # The text sizes check_layout() lays each screen out at, in the window
    # that is open (the first is the one the rest of a test runs at).
    LAYOUT_SCALES = (1, 1.5, 2)
    xvfb = None
    text_size = None
    service = None
    service_dir = None

    @classmethod
    def setUpClass(cls):
        os.makedirs(OUTPUT, exist_ok=True)
        if not os.path.exists(WINDOW_TEST):
            raise unittest.SkipTest("no %s" % WINDOW_TEST)
        if not os.environ.get("DISPLAY"):
            PageTest.xvfb = Xvfb()
            os.environ["DISPLAY"] = PageTest.xvfb.display
            PageTest.text_size = DesktopTextSize(PageTest.xvfb.display)
        if PageTest.service is None:
            PageTest.service_dir = tempfile.mkdtemp(prefix="corvalen-page-service-")
            PageTest.service = FakeService(PageTest.service_dir)

    def setUp(self):
        self._layout_runs = 0
        self.root = tempfile.mkdtemp(prefix="corvalen-page-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.service.set_script({})
        self.service.clear_requests()
        self.clear_keyring()
        self.log_path = os.path.join(OUTPUT, self.short_name() + ".log")
        self.log = open(self.log_path, "w")
        self.addCleanup(self.log.close)
        self.driver = Driver(self.user_env(), self.log)
        self.addCleanup(self.driver.stop)
        self.session = None
        self.addCleanup(self._end)
        self.open_window()

    # The window's keyring entries: the session token and the saved login.
    KEYRING_ENTRIES = (("org.corvalen.dovez", "jwt_token"), ("corvalen-veduz", "user-email"),
                       ("corvalen-veduz", "user-password"))

    def clear_keyring(self):
        """The keyring outlives the window: each test starts signed out with no
        saved login, cleared before its window looks at start-up (else that
        signs in with what an earlier test saved)."""
        for service, account in self.KEYRING_ENTRIES:
            # Exits 1 where there was nothing to clear.
            subprocess.run(["secret-tool", "clear", "service", service, "account", account], timeout=30,
                           capture_output=True)
            looked = subprocess.run(["secret-tool", "lookup", "service", service, "account", account], timeout=30,
                                    capture_output=True)
            self.assertEqual(looked.stdout, b"", "%s/%s is still in the keyring" % (service, account))

    def _end(self):
        if self.session is not None:
            try:
                self.screenshot(self.short_name())
            except Exception as e:  # the window may be gone already
                print("no final screenshot: %s" % e, file=sys.stderr)
            self.session.close()
            self.session = None

    def short_name(self):
        parts = self.id().split(".")
        return "%s.%s" % (parts[-2], parts[-1])

    def user_env(self):
        """The environment of the driver and so of the window: own HOME and
        XDG folders under this test's root."""
        # WebKit draws here without DMA-BUF (no GPU), and screenshots need its
        # default renderer: they wait for a frame the fallback never signals.
        env = dict(os.environ)
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        # GTK's own input method, through which the file dialog helper types
        # the characters the keyboard map lacks.
        env["GTK_IM_MODULE"] = "gtk-im-context-simple"
        env.pop("GDK_DPI_SCALE", None)
        if self.text_size is not None:
            self.text_size.set(self.text_scale)
        elif self.text_scale != 1:
            env["GDK_DPI_SCALE"] = str(self.text_scale)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("TMPDIR", "tmp")):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
            env[name] = os.path.join(self.root, sub)
        return env

    def window_args(self):
        return ["--automation", "--api-base", self.service.base, "--ca-file", self.service.ca_file,
                "--versions-url", self.service.versions_url, "--clipboard-clear-ms", str(self.clipboard_clear_ms),
                "--console-to-stdout"] + \
            ([] if self.window_size == WINDOW_SIZE else ["--window-size", "%dx%d" % self.window_size])

    def open_window(self):
        if self.text_size is not None:
            self.text_size.set(self.text_scale)
        self.session = Session(self.driver, self.window_args())
        self.wait_until_ready()
        # The daemon may publish a changed size a moment after the window read the old one.
        wanted = tuple(int(side / self.text_scale) for side in self.window_size)
        self.wait_for(lambda: self.viewport() == wanted, 30,
                      "the page did not lay out at text size %s (viewport %s)" % (self.text_scale, self.viewport()))

    def restart(self):
        """Closes the window and opens it again for the same user."""
        self.session.close()
        self.session = None
        self.open_window()

    def wait_until_ready(self, timeout=60):
        self.wait_for(lambda: self.execute("return document.readyState === 'complete' && !!document.body && "
                                           "document.body.innerText.trim() !== ''"), timeout,
                      "the page did not show")

    # -- finding and acting ------------------------------------------------

    def find(self, css):
        value = self.session.cmd("POST", "/element", {"using": "css selector", "value": css})
        return Element(self.session, value[ELEMENT], css)

    def find_all(self, css):
        values = self.session.cmd("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self.session, v[ELEMENT], css) for v in values]

    def exists(self, css):
        return bool(self.find_all(css))

    def click(self, css):
        self.find(css).click()

    def type(self, css, text, clear=True):
        el = self.find(css)
        if clear:
            el.clear()
        el.type(text)

    def text(self, css):
        return self.find(css).text

    def focused(self, css):
        """True when the keyboard is on the first element matching `css`."""
        return self.execute("return document.activeElement === document.querySelector(arguments[0]);", css)

    def wait_focused(self, css, why, timeout=20):
        """Waits until the keyboard is on `css`; fails saying where it is instead."""
        deadline = time.monotonic() + timeout
        while not self.focused(css):
            if time.monotonic() > deadline:
                self.fail("%s: the keyboard is on %s, not %s" % (why, self.keyboard_on(), css))
            time.sleep(0.1)

    # Marks the message on `arguments[0]` (CSS) that holds the keyboard and
    # was not waited for before; false while there is none.
    TOOK_KEYBOARD_JS = """
        const m = document.activeElement;
        if (!m || !m.matches(arguments[0]) || m.dataset.heard) return false;
        m.dataset.heard = '1';
        return true;
    """

    def heard(self, back, why, message=".spoken-message", timeout=20):
        """An outcome's message takes the keyboard a moment after it shows so
        that it is spoken (seconds later on a busy machine), and a key pressed
        or a focus looked at before then races it. Waits until the newest
        `message` (CSS) has taken it, then presses Tab, which hands it back to
        `back` (CSS), the control that had it."""
        deadline = time.monotonic() + timeout
        while not self.execute(self.TOOK_KEYBOARD_JS, message):
            if time.monotonic() > deadline:
                self.fail("%s: no %s took the keyboard, which is on %s" % (why, message, self.keyboard_on()))
            time.sleep(0.05)
        self.press("Tab")
        self.wait_focused(back, "%s: Tab from the message" % why)

    # WebDriver's names of the keys the tests press.
    KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Escape": "\ue00c", "Shift": "\ue008", "End": "\ue010",
            "Home": "\ue011", "ArrowLeft": "\ue012", "ArrowUp": "\ue013", "ArrowRight": "\ue014",
            "ArrowDown": "\ue015"}

    def press(self, key, shift=False):
        """Presses a key where the keyboard is, as the user does (real key
        events: Tab moves the focus as the engine does), with Shift held
        when `shift`."""
        value = self.KEYS.get(key, key)
        strokes = [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        if shift:
            shift_key = self.KEYS["Shift"]
            strokes = [{"type": "keyDown", "value": shift_key}, *strokes, {"type": "keyUp", "value": shift_key}]
        self.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})
        self.session.cmd("DELETE", "/actions")

    def press_on(self, css, key="Enter"):
        """Puts the keyboard on `css` and presses `key` there."""
        self.execute("document.querySelector(arguments[0]).focus();", css)
        self.wait_focused(css, "before pressing %s" % key)
        self.press(key)

    def check_dialog_holds_keyboard(self, box, why):
        """Walks the open dialog `box` (CSS) with Shift+Tab and then Tab, once
        round and a step further: the keyboard never leaves it, and it goes
        round more than one control."""
        count = self.execute("""
            return [...document.querySelector(arguments[0]).querySelectorAll('button, input, select, [tabindex]')]
              .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length).length;
        """, box)
        self.assertGreater(count, 1, "%s: the dialog's controls" % why)
        for shift in (True, False):
            seen = set()
            for step in range(count + 1):
                self.press("Tab", shift)
                where = self.execute("""
                    const e = document.activeElement;
                    if (!e || !e.closest(arguments[0])) return null;
                    return [...document.querySelectorAll('*')].indexOf(e);
                """, box)
                self.assertIsNotNone(where, "%s: %s %d left the dialog for %s" % (
                    why, "Shift+Tab" if shift else "Tab", step + 1, self.keyboard_on()))
                seen.add(where)
            self.assertEqual(len(seen), count, "%s: %s did not go round the dialog" % (
                why, "Shift+Tab" if shift else "Tab"))

    def keyboard_on(self):
        """Where the keyboard is: the focused element's tag and classes
        ("BODY" when nothing has it)."""
        return self.execute("const e = document.activeElement;"
                            "return e ? [e.tagName, ...e.classList].join('.') : null;")

    def wait_for(self, what, timeout=20, message=None):
        """Waits for a CSS selector to match a displayed element, or for a
        callable to return a true value; returns the element or the value."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                if callable(what):
                    last = what()
                    if last:
                        return last
                else:
                    for el in self.find_all(what):
                        if el.displayed:
                            return el
            except WebDriverError as e:
                last = e
            if time.monotonic() > deadline:
                self.fail(message or "waited %ss for %s (last: %r)" % (timeout, what, last))
            time.sleep(0.1)

    def execute(self, script, *args):
        """Runs a script (a function body) in the page and gives its result."""
        return self.session.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_js(self, body, *args):
        """Runs the body of an async function in the page (arguments[i] are
        the args) and gives what it returns; a throw fails the test."""
        wrapped = ("const done = arguments[arguments.length - 1];\n"
                   "(async () => {\n" + body + "\n})().then((v) => done({ ok: true, value: v === undefined ? null : v }),"
                   " (e) => done({ ok: false, error: String((e && e.stack) || e) }));")
        r = self.session.cmd("POST", "/execute/async", {"script": wrapped, "args": list(args)})
        if not r["ok"]:
            self.fail("page script failed: " + r["error"])
        return r["value"]

    def settle(self):
        """Waits until the page has drawn its latest changes."""
        self.run_js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")

    # Transitions and animations with an end that are still under way (a
    # spinner's endless turn is not waited for).
    MOVING_JS = """
        return document.getAnimations().filter((a) => {
          if (a.playState !== 'running' && !a.pending) return false;
          const end = a.effect ? a.effect.getComputedTiming().endTime : Infinity;
          return Number.isFinite(end);
        }).map((a) => (a.transitionProperty || a.animationName || 'animation') + ' on ' +
                       (a.effect && a.effect.target ? a.effect.target.className : '?'));
    """

    def wait_still(self, timeout=30):
        """Waits until no colour change, slide or fade is under way, so that
        what is measured is what the user ends up seeing."""
        self.settle()
        deadline = time.monotonic() + timeout
        while True:
            moving = self.execute(self.MOVING_JS)
            if not moving:
                return
            if time.monotonic() > deadline:
                self.fail("the page kept moving for %ss: %s" % (timeout, ", ".join(moving)))
            time.sleep(0.05)

    def console_lines(self):
        """The page's console so far, as lines "CONSOLE LOG text" etc."""
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.startswith("CONSOLE ") or ": CONSOLE " in line]

    def choose_file(self, path):
        """Answers the file dialog the page has opened with `path`."""
        choose_in_file_dialog(path)

    # -- language ------------------------------------------------------------

    _tables = {}

    def message(self, code, path, **params):
        """The catalogue's text at `path` in language `code` (English when
        that table lacks it), placeholders filled from `params`."""
        if code not in self._tables:
            url = "file://" + os.path.join(LOCALES, code + ".js")
            out = subprocess.run(["node", "--input-type=module", "-e",
                                  "const m = await import(%s); process.stdout.write(JSON.stringify(m.default));"
                                  % json.dumps(url)], capture_output=True, text=True, check=True)
            self._tables[code] = json.loads(out.stdout)

        def lookup(table):
            node = table
            for part in path.split("."):
                if not isinstance(node, dict) or part not in node:
                    return None
                node = node[part]
            return node

        text = lookup(self._tables[code])
        if text is None and code != "en":
            return self.message("en", path, **params)
        if text is None:
            raise KeyError(path)
        for name, value in params.items():
            text = text.replace("{%s}" % name, str(value))
        # As element text gives it: WebDriver turns no-break spaces into plain ones.
        return text.replace("{'@'}", "@").replace("\xa0", " ")

    def has_language_selector(self):
        return self.exists("select.language-select")

    def language(self):
        """The page's language: the drop-down's choice, else the stored one."""
        if self.has_language_selector():
            return self.find("select.language-select").prop("value")
        return self.execute("return localStorage.getItem('locale') || 'en';")

    def set_language(self, code):
        """Chooses the language as the user does in the drop-down; a page
        without one gets it stored and reloads."""
        if self.has_language_selector():
            if self.viewport() == self.window_size:
                self.find("select.language-select option[value='%s']" % code).click()
            else:
                # WebDriver's clicks miss their mark on a page drawn larger:
                # the choice is made as the drop-down makes it.
                self.execute("const s = document.querySelector('select.language-select'); s.value = arguments[0];"
                             "s.dispatchEvent(new Event('change', { bubbles: true }));", code)
            self.wait_for(lambda: self.language() == code, message="the language did not switch to " + code)
        else:
            self.execute("localStorage.setItem('locale', arguments[0]);", code)
            self.session.cmd("POST", "/refresh", {})
            self.wait_until_ready()
        self.settle()

    # -- evidence and checks -----------------------------------------------

    # The engine's screenshot waits for the page's next frame, and a page
    # drawn on the CPU draws none while nothing on it changes (no caret, no
    # hover, no animation): the wait would last until the request times out.
    # A transparent dot that changes colour while the screenshot is taken
    # gives the engine that frame and leaves every pixel as it was.
    FRAME_NUDGE_START_JS = """
        const dot = document.createElement('div');
        dot.id = 'test-frame-nudge';
        dot.setAttribute('aria-hidden', 'true');
        dot.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none; ' +
                            'background: rgba(0, 0, 0, 0);';
        document.documentElement.appendChild(dot);
        let flip = false;
        window.__testFrameNudge = setInterval(() => {
          flip = !flip;
          dot.style.backgroundColor = flip ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)';
        }, 50);
    """
    FRAME_NUDGE_STOP_JS = """
        clearInterval(window.__testFrameNudge);
        document.getElementById('test-frame-nudge')?.remove();
    """

    def screenshot(self, name):
        """Saves a PNG of the window's page as build/test-output/page/NAME.png."""
        self.wait_still()
        self.execute(self.FRAME_NUDGE_START_JS)
        try:
            png = base64.b64decode(self.session.cmd("GET", "/screenshot"))
        finally:
            self.execute(self.FRAME_NUDGE_STOP_JS)
        path = os.path.join(OUTPUT, name + ".png")
        with open(path, "wb") as f:
            f.write(png)
        return path

    def accessibility_violations(self):
        """axe-core's serious and critical violations on the page once it is still."""
        self.wait_still()
        if not self.execute("return typeof window.axe === 'object';"):
            with open(AXE, encoding="utf-8") as f:
                self.execute(f.read() + "\nreturn typeof window.axe;")
        return self.run_js("""
            const r = await axe.run(document, { resultTypes: ['violations'] });
            return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => ({
              id: v.id, impact: v.impact, help: v.help,
              nodes: v.nodes.slice(0, 5).map((n) => n.target.join(' ') + ': ' + (n.failureSummary || '')),
            }));
        """)

    # The controls a user fills in or chooses from, wherever they are shown.
    INPUTS = "input:not([type=hidden]), select, textarea, [role=textbox], [role=combobox]"

    def unnamed_inputs(self):
        """The shown inputs whose accessible name, read from the engine's
        accessibility tree, is empty (as "tag#id.class")."""
        unnamed = []
        for el in self.find_all(self.INPUTS):
            if not el.displayed:
                continue
            if not (el.computed_label or "").strip():
                unnamed.append(self.execute(
                    "const e = arguments[0]; return [e.tagName + (e.id ? '#' + e.id : ''), ...e.classList].join('.');",
                    {ELEMENT: el.id}))
        return unnamed

    def check_card_names(self, where):
        """Each certificate card to choose under `where` (CSS) is named, in the
        accessibility tree, by its drawn lines as separate parts."""
        cards = self.find_all(where + " .certificate-card.selectable")
        self.assertTrue(cards, "no certificate card to choose under " + where)
        for card in cards:
            lines = self.execute("""
                const c = arguments[0];
                const rows = [...c.querySelectorAll('.cert-detail-row')]
                  .map((r) => r.querySelector('.cert-label').textContent.trim() + ' ' +
                              r.querySelector('.cert-value').textContent.trim());
                return [c.querySelector('.cert-name'), c.querySelector('.cert-storage')]
                  .filter(Boolean).map((e) => e.textContent.trim()).concat(rows);
            """, {ELEMENT: card.id})
            self.assertEqual(len(lines), 3 + (len(lines) > 3), lines)
            self.assertEqual(card.computed_label, ", ".join(lines))

    def check_accessibility(self, context=""):
        """Runs axe-core on the page and reads every shown input's name from
        the accessibility tree; fails on any serious or critical violation and
        on an input without a name."""
        unnamed = self.unnamed_inputs()
        self.assertEqual(unnamed, [], "inputs without an accessible name%s" % (" (%s)" % context if context else ""))
        violations = self.accessibility_violations()
        if violations:
            self.fail("accessibility%s:\n%s" % (" (%s)" % context if context else "", "\n".join(
                "- %s (%s): %s\n    %s" % (v["id"], v["impact"], v["help"], "\n    ".join(v["nodes"]))
                for v in violations)))

    def layout_problems(self):
        self.wait_still()
        return self.execute(LAYOUT_JS)

    # The written file's name on a result screen: its drawn text, the end kept
    # whole, and which of its texts its box clips (a text is clipped when part
    # of it lies outside the name's box or the window).
    WRITTEN_NAME_JS = r"""
        const el = document.querySelector('.output-name');
        if (!el) return null;
        const box = el.getBoundingClientRect();
        const docW = document.documentElement.clientWidth;
        const clipped = (part) => {
          // A part drawn by the style sheet (its text in data-text) has no text nodes: it is cut
          // when its text overflows its box, or its box the name's.
          if (!part.childNodes.length && part.scrollWidth > part.clientWidth + 0.5) return true;
          const range = document.createRange();
          range.selectNodeContents(part);
          const rects = part.childNodes.length ? range.getClientRects() : part.getClientRects();
          return [...rects].some((r) => r.width > 0 &&
            (r.left < Math.max(box.left, 0) - 0.5 || r.right > Math.min(box.right, docW) + 0.5 ||
             r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5));
        };
        const head = el.querySelector('.name-head'), end = el.querySelector('.name-end');
        const text = (part) => part.dataset.text ?? part.textContent;
        return { name: text(head) + text(end), end: text(end), headClipped: clipped(head), endClipped: clipped(end),
                 ellipsis: getComputedStyle(head).textOverflow === 'ellipsis',
                 focused: document.activeElement === el, label: el.getAttribute('aria-labelledby') &&
                   document.getElementById(el.getAttribute('aria-labelledby').split(' ')[0]).textContent.trim() };
    """

    def written_name(self):
        self.wait_still()
        return self.execute(self.WRITTEN_NAME_JS)

    # The page's scrolling boxes (the document and the screen's area) and
    # where each stands; with an argument, each is put back there (a number)
    # or at its end (null).
    SCROLL_JS = """
        const boxes = [document.scrollingElement, document.querySelector('.content')].filter(Boolean);
        const before = boxes.map((b) => b.scrollTop);
        if (arguments.length) boxes.forEach((b, i) => { b.scrollTop = arguments[0][i] ?? b.scrollHeight; });
        return { before, more: boxes.some((b) => b.scrollHeight > b.clientHeight + 1) };
    """

    def screenshot_top_and_end(self, top, end):
        """Saves the screen as the user first sees it and, when it scrolls,
        as it ends; the scroll positions are put back."""
        self.screenshot(top)
        now = self.execute(self.SCROLL_JS)
        if now["more"]:
            self.execute(self.SCROLL_JS, [None] * len(now["before"]))
            self.screenshot(end)
            self.execute(self.SCROLL_JS, now["before"])

    def viewport(self):
        return tuple(self.execute("return [window.innerWidth, window.innerHeight];"))

    def set_text_scale(self, scale):
        """Changes the desktop's text size in the open window and waits for
        the page to lay out at it."""
        self.text_size.set(scale)
        wanted = tuple(int(side / scale) for side in self.window_size)
        self.wait_for(lambda: self.viewport() == wanted, 30,
                      "the page did not lay out at text size %s (viewport %s)" % (scale, self.viewport()))
        self.settle()

    def check_layout(self, languages=LANGUAGES, each=None, name=None):
        """In each language and at each of LAYOUT_SCALES (the desktop's text
        size, changed in the open window), fails when a visible text or a
        control is cut off, collapsed, spills out of its box or lies outside
        the window. `each(code)` runs too, once per language at the window's
        own text size (e.g. a screenshot or the accessibility check). At
        twice the text size each language's screen is saved as
        NAME-2x-CODE.png, and scrolled to its end as NAME-2x-end-CODE.png
        (NAME: the test's, numbered). The language and text size in force
        before are restored."""
        self.assertEqual(self.viewport(), tuple(int(side / self.text_scale) for side in self.window_size),
                         "the page's viewport")
        self._layout_runs += 1
        name = name or "%s-%d" % (self.short_name(), self._layout_runs)
        scales = [self.text_scale]
        if self.text_size is not None:
            scales += [s for s in self.LAYOUT_SCALES if s != self.text_scale]
        before = self.language()
        failures = []
        try:
            for scale in scales:
                if scale != self.text_scale:
                    self.set_text_scale(scale)
                for code in languages:
                    self.set_language(code)
                    for p in self.layout_problems():
                        failures.append("[%s %sx] %s: %s %r (%s)" % (code, scale, p["kind"], p["element"], p["text"],
                                                                   p["detail"]))
                    if scale == 2:
                        self.screenshot_top_and_end("%s-2x-%s" % (name, code), "%s-2x-end-%s" % (name, code))
                    if each and scale == self.text_scale:
                        each(code)
        finally:
            if self.text_size is not None and self.text_size.scale != self.text_scale:
                self.set_text_scale(self.text_scale)
            if self.language() != before:
                self.set_language(before)
        if failures:
            self.fail("layout:\n" + "\n".join(failures))


def main():
    result = unittest.main(exit=False, verbosity=2).result
    if PageTest.service is not None:
        PageTest.service.stop()
        shutil.rmtree(PageTest.service_dir, ignore_errors=True)
    if PageTest.text_size is not None:
        PageTest.text_size.stop()
    if PageTest.xvfb is not None:
        PageTest.xvfb.stop()
    sys.exit(0 if result.wasSuccessful() else 1)
