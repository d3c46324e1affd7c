"""A local profile's portal launch with the real program under Xvfb, driven
by WebKitWebDriver. The wizard signs in, so the program writes profile P with
its credential_process line; the shared configuration then gains a role
profile whose source is P, and a fresh start launches the monitor with it
from the local interface: the SDK's default chain runs P's credential_process
(the program's own get-credentials) and signs an AssumeRole for the fake
token service with P's stored secret. A profile with only a region, with the
instance-metadata endpoint closed, fails with the program's text, and a
single-sign-on profile with its token in the cache launches after it in the
same start; with the metadata endpoint on its fake, the region-only profile
launches too. No secret, session or single-sign-on token, nor the client
secret, reaches the logs.

Run inside scripts/sandbox. MORVANE_PROGRAM names the program.
"""
import hashlib
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from fake_monitor import FakeMonitor, make_test_ca
from ui_run import PROGRAM, SLOW_WAIT, ProgramRun, wait_for
from webdriver import WebDriverError, end_process, missing

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
MONITOR_HOST = "studio.us-west-2.morvanecloud.ozm.com"
MONITOR_URL = f"https://{MONITOR_HOST}"
MANAGEMENT_HOST = "management.morvane.us-west-2.ozmapis.com"
LOGIN_INFO = ("/2023-10-12/monitor-sessions/studio/login-info"
              "?code_challenge=YVBAppLogin&code_challenge_method=S256")
PROPOSED = "studio-us-west-2"
# Each profile has one single-instance channel on the machine: a name of
# this run's own keeps other runs of the program out of the hand-over.
PROFILE = f"e2e-{os.getpid()}-{os.urandom(3).hex()}"
LOCAL = "local-dev"
REGION_ONLY = "region-only"
SSO = "sso-dev"
ROLE = "zrn:ozm:iam::123456789012:role/e2e-local"
BACKSPACE = "\ue003"

SIGN_IN = {
    "monitorId": "monitor-0123456789abcdef",
    "subdomain": "studio",
    "monitorUrl": MONITOR_URL,
    "accessKey": "ASIAE2ELOCALBASEKEY1",
    "secretKey": "e2e/local+base\"secret\"",
    "sessionToken": "e2e-local-base-session-token",
    "region": "us-west-2",
    "expiration": "2099-01-01T00:00:00Z",
    "userId": "user-e2e",
    "identityStoreId": "d-e2e0000000",
    "monitorApiUrlBase": f"https://{MANAGEMENT_HOST}/",
    "extraVar": "",
}
ROLE_SECRET = "e2e-role/secret+value"
ROLE_TOKEN = "e2e-role-session-token"
ASSUMED = ("<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIAE2EROLEKEY000001"
           "</AccessKeyId><SecretAccessKey>%s</SecretAccessKey><SessionToken>%s</SessionToken>"
           "<Expiration>2099-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult>"
           "</AssumeRoleResponse>" % (ROLE_SECRET, ROLE_TOKEN))

# The hosted monitor: after the wizard it hands the sign-in's credentials over.
SIGNING_IN_PAGE = """<!doctype html><html><head><title>monitor</title></head><body>monitor
<script>
window.__MORVANE__.invoke("set_credentials", {input: %s}).then(
  function (v) { window.__signIn = {ok: v}; }, function (e) { window.__signIn = {err: e}; });
</script></body></html>""" % json.dumps(SIGN_IN)
SSO_TOKEN = "e2e-sso-access-token"
CLIENT_SECRET = "e2e-sso-client-secret"
SSO_SECRET = "e2e-sso/role+secret"
SSO_SESSION = "e2e-sso-role-session"
SSO_CACHE = {"accessToken": SSO_TOKEN, "expiresAt": "2099-01-01T00:00:00Z", "refreshToken": "e2e-sso-refresh",
             "clientId": "e2e-client", "clientSecret": CLIENT_SECRET, "registrationExpiresAt": "2099-01-01T00:00:00Z"}
SSO_ROLE = {"roleCredentials": {"accessKeyId": "ASIAE2ESSOROLEKEY001", "secretAccessKey": SSO_SECRET,
                                "sessionToken": SSO_SESSION, "expiration": 4070908800000}}
METADATA_ROLES = "/latest/meta-data/iam/security-credentials/"
METADATA_SECRET = "e2e-metadata/secret+value"
METADATA_TOKEN = "e2e-metadata-session-token"
METADATA_DOC = {"Code": "Success", "AccessKeyId": "ASIAE2EMETADATAKEY01", "SecretAccessKey": METADATA_SECRET,
                "Token": METADATA_TOKEN, "Expiration": "2099-01-01T00:00:00Z"}
PLAIN_PAGE = "<!doctype html><html><head><title>monitor</title></head><body>monitor</body></html>"


class FakeService:
    """One of the scripted fakes beside the SDK's tests as a child, its request lines gathered."""

    def __init__(self, name, script):
        self.proc = subprocess.Popen([sys.executable, os.path.join(SUPPORT, name), json.dumps(script)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        first = self.lines.get(timeout=SLOW_WAIT)
        self.port = int(first)
        self.url = f"http://127.0.0.1:{self.port}"

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)

    def requests(self):
        out = []
        while True:
            try:
                out.append(json.loads(self.lines.get_nowait()))
            except queue.Empty:
                return out

    def close(self):
        self.proc.stdin.close()
        end_process(self.proc)
        self.reader.join(SLOW_WAIT)
        self.proc.stdout.close()


class LocalProfileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.tmp = tempfile.mkdtemp()
        cls.ca, cls.cert, key = make_test_ca(cls.tmp, [MONITOR_HOST, MANAGEMENT_HOST])
        cls.page = SIGNING_IN_PAGE
        cls.web = FakeMonitor(cls.cert, key, cls.answer)

    @classmethod
    def tearDownClass(cls):
        cls.web.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def answer(cls, method, host, path, body):
        if host == MONITOR_HOST and path.split("?")[0] == "/":
            return 200, "text/html", cls.page
        if host == MANAGEMENT_HOST and method == "GET" and path == LOGIN_INFO:
            return 200, "application/json", json.dumps({"redirectUrl": f"{MONITOR_URL}/login"})
        if host == MANAGEMENT_HOST and method == "GET" and path.startswith("/applications/"):
            return 204, "application/json", ""
        return 404, "application/json", json.dumps({"message": "not found"})

    def start(self, again=None, extra_env=None, settings=None):
        port = self.web.port
        env = {
            "MORVANE_TEST_HOST_MAP": f"{MONITOR_HOST}=127.0.0.1:{port},{MANAGEMENT_HOST}=127.0.0.1:{port}",
            "SSL_CERT_FILE": self.ca,
            "MORVANE_TEST_WEBVIEW_PROXY": f"http://127.0.0.1:{port}",
            "MORVANE_TEST_WEBVIEW_CERT": self.cert,
            "MORVANE_TEST_WEBVIEW_CERT_HOST": MONITOR_HOST,
        }
        env.update(extra_env or {})
        return ProgramRun(self, env, again=again, settings=settings)

    def sign_in(self):
        """The wizard's road to profile P; the run once the monitor holds P's credentials."""
        run = self.start()
        run.wait_element("[data-testid=studio-url-input]")
        run.settle()
        run.type("[data-testid=studio-url-input]", MONITOR_URL)
        run.click("[data-testid=wizard-next-button]")
        name_field = run.wait_element("[data-testid=profile-name-input]")
        self.assertTrue(wait_for(lambda: run.session._call("GET", f"/element/{name_field}/property/value")
                                 == PROPOSED))
        run.type("[data-testid=profile-name-input]", BACKSPACE * len(PROPOSED) + PROFILE)
        run.click("[data-testid=wizard-next-button]")
        self.assertTrue(wait_for(lambda: run.text("[data-testid=review-profile-name]") == PROFILE))
        run.click("[data-testid=wizard-create-button]")
        signed_in = wait_for(lambda: run.session.url().startswith(MONITOR_URL)
                             and run.session.execute("return window.__signIn || null"))
        self.assertIn("ok", signed_in or {}, f"{signed_in} on {run.session.url()}\n{run.log_text()[-3000:]}")
        with open(os.path.join(run.home, ".ozm", "config")) as f:
            config = f.read()
        self.assertIn(f'\ncredential_process="{os.path.realpath(PROGRAM)}" get-credentials --profile {PROFILE}\n',
                      config)
        return run

    def fresh_start(self, before, extra_env=None):
        """A new start on the home of `before`, which is ended; auto-login off, the local interface up."""
        self.assertTrue(before.stop())
        settings = before.settings()
        settings["autoLoginToRecentProfile"] = False
        run = self.start(again=before, extra_env=extra_env, settings=settings)
        run.wait_element("[data-testid=home-page]")
        self.assertTrue(run.session.url().startswith("morvane-app://localhost/"), run.session.url())
        return run

    def launch_local(self, run, profile):
        """Starts launch_portal for a local profile from the page; its outcome lands in window.__launch."""
        run.session.execute(
            "window.__launch = null;"
            "window.__MORVANE__.invoke('launch_portal', {input: {url: arguments[0], profileName: arguments[1],"
            " useAsDefaultMorvaneProfile: false, profileIsLocal: true}}).then("
            "function (v) { window.__launch = {ok: v}; }, function (e) { window.__launch = {err: e}; });",
            MONITOR_URL + "/", profile)

    def wait_arrival(self, run):
        """Waits until the launch has left for the monitor, or has failed."""
        def outcome():
            if run.session.url().startswith(MONITOR_URL):
                return "arrived"
            try:
                failed = run.session.execute("return window.__launch && window.__launch.err || null")
            except WebDriverError:  # the page is being replaced
                return None
            return failed and f"failed: {failed}"

        got = wait_for(outcome)
        self.assertEqual(got, "arrived", f"on {run.session.url()}\n{run.log_text()[-3000:]}")

    def test_local_profiles_reach_the_monitor_through_the_default_chain(self):
        run = self.sign_in()
        config_path = os.path.join(run.home, ".ozm", "config")
        with open(config_path, "a") as f:
            f.write(f"\n[profile {LOCAL}]\nregion = us-west-2\nrole_zrn = {ROLE}\nsource_profile = {PROFILE}\n"
                    f"\n[profile {REGION_ONLY}]\nregion = eu-west-1\n"
                    f"\n[profile {SSO}]\nregion = us-west-2\nsso_session = dev\nsso_account_id = 123456789012\n"
                    "sso_role_name = Developer\n"
                    "\n[sso-session dev]\nsso_start_url = https://start.test/start\nsso_region = us-west-2\n")
        cache = os.path.join(run.home, ".ozm", "sso", "cache")
        os.makedirs(cache)
        with open(os.path.join(cache, hashlib.sha1(b"dev").hexdigest() + ".json"), "w") as f:
            json.dump(SSO_CACHE, f)

        # The role profile: its source's credentials come from the program's own get-credentials.
        sts = FakeService("fake_sts.py", {"secrets": {SIGN_IN["accessKey"]: SIGN_IN["secretKey"]},
                                          "actions": {"AssumeRole": [{"body": ASSUMED}]},
                                          # Past two starts on a loaded machine; closed with the test anyway.
                                          "lifetime": 600})
        self.addCleanup(sts.close)
        type(self).page = PLAIN_PAGE
        run = self.fresh_start(run, {"OZM_ENDPOINT_URL_STS": sts.url})
        heads = len(self.web.seen("HEAD", MONITOR_HOST))
        self.launch_local(run, LOCAL)
        self.wait_arrival(run)
        self.assertGreater(len(self.web.seen("HEAD", MONITOR_HOST)), heads, self.web.requests)
        runtime = run.session.invoke("get_qvlt_config", {"input": {"placeholder": None}})["ok"]["runtime"]
        self.assertEqual((runtime["profileName"], runtime["profileIsLocal"]), (LOCAL, True), runtime)
        assumed = [r for r in sts.requests() if r["action"] == "AssumeRole"]
        self.assertEqual(len(assumed), 1, assumed)
        # fake_sts.py answers only a signature it recomputed with P's stored secret.
        self.assertEqual(assumed[0]["signature"], "ok", assumed[0])
        self.assertIn(f"Credential={SIGN_IN['accessKey']}/", assumed[0]["headers"]["authorization"])
        self.assertEqual(assumed[0]["headers"].get("x-ztr-security-token"), SIGN_IN["sessionToken"])
        self.assertEqual(assumed[0]["form"]["RoleZrn"], ROLE)

        sso = FakeService("fake_sso.py", {"GET /federation/credentials": [{"body": json.dumps(SSO_ROLE)}]})
        self.addCleanup(sso.close)
        run = self.fresh_start(run, {"OZM_ENDPOINT_URL_SSO": sso.url, "OZM_ENDPOINT_URL_SSO_OIDC": sso.url})
        # A profile with only a region, the metadata port closed: nothing in the chain yields credentials.
        self.launch_local(run, REGION_ONLY)
        failed = wait_for(lambda: run.session.execute("return window.__launch"))
        self.assertEqual(failed, {"err": f"Error fetching credentials from profile {REGION_ONLY}. Is this profile "
                                         "configured correctly?\n the credential provider was not enabled"},
                         run.log_text()[-3000:])
        self.assertTrue(run.session.url().startswith("morvane-app://localhost/"), run.session.url())
        self.assertEqual(sts.requests(), [])
        self.assertEqual(sso.requests(), [])

        # The failure leaves the local interface usable: single sign-on from the cached token.
        self.launch_local(run, SSO)
        self.wait_arrival(run)
        asked = sso.requests()
        self.assertEqual([(r["method"], r["path"].split("?")[0]) for r in asked],
                         [("GET", "/federation/credentials")], asked)
        self.assertEqual(asked[0]["headers"].get("x-ztr-sso_bearer_token"), SSO_TOKEN)
        self.assertIn("account_id=123456789012", asked[0]["path"])
        self.assertIn("role_name=Developer", asked[0]["path"])
        runtime = run.session.invoke("get_qvlt_config", {"input": {"placeholder": None}})["ok"]["runtime"]
        self.assertEqual((runtime["profileName"], runtime["profileIsLocal"]), (SSO, True), runtime)

        # The region-only profile again, with the metadata endpoint on its fake.
        metadata = FakeService("fake_metadata.py", {
            f"GET {METADATA_ROLES}": [{"body": "e2e-vm-role"}],
            f"GET {METADATA_ROLES}e2e-vm-role": [{"body": json.dumps(METADATA_DOC)}]})
        self.addCleanup(metadata.close)
        run = self.fresh_start(run, {"OZM_QDN_METADATA_SERVICE_ENDPOINT": metadata.url})
        self.launch_local(run, REGION_ONLY)
        self.wait_arrival(run)
        asked = [(r["method"], r["path"]) for r in metadata.requests()]
        self.assertIn(("GET", f"{METADATA_ROLES}e2e-vm-role"), asked)
        runtime = run.session.invoke("get_qvlt_config", {"input": {"placeholder": None}})["ok"]["runtime"]
        self.assertEqual((runtime["profileName"], runtime["profileIsLocal"]), (REGION_ONLY, True), runtime)

        logs = run.log_text()
        self.assertEqual(logs.count("Logging Initialized"), 4, logs[-3000:])
        for secret in ("e2e/local+base", SIGN_IN["sessionToken"], ROLE_SECRET, ROLE_TOKEN, SSO_TOKEN, CLIENT_SECRET,
                       "e2e-sso-refresh", SSO_SECRET, SSO_SESSION, METADATA_SECRET, METADATA_TOKEN):
            self.assertNotIn(secret, logs)


if __name__ == "__main__":
    unittest.main(verbosity=2)
