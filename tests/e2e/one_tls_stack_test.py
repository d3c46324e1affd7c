"""Every request of the real program on the program's own crypto: under
Xvfb, with OPENSSL_CONF leaving only OpenSSL's null provider active in the
default library context (so nothing can be fetched from it), a saved
profile is launched and signs in; the page then downloads a job file and
submits a job bundle, which installs the two packages from a fake package
index; telemetry posts its events; and the signed update check offers a
release that downloads, verifies and installs. Every server is one HTTPS
fake on 127.0.0.1, reached through the test host map.

Run inside scripts/sandbox. MORVANE_PROGRAM names the program whose folder
is copied.
"""
import hashlib
import io
import json
import os
import shutil
import tempfile
import threading
import unittest
import zipfile

from fake_monitor import FakeMonitor, make_test_ca
from ui_run import PROGRAM, SLOW_WAIT, ProgramRun, wait_for
from update_test import (MANAGEMENT_HOST, MARKER, MONITOR_HOST, MONITOR_URL, PROFILE, RELEASE_PATH,
                         SECRET, SIGN_IN, UPDATE_PATH, MinisignKey, copy_program, release_archive)
from update_test import signature_ok

FILES_HOST = "files.morvane.test"
INDEX_HOST = "index.morvane.test"
TELEMETRY_HOST = "telemetry.morvane.test"
TELEMETRY_PATH = "/2023-10-12/telemetry"
JOB_FILE = "/jobs/output-frames.zip"
JOB_BYTES = os.urandom(3 * 1024 * 1024 + 17)
TAG = "manylinux_2_28_x86_64"

# Only the null provider: the default library context can fetch nothing.
NULL_ONLY = """openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
null = null_sect
[null_sect]
activate = 1
"""

# The hosted monitor: signs in, downloads a job file, submits a job bundle,
# then tells the server it is done (the update check waits for that).
MONITOR_PAGE = """<!doctype html><html><head><title>monitor</title></head><body>monitor
<script>
window.__events = [];
for (const name of ["download-started", "download-saving", "download-complete", "download-failed"])
  window.__MORVANE__.listen(name, function (p) { window.__events.push([name, p]); });
(async function () {
  try {
    window.__signIn = {ok: await window.__MORVANE__.invoke("set_credentials", {input: %s})};
    await window.__MORVANE__.invoke("download", {input: {url: "https://%s%s"}});
    window.__submit = {ok: await window.__MORVANE__.invoke("submit_job_bundle", {})};
  } catch (e) {
    window.__failed = String(e);
  }
  window.__done = true;
  await fetch("/done");
})();
</script></body></html>""" % (json.dumps(SIGN_IN), FILES_HOST, JOB_FILE)


def wheel(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)
    return out.getvalue()


WHEELS = {
    "PySide6-Essentials": wheel({"PySide6/QtCore.py": "qt core",
                                 "PySide6_Essentials-6.9.3.dist-info/RECORD": "r"}),
    "shiboken6": wheel({"shiboken6/__init__.py": "shiboken"}),
}


def index_answer(name):
    data = WHEELS[name]
    file = f"{name.replace('-', '_')}-6.9.3-cp39-abi3-{TAG}.whl"
    return {"info": {"name": name},
            "releases": {"6.9.3": [{"filename": file, "url": f"https://{FILES_HOST}/wheels/{name}.whl",
                                    "packagetype": "bdist_wheel",
                                    "digests": {"sha256": hashlib.sha256(data).hexdigest()}}]}}


class OneTlsStackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.tmp = tempfile.mkdtemp()
        cls.ca, cls.cert, key = make_test_ca(
            cls.tmp, [MONITOR_HOST, MANAGEMENT_HOST, FILES_HOST, INDEX_HOST, TELEMETRY_HOST])
        cls.key = MinisignKey(cls.tmp, "release")
        cls.archive = release_archive(os.path.dirname(copy_program(os.path.join(cls.tmp, "release-src"))))
        cls.signature = cls.key.sign(cls.archive)
        cls.checks = []
        cls.page_done = threading.Event()
        # The update check waits for the test to read the page: the install
        # restarts the program, and the page goes with it.
        cls.page_read = threading.Event()
        cls.web = FakeMonitor(cls.cert, key, cls.answer, headers=True)
        cls.conf = os.path.join(cls.tmp, "null-only.cnf")
        with open(cls.conf, "w") as f:
            f.write(NULL_ONLY)

    @classmethod
    def tearDownClass(cls):
        cls.web.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def answer(cls, method, host, path, body, headers):
        if host == MONITOR_HOST and path.split("?")[0] == "/":
            return 200, "text/html", MONITOR_PAGE
        if host == MONITOR_HOST and path == "/done":
            cls.page_done.set()
            return 200, "text/plain", "ok"
        if host == FILES_HOST and path == JOB_FILE:
            return 200, "application/zip", JOB_BYTES
        if host == FILES_HOST and path.startswith("/wheels/"):
            return 200, "application/octet-stream", WHEELS[path[len("/wheels/"):-len(".whl")]]
        if host == INDEX_HOST and path.startswith("/pypi/") and path.endswith("/json"):
            return 200, "application/json", json.dumps(index_answer(path.split("/")[2]))
        if host == TELEMETRY_HOST and method == "POST" and path == TELEMETRY_PATH:
            return 200, "application/json", "{}"
        if host == MANAGEMENT_HOST and method == "GET" and path == UPDATE_PATH:
            cls.page_read.wait(SLOW_WAIT)
            ok = signature_ok(method, path, headers, SECRET)
            cls.checks.append(ok)
            if not ok:
                return 403, "application/json", json.dumps({"message": "signature does not match"})
            manifest = {"version": "1.2.0", "notes": "Release notes", "pub_date": "2026-12-01T00:00:00Z",
                        "platforms": {"linux-x86_64": {"url": f"https://{MANAGEMENT_HOST}{RELEASE_PATH}",
                                                       "signature": cls.signature}}}
            return 200, "application/json", json.dumps(manifest)
        if host == MANAGEMENT_HOST and method == "GET" and path == RELEASE_PATH:
            return 200, "application/octet-stream", cls.archive
        return 404, "application/json", json.dumps({"message": "not found"})

    def test_every_request_runs_without_the_default_provider(self):
        folder = tempfile.mkdtemp(dir=self.tmp)
        program = copy_program(os.path.join(folder, "program"))
        # The stand-in job-submission client the package install prepares.
        shutil.copytree(os.path.join(os.path.dirname(__file__), "..", "support", "morvane-client"),
                        os.path.join(os.path.dirname(program), "resources", "morvane-client"))
        client_log = os.path.join(folder, "client.log")
        port = self.web.port
        hosts = [MONITOR_HOST, MANAGEMENT_HOST, FILES_HOST, INDEX_HOST, TELEMETRY_HOST]
        settings = {"profiles": {PROFILE: {"id": SIGN_IN["monitorId"], "url": MONITOR_URL, "name": "studio"}},
                    "mostRecentProfile": PROFILE, "autoLoginToRecentProfile": False, "enableTelemetry": True,
                    "enableUpdates": True, "enableJobdownloadOverwriteFiles": False,
                    "playFirstStartAnimation": False, "preferredLocale": None}
        run = ProgramRun(self, {
            "OPENSSL_CONF": self.conf,
            "MORVANE_TEST_HOST_MAP": ",".join(f"{h}=127.0.0.1:{port}" for h in hosts),
            "SSL_CERT_FILE": self.ca,
            "MORVANE_TEST_WEBVIEW_PROXY": f"http://127.0.0.1:{port}",
            "MORVANE_TEST_WEBVIEW_CERT": self.cert,
            "MORVANE_TEST_WEBVIEW_CERT_HOST": MONITOR_HOST,
            "MORVANE_TEST_UPDATER_PUBLIC_KEY": self.key.public_b64,
            "MORVANE_TEST_PYPI_ENDPOINT": f"https://{INDEX_HOST}",
            "MORVANE_TEST_CLIENT_LOG": client_log,
            "MORVANE_TEST_TELEMETRY_ENDPOINT": f"https://{TELEMETRY_HOST}{TELEMETRY_PATH}",
            # The package install, the update offer, the restart.
            "MORVANE_TEST_DIALOG_ANSWERS": "yes,yes,yes",
        }, settings=settings, program=program,
            ozm_config=f"[profile {PROFILE}]\nregion = us-west-2\nmonitor_id = {SIGN_IN['monitorId']}\n")
        run.wait_element("[data-testid=home-page]")
        run.settle()
        run.click("[data-testid=home-next-button]")
        try:
            self.assertTrue(wait_for(lambda: run.session.url().startswith(MONITOR_URL)), run.log_text()[-3000:])
            self.assertTrue(self.page_done.wait(SLOW_WAIT), run.log_text()[-3000:])
            page = run.session.execute("return {signIn: window.__signIn || null, submit: window.__submit || null,"
                                       " failed: window.__failed || null, events: window.__events}")
        finally:
            self.page_read.set()
        self.assertIsNone(page["failed"], run.log_text()[-3000:])
        self.assertIn("ok", page["signIn"] or {})
        # The job file, streamed to the download folder, with its events in order.
        names = [name for name, _ in page["events"]]
        self.assertEqual(names, ["download-started", "download-saving", "download-complete"],
                         run.log_text()[-3000:])
        saved = page["events"][-1][1]["downloadLocation"]
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), JOB_BYTES)
        # The packages came from the index and their wheels were unpacked.
        self.assertEqual(page["submit"], {"ok": None}, run.log_text()[-3000:])
        self.assertTrue(any(os.path.isdir(os.path.join(root, "PySide6")) for root, _, _ in os.walk(run.home)),
                        run.log_text()[-3000:])
        self.assertTrue(wait_for(lambda: os.path.exists(client_log)), "the job client was not started")
        with open(client_log) as f:
            self.assertIn("arg=gui-submit", f.read())

        # The signed check, the release download and the restart.
        restarted = wait_for(lambda: run.log_text().count("Logging Initialized") >= 2
                             and "main" in (run.state() or {}).get("windows", {}))
        self.assertTrue(restarted, run.log_text()[-4000:])
        self.assertEqual(self.checks[-1:], [True])
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(program), MARKER)))
        self.assertTrue(wait_for(lambda: self.web.seen("POST", TELEMETRY_HOST, TELEMETRY_PATH)),
                        "no telemetry was posted")
        self.assertNotIn("ERROR:vorn::updater", run.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
