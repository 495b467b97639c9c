"""Drives the command dispatcher through the test host, as the page would."""

import json
import os
import subprocess
import sys
import tempfile
import time

BUILD = os.environ.get("CORVALEN_BUILD_DIR", "build")
IPC = os.path.join(BUILD, "corvalen-ipc")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def env_for(home):
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), TMPDIR=os.path.join(home, "tmp"))
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env


def run(args, env, timeout=30):
    p = subprocess.run([IPC] + args, env=env, capture_output=True, text=True, timeout=timeout)
    return p.returncode, [json.loads(line) for line in p.stdout.splitlines()], p.stdout, p.stderr


def script(lines, env, timeout=30):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, dir=env["TMPDIR"]) as f:
        f.write("\n".join(lines) + "\n")
    start = time.monotonic()
    rc, answers, raw, err = run(["--script", f.name], env, timeout)
    return rc, answers, raw, err, time.monotonic() - start


with tempfile.TemporaryDirectory() as home:
    env = env_for(home)

    rc, answers, raw, _ = run(["get_platform"], env)
    check(rc == 0 and raw == '{"ok":true,"value":"windows"}\n', f"get_platform: {rc} {raw!r}")

    rc, _, raw, _ = run(["get_transfer_limits", '{"anything":true}'], env)
    check(raw == '{"ok":true,"value":{"maxFilesFree":3,"maxFilesPlix":50,"maxSizeFree":5242880,'
                '"maxSizePlix":104857600,"expiryHoursFree":48,"expiryHoursPlix":168,'
                '"storageSizePlix":1073741824}}\n', f"get_transfer_limits: {raw!r}")

    for name in ["Get_platform", "get_platform ", "getPlatform", "get_platform\t"]:
        rc, answers, raw, _ = run([name, "{}"], env)
        check(rc == 0 and answers == [{"ok": False, "error": f"Command {name} not found"}],
              f"near miss {name!r}: {raw!r}")

    rc, answers, _, _ = run(["get_file_size", "{}"], env)
    check(answers == [{"ok": False, "error": "invalid args `filePath` for command `get_file_size`: "
                                             "command get_file_size missing required key filePath"}],
          f"get_file_size {{}}: {answers}")

    rc, answers, _, _ = run(["import_p12_certificate", "{}"], env)
    check(answers and "`filePath`" in answers[0]["error"] and "password" not in answers[0]["error"],
          f"import_p12_certificate names filePath only: {answers}")

    out_dir = os.path.join(home, "out")
    os.makedirs(out_dir)
    rc, answers, _, _ = run(["decrypt_file", json.dumps({"filePath": os.path.join(home, "x.cry"),
                                                         "password": "p", "outputPath": 5})], env)
    check(answers == [{"ok": False, "error": "invalid args `outputPath` for command `decrypt_file`: "
                                             "invalid type: integer `5`, expected a string"}],
          f"decrypt_file outputPath 5: {answers}")
    check(os.listdir(out_dir) == [], "nothing written by a rejected call")

    rc, answers, _, _ = run(["save_settings", "{}"], env)
    check(answers and answers[0]["error"].startswith("invalid args `settings` for command `save_settings`"),
          f"save_settings without settings: {answers}")
    check(not os.path.exists(os.path.join(home, "config")), "no settings file after a rejected save")

    # Usage errors are not command runs.
    rc, _, raw, err = run([], env)
    check(rc == 2 and raw == "" and "usage" in err, f"no command: {rc}")
    rc, answers, _, _ = run(["get_platform", "{not json"], env)
    check(rc == 0 and answers[0]["ok"] is False, "arguments that are not JSON are refused")

    # The service endpoint: built in unless the host is given one.
    rc, answers, _, _ = run(["test_service_endpoint"], env)
    check(answers and answers[0]["value"]["override"] is False
          and answers[0]["value"]["caFile"] == "/etc/ssl/certs/ca-certificates.crt", f"default endpoint: {answers}")
    ca = os.path.join(home, "ca.pem")
    rc, answers, _, _ = run(["--api-base", "https://127.0.0.1:9/auth/api", "--ca-file", ca,
                             "test_service_endpoint"], env)
    check(answers == [{"ok": True, "value": {"authBase": "https://127.0.0.1:9/auth/api", "caFile": ca,
                                             "override": True}}], f"endpoint override: {answers}")
    rc, _, _, err = run(["--ca-file", ca, "get_platform"], env)
    check(rc == 2, "--ca-file alone is a usage error")

    # Several calls in one process, one line each, in order.
    rc, answers, raw, _, _ = script(["get_platform {}", "# a comment", "", "Get_platform {}",
                                     "clear_clipboard", "get_transfer_limits {}"], env)
    check(rc == 0 and len(answers) == 4, f"script lines: {raw!r}")
    # (A clearing with nothing copied before has nothing to take and resolves.)
    check([a["ok"] for a in answers] == [True, False, True, True], f"script answers: {answers}")

    # A blocked worker leaves the main loop free: the synchronous call behind
    # it answers long before the worker does.
    rc, answers, raw, _, elapsed = script(['& test_sleep_worker {"ms":1500}', "get_platform {}"], env)
    check(rc == 0 and answers == [{"ok": True, "value": "windows"}, {"ok": True, "value": "slept"}],
          f"blocked worker: {raw!r}")

    # Many asynchronous calls in flight at once all answer.
    lines = ['& get_file_size {}'] * 40 + ["get_platform {}"]
    rc, answers, raw, _, _ = script(lines, env)
    check(rc == 0 and len(answers) == 41, f"40 async calls: {len(answers)} answers")

    # A hand-over reaches the main loop.
    rc, answers, raw, _, _ = script(["test_handover {}"], env)
    check(answers == [{"ok": True, "value": "ran on the main thread"}], f"hand-over: {raw!r}")

    # Pending when the loop ends: fails with its text instead of hanging.
    rc, answers, raw, _, elapsed = script(['& test_handover {"delayMs":50}', 'test_end_loop {"afterMs":1500}'], env)
    check(rc == 0 and answers == [{"ok": True, "value": None},
                                  {"ok": False, "error": "Main thread communication error"}],
          f"pending hand-over at loop end: {raw!r}")
    check(elapsed < 10, f"loop end took {elapsed:.1f}s")

    # Posted after the loop ended: fails at once.
    rc, answers, raw, _, _ = script(['& test_handover {"delayMs":300}', "test_end_loop {}"], env)
    check(answers == [{"ok": True, "value": None}, {"ok": False, "error": "Main thread communication error"}],
          f"hand-over after loop end: {raw!r}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
