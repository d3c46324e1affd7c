"""The real program in a real window under Xvfb, driven by WebKitWebDriver:
the embedded page, the invoke bridge, events, the content security policy,
the secondary windows, the shell allow-list and the command-access scope.

Run inside scripts/sandbox (a display, a temporary HOME). MORVANE_PROGRAM
names the program.
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from fake_web import ProxyServer, make_certificate  # noqa: E402
from webdriver import WebDriverService, wait_for, missing  # noqa: E402
from ui_run import process_tree  # noqa: E402

PROGRAM = os.environ.get("MORVANE_PROGRAM", "")
MONITOR_HOST = "studio.us-west-2.morvanecloud.ozm.com"
ASSET_ORIGIN = "morvane-app://localhost"

MONITOR_PAGE = "<!doctype html><html><head><title>monitor</title></head><body>monitor</body></html>"
EVIL_SCRIPT = "window.__evil = true;"
FAKE_CLIENT = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "$(dirname "$0")/args.txt"
echo client-ran
"""


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.tmp = tempfile.mkdtemp()
        cert, key = make_certificate(cls.tmp, MONITOR_HOST)
        cls.web = ProxyServer({"/": MONITOR_PAGE, "/evil.js": EVIL_SCRIPT}, cert, key)
        cls.resources = os.path.join(cls.tmp, "resources")
        os.makedirs(os.path.join(cls.resources, "morvane-client"))
        client = os.path.join(cls.resources, "morvane-client", "morvane")
        with open(client, "w") as f:
            f.write(FAKE_CLIENT)
        os.chmod(client, 0o755)
        cls.state_file = os.path.join(cls.tmp, "state.json")
        env = dict(os.environ)
        env.update({
            "MORVANE_TEST_AUTOMATION": "main",
            "MORVANE_TEST_COMMANDS": "1",
            "MORVANE_TEST_STATE_FILE": cls.state_file,
            "MORVANE_TEST_RESOURCE_DIR": cls.resources,
            "MORVANE_TEST_WEBVIEW_PROXY": f"http://127.0.0.1:{cls.web.port}",
            "MORVANE_TEST_WEBVIEW_CERT": cert,
            "MORVANE_TEST_WEBVIEW_CERT_HOST": MONITOR_HOST,
            # WebKit's web process sandbox cannot run as root under Xvfb.
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
        })
        cls.driver = WebDriverService(env, os.path.join(cls.tmp, "webdriver.log"))
        try:
            cls.session = cls.driver.new_session(PROGRAM)
        except Exception:
            cls.driver.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        state = cls.state()
        if state and state.get("pid"):
            try:
                os.kill(state["pid"], signal.SIGKILL)
            except OSError:
                pass
        cls.driver.stop()
        cls.web.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def state(cls):
        try:
            with open(cls.state_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def back_home(self):
        if not self.session.url().startswith(ASSET_ORIGIN):
            self.session.navigate(ASSET_ORIGIN + "/?lng=en")

    def test_1_main_window_loads_the_embedded_page(self):
        self.assertEqual(self.session.url(), ASSET_ORIGIN + "/?lng=en")
        self.assertTrue(self.session.execute("return document.getElementById('root') !== null"))
        main = self.state()["windows"]["main"]
        self.assertEqual(main["title"], "OZM Morvane Cloud monitor - Disconnected")
        self.assertEqual((main["width"], main["height"]), (1280, 1024))
        self.assertEqual((main["min_width"], main["min_height"]), (1024, 768))
        self.assertTrue(main["visible"])
        # The program icon, as GTK holds it for the window: 32, 128 and 256 pixels.
        self.assertEqual(sorted(main["icon"]), [32, 128, 256])

    def test_2_commands_answer_json_and_errors_as_strings(self):
        self.back_home()
        args = {"n": 1, "list": [1, "two", None], "nested": {"ok": True}}
        self.assertEqual(self.session.invoke("test_echo", args), {"ok": args})
        self.assertEqual(self.session.invoke("test_fail"), {"err": "test failure"})
        self.assertEqual(self.session.invoke("no_such_command"), {"err": "command no_such_command not found"})

    def test_3_events_reach_the_page_until_unlistened(self):
        self.back_home()
        got = self.session.execute_async(
            "var done = arguments[0]; var seen = [];"
            "var stop = window.__MORVANE__.listen('test-event', function (payload) { seen.push(payload); });"
            "window.__MORVANE__.invoke('test_emit', {payload: {n: 1}})"
            ".then(function () { return new Promise(function (r) { setTimeout(r, 300); }); })"
            ".then(function () { stop(); return window.__MORVANE__.invoke('test_emit', {payload: {n: 2}}); })"
            ".then(function () { setTimeout(function () { done(seen); }, 300); });")
        self.assertEqual(got, [{"n": 1}])

    def test_4_content_security_policy_refuses_other_origins(self):
        self.back_home()
        result = self.session.execute_async(
            "var done = arguments[1]; var violation = null; var loaded = false;"
            "document.addEventListener('securitypolicyviolation', function (e) { violation = e.effectiveDirective; });"
            "var s = document.createElement('script'); s.src = arguments[0];"
            "s.onload = function () { loaded = true; };"
            "document.head.appendChild(s);"
            "setTimeout(function () { done({loaded: loaded, violation: violation, evil: !!window.__evil}); }, 1000);",
            f"https://{MONITOR_HOST}/evil.js")
        self.assertFalse(result["loaded"])
        self.assertFalse(result["evil"])
        self.assertIn(result["violation"], ("script-src", "script-src-elem"))
        self.assertEqual(self.web.seen("/evil.js"), [])

    def test_5_secondary_windows_exist_hidden(self):
        windows = self.state()["windows"]
        expected = {"about": ("/about", "About Morvane Cloud monitor", 400, 400, False),
                    "changelog": ("/change-log", "OZM Morvane Cloud monitor - Change Log", 1000, 800, True),
                    "attributions": ("/attributions", "OZM Morvane Cloud monitor - Legal Notices", 1000, 800, True)}
        for label, (path, title, w, h, resizable) in expected.items():
            win = windows[label]
            self.assertFalse(win["visible"], label)
            self.assertEqual(win["url"], ASSET_ORIGIN + path, label)
            self.assertEqual((win["title"], win["width"], win["height"], win["resizable"]), (title, w, h, resizable))
            self.assertEqual(sorted(win["icon"]), [32, 128, 256], label)
        self.assertTrue(windows["about"]["always_on_top"])

    def test_5_hidden_windows_hold_no_web_process_of_their_own(self):
        """The side windows exist from the start; their views take the main
        view's web process, so the program's tree holds one."""
        pid = self.state()["pid"]

        def web_processes():
            names = []
            for p in process_tree(pid):
                try:
                    with open(f"/proc/{p}/comm") as f:
                        names.append(f.read().strip())
                except OSError:
                    pass
            return [n for n in names if n.startswith("WebKitWebProces")]

        self.assertTrue(wait_for(lambda: len(web_processes()) >= 1))
        self.assertEqual(len(web_processes()), 1, web_processes())

    def test_6_shell_allow_list_matches_whole_arguments(self):
        self.back_home()

        def job(conflict="skip", output="JSON", profile="p1", farm="farm-1", queue="queue-1", job_id="job-1"):
            return ["job", "download-output", "--conflict-resolution", conflict, "--output", output,
                    "--profile", profile, "--farm-id", farm, "--queue-id", queue, "--job-id", job_id]

        refused = [job(output="JSONX"), job(output="xJSON"), job(farm="farm/1"), job(queue="q 1"),
                   job(profile="two words"), job()[:-1], job() + ["--extra"]]
        for args in refused:
            answer = self.session.invoke("framework:shell.execute",
                                         {"program": "run-morvane-download-job", "args": args})
            self.assertIn("err", answer, args)
            self.assertFalse(os.path.exists(os.path.join(self.resources, "morvane-client", "args.txt")), args)
        bundle = self.session.invoke("framework:shell.execute",
                                     {"program": "submit-job-bundle", "args": ["bundle", "gui-submit", "--browse", "x"]})
        self.assertIn("err", bundle)

        # Values go to the program as they are: no shell reads them.
        args = job(profile="$(touch${IFS}pwned);x")
        answer = self.session.invoke("framework:shell.execute", {"program": "run-morvane-download-job", "args": args})
        self.assertEqual(answer["ok"]["code"], 0, answer)
        self.assertEqual(answer["ok"]["stdout"], "client-ran\n")
        with open(os.path.join(self.resources, "morvane-client", "args.txt")) as f:
            self.assertEqual(f.read().splitlines(), args)
        self.assertFalse(os.path.exists("pwned"))

    def test_7_only_pages_in_the_command_access_scope_invoke(self):
        self.session.navigate(f"https://{MONITOR_HOST}/")
        self.assertEqual(self.session.url(), f"https://{MONITOR_HOST}/")
        self.assertEqual(self.session.execute("return document.body.textContent"), "monitor")
        denied = self.session.invoke("test_echo", {"x": 1})
        self.assertEqual(denied, {"err": f"command access is not allowed for https://{MONITOR_HOST}"})

        self.back_home()
        self.assertEqual(self.session.invoke("test_grant", {"host": MONITOR_HOST}), {"ok": None})
        self.session.navigate(f"https://{MONITOR_HOST}/")
        # An invoke begun on the page being left fails when it unloads: call
        # only once the monitor's page has loaded.
        loaded = "return document.readyState === 'complete' && document.body.textContent"
        self.assertTrue(
            wait_for(
                lambda: self.session.url() == f"https://{MONITOR_HOST}/"
                and self.session.execute(loaded) == "monitor"
            )
        )
        self.assertEqual(self.session.invoke("test_echo", {"x": 1}), {"ok": {"x": 1}})
        self.back_home()


if __name__ == "__main__":
    unittest.main(verbosity=2)
