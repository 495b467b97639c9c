"""No piece of a password or token stays in the window's own process once the
command that used it has answered: a sign-in, an SMS, a password change, a
decryption with a password, and a crash's kept job taken by the reloaded
page (its reply carries the generated password), then left.

The secrets never pass through WebDriver, which runs in the window's process
too: the page fetches them from the test service (the versions document) and
reports the generated password back to it. The web process is the engine's
and is not scanned."""

import json
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BUILD, RELOADED_PAGE_PRELUDE, SOURCE, PageTest, children_named, main  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from memory_scan import PIECE, engine_copies, random_secret  # noqa: E402

EMAIL = "alice@example.com"
VERSIONS = {"veduz": {"version": "4.0.0", "url": "https://www.corvalen.example/download"}}

# Runs in every page the window loads; the reloaded page reports the kept
# result's password to the service, never to this test's driver, and leaves it.
RELOADED_PAGE_SCRIPT = RELOADED_PAGE_PRELUDE + r"""
const shown = await seen(() => document.querySelector('.password-value-compact')?.textContent.trim(), 120000);
if (!shown) return { reloaded: true, shown: false };
await fetch(config.versionsUrl, { method: 'POST', body: shown, cache: 'no-store' }).catch(() => {});
const reset = await seen(() => { const b = document.querySelector('.reset-button'); return b && !b.disabled && b; }, 30000);
reset.click();
const left = await seen(() => !document.querySelector('.password-value-compact'), 30000);
// The page tells the window it left the result without waiting for the answer.
await window.__CORVALEN__.invoke('check_auth_status', {});
return { reloaded: true, shown: true, left: !!left };
"""

# The calls the page makes with secrets, each awaited, with the secrets
# fetched by the page itself; only whether each call succeeded comes back.
CALLS_SCRIPT = r"""
const [email, document_, output] = arguments;
const call = window.__CORVALEN__.invoke;
const s = (await (await fetch(window.__CORVALEN__.config.versionsUrl, { cache: 'no-store' })).json()).secrets;
const ok = {};
ok.login = (await call('login', { email, password: s.signIn })).success;
ok.sms = (await call('send_sms', { phoneNumber: '+33612345678', password: s.sms, language: 'en' })).success;
ok.change = (await call('change_password', { currentPassword: s.signIn, newPassword: s.changed })).success;
ok.again = (await call('login', { email, password: s.changed })).success;
ok.decrypt = (await call('decrypt_file', { filePath: document_, password: s.decryption, outputPath: output })).success;
await call('leave_job_result', { kind: 'decryption', account: 'alice' });
ok.status = (await call('check_auth_status', {})).tokenStatus;
return ok;
"""


class WindowMemory(PageTest):
    def window_args(self):
        self.release = os.path.join(self.root, "release-jobs")
        open(self.release, "w").close()
        script = os.path.join(self.root, "reloaded-page.js")
        with open(script, "w") as f:
            f.write(RELOADED_PAGE_SCRIPT)
        return super().window_args() + ["--hold-jobs", self.release, "--script", script, "--script-each-load"]

    def log_lines(self, mark):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return [line.split(mark, 1)[1].strip() for line in f if mark in line]

    def test_no_piece_of_a_secret_stays_in_the_window_process(self):
        secrets = {what: random_secret(what) for what in ("signIn", "changed", "sms", "decryption")}
        self.service.set_script({"accounts": [{"username": "alice", "email": EMAIL, "password": secrets["signIn"]}],
                                 "versions": dict(VERSIONS, secrets=secrets)})
        home = os.path.join(self.root, "home")
        plain = os.path.join(home, "plain.bin")
        with open(plain, "wb") as f:
            f.write(b"x" * 5000)
        subprocess.run([os.path.join(BUILD, "corvalen-vault"), "encrypt", "-i", plain, "--password",
                        secrets["decryption"]], cwd=home, env=self.user_env(), check=True, capture_output=True,
                       timeout=120)
        done = self.run_js(CALLS_SCRIPT, EMAIL, os.path.join(home, "corvalen_plain.cry"),
                           os.path.join(home, "back.bin"))
        self.assertEqual(done, {"login": True, "sms": True, "change": True, "again": True, "decrypt": True,
                                "status": "valid"})
        with open(os.path.join(home, "back.bin"), "rb") as f:
            self.assertEqual(f.read(), b"x" * 5000)
        sms = [r for r in self.service.requests() if r["path"].endswith("/send_sms.php")]
        first_token = dict(sms[0]["headers"])["Authorization"].split(" ", 1)[1]

        # An encryption held while the page's web process is killed: its
        # result, with the generated password, waits for the reloaded page.
        os.unlink(self.release)
        # The window takes calls in order: the second answer says the first has arrived.
        self.run_js("const call = window.__CORVALEN__.invoke;"
                    "call('encrypt_file', { filePath: arguments[0], outputPath: null, certificateParams: null, "
                    "encryptionMode: 'PASSWORD' }).catch(() => {});"
                    "await call('check_auth_status', {});", plain)
        window = self.session
        pid = window.pid
        for web in children_named(pid, "WebKitWebProces"):
            os.kill(web, signal.SIGKILL)
        self.session = None
        self.addCleanup(lambda: window.alive() and os.kill(pid, signal.SIGTERM))
        open(self.release, "w").close()
        back = self.wait_for(lambda: [json.loads(r) for r in self.log_lines("SCRIPT-RESULT ")
                                      if json.loads(r).get("reloaded")], 240, "the reloaded page did not report")[0]
        self.assertEqual(back, {"reloaded": True, "shown": True, "left": True})
        reported = [r["body"] for r in self.service.requests() if r["method"] == "POST" and
                    r["path"] == "/api/versions.php"]
        self.assertEqual(len(reported), 1, "the reloaded page did not report the generated password")
        secrets["generated"] = reported[0]
        self.assertEqual(len(secrets["generated"]), 14)

        # Pieces shared with the token the window holds now (the JWT header) aside.
        current = subprocess.run(["secret-tool", "lookup", "service", "org.corvalen.dovez", "account", "jwt_token"],
                                 capture_output=True, timeout=30).stdout
        failures = []
        kept_by_engine = {}
        for what, secret in dict(secrets, token=first_token).items():
            # The generated password has 14 characters: 12 of them are as
            # good as the whole to a guesser.
            engine, ours = engine_copies(pid, secret, piece=12 if what == "generated" else PIECE,
                                         but_not_in=current if what == "token" else b"")
            kept_by_engine[what] = len(engine)
            if ours:
                failures.append("the %s secret %r:\n%s" % (what, secret, "\n".join(ours[:20])))
        print("copies in the engine's memory: %s" % kept_by_engine, file=sys.stderr)
        self.assertEqual(failures, [], "\n\n".join(failures))


if __name__ == "__main__":
    main()
