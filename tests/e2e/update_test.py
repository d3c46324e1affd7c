"""The update road of the real program under Xvfb, driven by WebKitWebDriver:
a saved profile is launched, the monitor page signs in, the signed update
check reaches a fake management service that checks the request's signature
with the independent reference signer and offers a newer release, the offer
and the restart are answered yes through the scripted dialogs, and the
release (the program folder itself and a marker file, in one top folder,
signed with a key made here) is downloaded, verified and swapped into a
temporary program folder. The restarted process is the program installed
there and reaches its window. A release with a bad signature changes
nothing and the page learns that the install failed.

Run inside scripts/sandbox. MORVANE_PROGRAM names the program whose folder
is copied.
"""
import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

from fake_monitor import FakeMonitor, make_test_ca
from ui_run import PROGRAM, SLOW_WAIT, ProgramRun, wait_for
from webdriver import missing

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from signed_request import signature_ok  # noqa: E402

MONITOR_HOST = "studio.us-west-2.morvanecloud.ozm.com"
MONITOR_URL = f"https://{MONITOR_HOST}"
MANAGEMENT_HOST = "management.morvane.us-west-2.ozmapis.com"
UPDATE_PATH = "/applications/morvane-cloud-monitor/version/linux/x86_64/1.1.7"
RELEASE_PATH = "/releases/morvane-cloud-monitor-1.2.0.tar.gz"
EXECUTABLE = "morvane-cloud-monitor"
MARKER = "installed-by-update.txt"
SECRET = "e2e/update+secret"
PROFILE = f"e2e-update-{os.getpid()}-{os.urandom(3).hex()}"

SIGN_IN = {
    "monitorId": "monitor-0123456789abcdef",
    "subdomain": "studio",
    "monitorUrl": MONITOR_URL,
    "accessKey": "ASIAE2EUPDATEACCESS",
    "secretKey": SECRET,
    "sessionToken": "e2e-update-session-token",
    "region": "us-west-2",
    "expiration": "2099-01-01T00:00:00Z",
    "userId": "user-e2e",
    "identityStoreId": "d-e2e0000000",
    "monitorApiUrlBase": f"https://{MANAGEMENT_HOST}/",
    "extraVar": "",
}

# The hosted monitor: listens for the update notice, then signs in.
MONITOR_PAGE = """<!doctype html><html><head><title>monitor</title></head><body>monitor
<script>
window.__MORVANE__.listen("qvlt-update-available", function (p) {
  window.__update = p; window.__updateKeys = Object.keys(p); });
window.__progress = {events: 0, bytes: 0};
window.__MORVANE__.listen("updater-download-progress", function (p) {
  window.__progress.events += 1; window.__progress.bytes += p.chunkLength; });
window.__MORVANE__.invoke("set_credentials", {input: %s}).then(
  function (v) { window.__signIn = {ok: v, keys: Object.keys(v)}; },
  function (e) { window.__signIn = {err: e}; });
</script></body></html>""" % json.dumps(SIGN_IN)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout


class MinisignKey:
    """An Ed25519 key in minisign's file forms, made with the openssl tool."""

    def __init__(self, folder, name):
        self.pem = os.path.join(folder, name + ".pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", self.pem)
        public = openssl("pkey", "-in", self.pem, "-pubout", "-outform", "DER")[-32:]
        self.key_id = os.urandom(8)
        key_file = ("untrusted comment: minisign public key of the update test\n" +
                    base64.b64encode(b"Ed" + self.key_id + public).decode() + "\n")
        self.public_b64 = base64.b64encode(key_file.encode()).decode()

    def _sign(self, data):
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            return openssl("pkeyutl", "-sign", "-rawin", "-inkey", self.pem, "-in", f.name)

    def sign(self, data):
        """base64 of the .minisig file for `data`."""
        signature = self._sign(data)
        trusted = "timestamp:1765843200\tfile:morvane-cloud-monitor-1.2.0.tar.gz"
        global_signature = self._sign(signature + trusted.encode())
        text = ("untrusted comment: signature from the update test key\n" +
                base64.b64encode(b"Ed" + self.key_id + signature).decode() + "\n" +
                "trusted comment: " + trusted + "\n" + base64.b64encode(global_signature).decode() + "\n")
        return base64.b64encode(text.encode()).decode()


def copy_program(folder):
    """The built program's folder as an installed copy: the executable, the
    program, window and pattern modules and the resources."""
    source = os.path.dirname(os.path.realpath(PROGRAM))
    os.makedirs(folder)
    for name in (EXECUTABLE, "libmorvane-app.so", "libmorvane-gui.so", "libmorvane-regex.so"):
        shutil.copy2(os.path.join(source, name), os.path.join(folder, name))
    if os.path.isdir(os.path.join(source, "resources")):
        shutil.copytree(os.path.join(source, "resources"), os.path.join(folder, "resources"))
    return os.path.join(folder, EXECUTABLE)


def release_archive(program_folder):
    """The program folder and the marker, under one top folder, as tar.gz."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        tar.add(program_folder, arcname="morvane-cloud-monitor-1.2.0")
        marker = b"1.2.0\n"
        info = tarfile.TarInfo(f"morvane-cloud-monitor-1.2.0/{MARKER}")
        info.size = len(marker)
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(marker))
    return out.getvalue()


def tree(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, dirs, files in os.walk(folder) for name in dirs + files)


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.tmp = tempfile.mkdtemp()
        cls.ca, cls.cert, key = make_test_ca(cls.tmp, [MONITOR_HOST, MANAGEMENT_HOST])
        cls.key = MinisignKey(cls.tmp, "release")
        cls.other_key = MinisignKey(cls.tmp, "other")
        cls.archive = release_archive(os.path.dirname(copy_program(os.path.join(cls.tmp, "release-src"))))
        cls.signature = None
        cls.checks = []  # (path, signature_ok) of every update check
        # The update check waits for the test to read the sign-in answer: a
        # release that installs at once restarts the program, and the page
        # goes with it.
        cls.page_read = threading.Event()
        cls.web = FakeMonitor(cls.cert, key, cls.answer, headers=True)

    @classmethod
    def tearDownClass(cls):
        cls.web.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def answer(cls, method, host, path, body, headers):
        if host == MONITOR_HOST and path.split("?")[0] == "/":
            return 200, "text/html", MONITOR_PAGE
        if host == MANAGEMENT_HOST and method == "GET" and path == UPDATE_PATH:
            cls.page_read.wait(SLOW_WAIT)
            ok = signature_ok(method, path, headers, SECRET)
            cls.checks.append((path, ok))
            if not ok:
                return 403, "application/json", json.dumps({"message": "signature does not match"})
            manifest = {"version": "1.2.0", "notes": "Release notes", "pub_date": "2026-12-01T00:00:00Z",
                        "platforms": {"linux-x86_64": {"url": f"https://{MANAGEMENT_HOST}{RELEASE_PATH}",
                                                       "signature": cls.signature}}}
            return 200, "application/json", json.dumps(manifest)
        if host == MANAGEMENT_HOST and method == "GET" and path == RELEASE_PATH:
            cls.release_served = time.monotonic()
            return 200, "application/octet-stream", cls.archive
        return 404, "application/json", json.dumps({"message": "not found"})

    def start(self, signing_key):
        """A copy of the program in a folder of its own, signed in once its home page is up."""
        type(self).signature = signing_key.sign(self.archive)
        self.page_read.clear()
        folder = tempfile.mkdtemp(dir=self.tmp)
        program = copy_program(os.path.join(folder, "program"))
        self.installed_before = tree(os.path.dirname(program))
        port = self.web.port
        settings = {"profiles": {PROFILE: {"id": SIGN_IN["monitorId"], "url": MONITOR_URL, "name": "studio"}},
                    "mostRecentProfile": PROFILE, "autoLoginToRecentProfile": False, "enableTelemetry": False,
                    "enableUpdates": True, "enableJobdownloadOverwriteFiles": False,
                    "playFirstStartAnimation": False, "preferredLocale": None}
        run = ProgramRun(self, {
            "MORVANE_TEST_HOST_MAP": f"{MONITOR_HOST}=127.0.0.1:{port},{MANAGEMENT_HOST}=127.0.0.1:{port}",
            "SSL_CERT_FILE": self.ca,
            "MORVANE_TEST_WEBVIEW_PROXY": f"http://127.0.0.1:{port}",
            "MORVANE_TEST_WEBVIEW_CERT": self.cert,
            "MORVANE_TEST_WEBVIEW_CERT_HOST": MONITOR_HOST,
            "MORVANE_TEST_UPDATER_PUBLIC_KEY": self.key.public_b64,
            "MORVANE_TEST_DIALOG_ANSWERS": "yes,yes",
        }, settings=settings, program=program,
            ozm_config=f"[profile {PROFILE}]\nregion = us-west-2\nmonitor_id = {SIGN_IN['monitorId']}\n")
        run.wait_element("[data-testid=home-page]")
        run.settle()
        run.click("[data-testid=home-next-button]")
        try:
            self.assertTrue(wait_for(lambda: run.session.url().startswith(MONITOR_URL)), run.log_text()[-3000:])
            signed_in = wait_for(lambda: run.session.execute("return window.__signIn || null"))
        finally:
            self.page_read.set()
        self.assertIn("ok", signed_in or {}, run.log_text()[-3000:])
        # The answer reaches the page with its keys as the program wrote them.
        self.assertEqual(signed_in["keys"], [
            "profiles", "mostRecentProfile", "autoLoginToRecentProfile", "appInstanceId", "enableTelemetry",
            "enableUpdates", "enableJobdownloadOverwriteFiles", "playFirstStartAnimation", "preferredLocale"])
        return run, os.path.dirname(program)

    def test_1_a_signed_release_installs_and_the_installed_program_restarts(self):
        run, folder = self.start(self.key)
        pid = run.state()["pid"]
        # The restart's clean-up asks the main thread to close the windows and
        # gives up after 10 s: a main thread still busy with the download's
        # progress would show as a restart that long after the release went out.
        self.assertTrue(wait_for(lambda: run.log_text().count("Logging Initialized") >= 2, step=0.05),
                        run.log_text()[-4000:])
        release_to_restart = time.monotonic() - self.release_served
        sys.stderr.write(f"release served to restarted process: {release_to_restart:.2f} s\n")
        self.assertLess(release_to_restart, 10.0)
        # The restart runs the same process anew: a second start in the log,
        # and a fresh read-out with its main window and no dialogs yet.
        restarted = wait_for(lambda: run.log_text().count("Logging Initialized") >= 2
                             and (run.state() or {}).get("dialogs") == []
                             and "main" in (run.state() or {}).get("windows", {}))
        self.assertTrue(restarted, run.log_text()[-4000:])
        log = run.log_text()
        self.assertIn("INFO:vorn::updater -- An update to version 1.2.0 is available", log)
        self.assertNotIn("ERROR:vorn::updater", log)
        self.assertEqual(self.checks[-1], (UPDATE_PATH, True))
        self.assertEqual(len(self.web.seen("GET", MANAGEMENT_HOST, RELEASE_PATH)), 1)

        # The new program sits in the program folder, nothing staged beside it.
        self.assertTrue(os.path.isfile(os.path.join(folder, MARKER)))
        self.assertEqual(os.listdir(os.path.dirname(folder)), ["program"])
        # The restarted process is the program now installed there, with its window module.
        state = run.state()
        self.assertEqual(state["pid"], pid)
        exe = os.readlink(f"/proc/{pid}/exe")
        self.assertEqual(exe, os.path.join(os.path.realpath(folder), EXECUTABLE))
        with open(f"/proc/{pid}/maps") as f:
            modules = {line.split(None, 5)[-1].strip() for line in f if "libmorvane-gui.so" in line}
        self.assertEqual(modules, {os.path.join(os.path.realpath(folder), "libmorvane-gui.so")})
        self.assertTrue(state["windows"]["main"]["title"].startswith("OZM Morvane Cloud monitor"))

    def test_2_a_bad_signature_leaves_the_folder_and_tells_the_page(self):
        run, folder = self.start(self.other_key)
        update = wait_for(lambda: run.session.execute("return window.__update || null"))
        self.assertEqual(update, {"currentVersion": "1.1.7", "latestVersion": "1.2.0",
                                  "automaticInstallFailed": True}, run.log_text()[-3000:])
        self.assertEqual(run.session.execute("return window.__updateKeys"),
                         ["currentVersion", "latestVersion", "automaticInstallFailed"])
        # The download's progress reached the page in a few events that add up
        # to the whole release, not in one per piece of the body.
        progress = run.session.execute("return window.__progress")
        sys.stderr.write(f"progress events for a release of {len(self.archive)} bytes: {progress['events']}\n")
        self.assertEqual(progress["bytes"], len(self.archive), progress)
        self.assertLess(progress["events"], max(len(self.archive) // 65536, 20), progress)
        log = run.log_text()
        self.assertIn("ERROR:vorn::updater -- authenticated_check_for_updates. Error downloading or installing "
                      "updates for YVB version 1.2.0", log)
        self.assertIn('Signature("the signature was made with another key")', log)
        self.assertEqual(tree(folder), self.installed_before)
        self.assertNotIn(MARKER, self.installed_before)
        self.assertEqual(os.listdir(os.path.dirname(folder)), ["program"])
        # Only the offer was shown: no restart question.
        dialogs = run.state()["dialogs"]
        self.assertEqual([d["title"] for d in dialogs], ["A new version of MorvaneCloudMonitor is available!"])
        self.assertEqual(dialogs[0]["buttons"], ["Yes", "Remind me later"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
