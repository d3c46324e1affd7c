"""The sign-in road of the real program under Xvfb, driven by WebKitWebDriver:
the wizard checks a monitor URL and creates a profile, the launch leaves for
the monitor, and the monitor page hands over credentials through the bridge.
Afterwards the shared cloud configuration names the profile with its
credential_process line and `get-credentials` answers for it.

The monitor and the management service are one fake HTTPS server on
127.0.0.1, with certificates of a CA made here: the program's HTTP client
reaches it through the test host map and trusts the CA, the webview reaches
it through its test proxy and trusts the server certificate for the monitor
host.

Run inside scripts/sandbox. MORVANE_PROGRAM names the program.
"""
import json
import os
import re
import stat
import tempfile
import shutil
import unittest

from fake_monitor import FakeMonitor, make_test_ca
from ui_run import PROGRAM, ProgramRun, wait_for
from webdriver import missing

MONITOR_HOST = "studio.us-west-2.morvanecloud.ozm.com"
MONITOR_URL = f"https://{MONITOR_HOST}"
MANAGEMENT_HOST = "management.morvane.us-west-2.ozmapis.com"
LOGIN_INFO = ("/2023-10-12/monitor-sessions/studio/login-info"
              "?code_challenge=YVBAppLogin&code_challenge_method=S256")
UPDATE_PATH = "/applications/morvane-cloud-monitor/version/linux/x86_64/1.1.7"
PROPOSED = "studio-us-west-2"
# Each profile has one single-instance channel on the machine: a name of
# this run's own keeps other runs of the program out of the hand-over.
PROFILE = f"e2e-{os.getpid()}-{os.urandom(3).hex()}"
BACKSPACE = "\ue003"

SIGN_IN = {
    "monitorId": "monitor-0123456789abcdef",
    "subdomain": "studio",
    "monitorUrl": MONITOR_URL,
    "accessKey": "ASIAE2ETESTACCESSKEY",
    "secretKey": "e2e/secret+key\"quoted\"",
    "sessionToken": "e2e-session-token",
    "region": "us-west-2",
    "expiration": "2099-01-01T00:00:00+02:00",
    "userId": "user-e2e",
    "identityStoreId": "d-e2e0000000",
    # As the service gives it, with its final "/": the update URL is this
    # base followed by "applications/...".
    "monitorApiUrlBase": f"https://{MANAGEMENT_HOST}/",
    "extraVar": "",
}

# What the hosted monitor does once its own sign-in is done.
MONITOR_PAGE = """<!doctype html><html><head><title>monitor</title></head><body>monitor
<script>
window.__MORVANE__.invoke("set_credentials", {input: %s}).then(
  function (v) { window.__signIn = {ok: v}; document.title = "signed in"; },
  function (e) { window.__signIn = {err: e}; document.title = "sign-in failed"; });
</script></body></html>""" % json.dumps(SIGN_IN)


def answer(method, host, path, body):
    if host == MONITOR_HOST and path.split("?")[0] == "/":
        return 200, "text/html", MONITOR_PAGE
    if host == MANAGEMENT_HOST and method == "GET" and path == LOGIN_INFO:
        return 200, "application/json", json.dumps({"redirectUrl": f"{MONITOR_URL}/login"})
    if host == MANAGEMENT_HOST and method == "GET" and path == UPDATE_PATH:
        return 204, "application/json", ""
    return 404, "application/json", json.dumps({"message": "not found"})


class SignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.tmp = tempfile.mkdtemp()
        cls.ca, cls.cert, key = make_test_ca(cls.tmp, [MONITOR_HOST, MANAGEMENT_HOST])
        cls.web = FakeMonitor(cls.cert, key, answer)

    @classmethod
    def tearDownClass(cls):
        cls.web.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def start(self):
        port = self.web.port
        return ProgramRun(self, {
            "MORVANE_TEST_HOST_MAP": f"{MONITOR_HOST}=127.0.0.1:{port},{MANAGEMENT_HOST}=127.0.0.1:{port}",
            "SSL_CERT_FILE": self.ca,
            "MORVANE_TEST_WEBVIEW_PROXY": f"http://127.0.0.1:{port}",
            "MORVANE_TEST_WEBVIEW_CERT": self.cert,
            "MORVANE_TEST_WEBVIEW_CERT_HOST": MONITOR_HOST,
        })

    def launch_failure(self, run):
        return run.session.execute(
            "var n = document.querySelector('.mantine-Notification-root, [role=alert]');"
            "return n ? n.textContent : null;")

    def test_the_wizard_signs_in_and_the_profile_answers_get_credentials(self):
        run = self.start()
        # No profile yet: the home page hands over to the wizard.
        self.assertTrue(wait_for(lambda: "/create-profile" in run.session.url()), run.session.url())
        run.wait_element("[data-testid=studio-url-input]")
        run.settle()
        run.screenshot("wizard-monitor-url")
        run.type("[data-testid=studio-url-input]", MONITOR_URL)
        run.click("[data-testid=wizard-next-button]")

        # The URL passed the service's login-information check; the name is proposed from the host.
        name_field = run.wait_element("[data-testid=profile-name-input]")

        def name():
            return run.session._call("GET", f"/element/{name_field}/property/value")

        self.assertTrue(wait_for(lambda: name() == PROPOSED), name())
        self.assertEqual(len(self.web.seen("GET", MANAGEMENT_HOST, LOGIN_INFO)), 1, self.web.requests)
        run.screenshot("wizard-profile-name")
        run.type("[data-testid=profile-name-input]", BACKSPACE * len(PROPOSED) + PROFILE)
        self.assertEqual(name(), PROFILE)
        run.click("[data-testid=wizard-next-button]")

        self.assertTrue(wait_for(lambda: run.text("[data-testid=review-profile-name]") == PROFILE))
        self.assertEqual(run.text("[data-testid=review-url]"), MONITOR_URL)
        run.screenshot("wizard-review")
        run.click("[data-testid=wizard-create-button]")

        # The launch probes the monitor and replaces the local page by it.
        arrived = wait_for(lambda: run.session.url().startswith(MONITOR_URL))
        self.assertTrue(arrived, f"still on {run.session.url()}: {self.launch_failure(run)}\n{run.log_text()[-3000:]}")
        # The monitor's host may now call the program's commands.
        config = run.session.invoke("get_qvlt_config", {"input": {"placeholder": None}})
        self.assertIn("ok", config, config)
        runtime = config["ok"]["runtime"]
        if runtime["useSystemBrowserForLogin"]:
            # The sign-in continues in the system browser: the monitor learns the profile, the verifier is fresh.
            self.assertEqual(run.session.url(), f"{MONITOR_URL}/?yvbProfile={PROFILE}")
            self.assertRegex(runtime["pkceCodeVerifier"], r"^[A-Za-z0-9]{64}$")
        else:
            self.assertEqual(run.session.url(), f"{MONITOR_URL}/?lng=en")
        self.assertTrue(self.web.seen("HEAD", MONITOR_HOST), self.web.requests)

        result = wait_for(lambda: run.session.execute("return window.__signIn || null"))
        self.assertIsNotNone(result, run.log_text()[-3000:])
        self.assertIn("ok", result, result)
        self.assertEqual(result["ok"]["profiles"][PROFILE],
                         {"id": SIGN_IN["monitorId"], "url": MONITOR_URL, "name": "studio"})
        self.assertTrue(wait_for(lambda: run.main().get("title") == f"OZM Morvane Cloud monitor - {PROFILE}"),
                        run.main().get("title"))
        self.assertEqual(run.settings()["profiles"][PROFILE]["id"], SIGN_IN["monitorId"])
        # The sign-in's update check reached the management host and found nothing newer.
        self.assertTrue(wait_for(lambda: "INFO:vorn::updater -- Version 1.1.7 is up to date" in run.log_text()),
                        run.log_text()[-3000:])
        self.assertEqual(len(self.web.seen("GET", MANAGEMENT_HOST, UPDATE_PATH)), 1, self.web.requests)

        # The shared cloud configuration: the profile with its credential_process line.
        with open(os.path.join(run.home, ".ozm", "config")) as f:
            config = f.read()
        section = re.search(r"^\[profile " + PROFILE + r"\]\n((?:[^\[].*\n?)*)", config, re.M)
        self.assertIsNotNone(section, config)
        keys = {k.strip(): v.strip() for k, _, v in (line.partition("=") for line in section.group(1).splitlines())}
        self.assertEqual(keys.get("credential_process"),
                         f'"{os.path.realpath(PROGRAM)}" get-credentials --profile {PROFILE}', config)
        self.assertEqual(keys.get("monitor_id"), SIGN_IN["monitorId"])
        self.assertEqual(keys.get("region"), "us-west-2")
        self.assertEqual(keys.get("user_id"), SIGN_IN["userId"])
        self.assertEqual(keys.get("identity_store_id"), SIGN_IN["identityStoreId"])

        # The credentials file: the user's alone.
        creds = os.path.join(run.data, f"credentials_{PROFILE}.json")
        self.assertEqual(stat.S_IMODE(os.stat(creds).st_mode), 0o600)
        expected = json.dumps({"Version": 1, "AccessKeyId": SIGN_IN["accessKey"],
                               "SecretAccessKey": SIGN_IN["secretKey"], "SessionToken": SIGN_IN["sessionToken"],
                               "Expiration": "2098-12-31T22:00:00Z"}, separators=(",", ":"))
        with open(creds) as f:
            self.assertEqual(f.read(), expected)

        # What the service's tools run, and what they get.
        out = run.run_cli("get-credentials", "--profile", PROFILE)
        self.assertEqual((out.returncode, out.stdout), (0, expected + "\n"), out.stderr)
        unknown = run.run_cli("get-credentials", "--profile", "nobody")
        self.assertNotIn(SIGN_IN["accessKey"], unknown.stdout)
        # Secrets are never written to the logs.
        logs = run.log_text()
        for secret in ("e2e/secret+key", SIGN_IN["sessionToken"]):
            self.assertNotIn(secret, logs)


if __name__ == "__main__":
    unittest.main(verbosity=2)
