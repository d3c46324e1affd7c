"""The real program's main window, menus and checks under Xvfb: the
navigation guard, closing that hides (or, with no tray, asks to quit), the hidden window shown again
when the tray goes, the webview version check, the quit confirmation and the profile switch. Menus are driven with real X input
(the XTest extension), dialogs through scripted answers.

Run inside scripts/sandbox. MORVANE_PROGRAM names the program.
"""
import glob
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from webdriver import SLOW_WAIT, WebDriverService, end_process, wait_for, missing  # noqa: E402
from x_display import X  # noqa: E402

PROGRAM = os.environ.get("MORVANE_PROGRAM", "")
APP_ID = "com.zentariozm.morvane.monitor"
START_TITLE = "OZM Morvane Cloud monitor - Disconnected"


class Run:
    """One start of the program in a home of its own."""

    def __init__(self, test, extra_env=None, settings=None, driver=False, args=()):
        self.dir = tempfile.mkdtemp()
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.home = os.path.join(self.dir, "home")
        self.config = os.path.join(self.home, ".config", APP_ID)
        os.makedirs(self.config)
        if settings is not None:
            with open(os.path.join(self.config, "settings.json"), "w") as f:
                json.dump(settings, f)
        self.state_file = os.path.join(self.dir, "state.json")
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "MORVANE_TEST_STATE_FILE": self.state_file,
            # The texts checked are the English ones, whatever the caller's locale.
            "LC_ALL": "C.UTF-8",
            "LANGUAGE": "",
            # WebKit's web process sandbox cannot run as root under Xvfb.
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
        })
        env.update(extra_env or {})
        self.proc = None
        self.driver = None
        if driver:
            env["MORVANE_TEST_AUTOMATION"] = "main"
            self.driver = WebDriverService(env, os.path.join(self.dir, "webdriver.log"))
            test.addCleanup(self.driver.stop)
            self.session = self.driver.new_session(PROGRAM)
        else:
            self.proc = subprocess.Popen([PROGRAM, *args], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)

    def state(self):
        try:
            with open(self.state_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def pid(self):
        s = self.state()
        return s["pid"] if s else None

    def alive(self):
        pid = self.pid()
        if not pid:
            return False
        try:
            os.kill(pid, 0)
            with open(f"/proc/{pid}/stat") as f:
                return f.read().split()[2] != "Z"
        except OSError:
            return False

    def logs(self):
        return sorted(glob.glob(os.path.join(self.config, "logs", "*.log")))

    def log_text(self):
        text = ""
        for p in self.logs():
            with open(p, errors="replace") as f:
                text += f.read()
        return text

    def arguments(self):
        """The running process's arguments, without the program name."""
        with open(f"/proc/{self.pid()}/cmdline", "rb") as f:
            return [a.decode() for a in f.read().split(b"\0")[1:-1]]

    def settings(self):
        with open(os.path.join(self.config, "settings.json")) as f:
            return json.load(f)

    def stop(self):
        pid = self.pid()
        if self.proc is not None and self.proc.poll() is None:
            end_process(self.proc)
        elif pid:
            try:
                os.kill(pid, 15)
            except OSError:
                pass


def own_display():
    """Starts an Xvfb display for this suite alone and returns it with its
    number. Windows are found by title and driven with real X input, and the
    other suites' windows, on the shared display, carry the same titles."""
    if not shutil.which("Xvfb"):
        return None, None
    r, w = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    deadline = time.time() + SLOW_WAIT
    with os.fdopen(r, "rb", buffering=0) as f:
        while not number.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([f], [], [], max(0.0, deadline - time.time()))
            chunk = f.read(16) if ready else b""
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start a display")
    return server, ":" + number.strip().decode()


class WindowsMenusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.xvfb, display = own_display()
        if cls.xvfb is None:
            raise missing("needs Xvfb for a display of this suite's own")
        cls.shared_display = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = display
        cls.x = X()

    @classmethod
    def tearDownClass(cls):
        os.environ["DISPLAY"] = cls.shared_display
        end_process(cls.xvfb)

    def main_window(self, run):
        self.assertTrue(wait_for(lambda: (run.state() or {}).get("windows", {}).get("main")), "no main window")
        w = wait_for(lambda: self.x.find(START_TITLE))
        self.assertTrue(w, "the main window is not on the display")
        time.sleep(1.0)  # let it map and draw its menu bar
        return w

    def choose_file_item(self, run, ups):
        """Opens File in the menu bar and picks the item `ups` from the bottom."""
        w = self.main_window(run)
        x, y = self.x.origin(w)
        self.x.click(x + 18, y + 12)
        time.sleep(0.7)
        for _ in range(ups):
            self.x.key("Up")
            time.sleep(0.15)
        self.x.key("Return")

    def test_navigation_to_an_untrusted_host_stays_put_and_logs_once(self):
        run = Run(self, driver=True)
        start = wait_for(lambda: (run.state() or {}).get("windows", {}).get("main", {}).get("url"))
        self.assertTrue(start.startswith("morvane-app://localhost/"), start)
        run.session.execute("setTimeout(() => { location.href = 'https://evil.example.com/x'; }, 0);")
        line = "ERROR:vorn::ui -- Attempted to navigate to invalid domain: https://evil.example.com/x"
        self.assertTrue(wait_for(lambda: line in run.log_text()), run.log_text())
        time.sleep(0.5)
        self.assertEqual(run.log_text().count("Attempted to navigate to invalid domain"), 1)
        self.assertTrue(run.session.url().startswith("morvane-app://localhost/"))

    def test_closing_the_main_window_hides_it_and_the_process_stays(self):
        tray = self.x.hold_system_tray()
        self.addCleanup(self.x.release_system_tray, tray)
        run = Run(self)
        w = self.main_window(run)
        self.assertTrue(run.state()["windows"]["main"]["visible"])
        self.x.close(w)
        self.assertTrue(wait_for(lambda: run.state()["windows"]["main"]["visible"] is False))
        time.sleep(0.5)
        self.assertTrue(run.alive())
        self.assertIn("main", run.state()["windows"])
        self.assertIsNone(run.proc.poll())
        self.assertEqual(run.state()["dialogs"], [])

    def test_a_window_hidden_into_the_tray_is_shown_when_the_tray_goes(self):
        tray = self.x.hold_system_tray()
        released = []
        self.addCleanup(lambda: released or self.x.release_system_tray(tray))
        run = Run(self)
        w = self.main_window(run)
        self.x.close(w)
        self.assertTrue(wait_for(lambda: run.state()["windows"]["main"]["visible"] is False))
        self.x.release_system_tray(tray)
        released.append(tray)
        self.assertTrue(wait_for(lambda: run.state()["windows"]["main"]["visible"] is True),
                        run.state()["windows"]["main"])
        self.assertIsNone(run.proc.poll())
        self.assertEqual(run.state()["dialogs"], [])

    def test_a_window_hidden_into_the_tray_is_shown_when_the_tray_host_exits(self):
        host = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "status_notifier_host.py")],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(host.stdout.close)
        self.addCleanup(end_process, host)

        def line(prefix):
            deadline = time.monotonic() + SLOW_WAIT
            while time.monotonic() < deadline:
                ready, _, _ = select.select([host.stdout], [], [], deadline - time.monotonic())
                if not ready:
                    break
                text = host.stdout.readline()
                if not text:
                    break
                if text.startswith(prefix):
                    return text
            self.fail("the tray host never said " + prefix)

        line("ready")
        run = Run(self)
        w = self.main_window(run)
        line("registered")
        self.x.close(w)
        self.assertTrue(wait_for(lambda: run.state()["windows"]["main"]["visible"] is False),
                        run.state())
        host.terminate()
        host.wait(SLOW_WAIT)
        self.assertTrue(wait_for(lambda: run.state()["windows"]["main"]["visible"] is True),
                        run.state()["windows"]["main"])
        self.assertIsNone(run.proc.poll())
        self.assertEqual(run.state()["dialogs"], [])

    def test_without_a_tray_closing_the_main_window_asks_the_quit_question(self):
        # Answered no, the window stays shown; the second close, answered yes, ends the program.
        run = Run(self, {"MORVANE_TEST_DIALOG_ANSWERS": "no,yes"})
        w = self.main_window(run)
        self.x.close(w)
        dialogs = wait_for(lambda: run.state()["dialogs"])
        self.assertEqual(len(dialogs), 1, dialogs)
        self.assertEqual(dialogs[0]["kind"], "yes-no")
        self.assertEqual(dialogs[0]["title"], "Are you sure you want to quit?")
        self.assertEqual(dialogs[0]["owner"], "main")
        self.assertEqual(dialogs[0]["answer"], "no")
        time.sleep(0.5)
        self.assertTrue(run.state()["windows"]["main"]["visible"])
        self.assertIsNone(run.proc.poll())
        self.x.close(w)
        self.assertEqual(run.proc.wait(SLOW_WAIT), 0)
        self.assertEqual([d["answer"] for d in run.state()["dialogs"]], ["no", "yes"])

    def test_an_old_webview_shows_the_dialog_and_ends_the_program(self):
        run = Run(self, {"MORVANE_TEST_WEBVIEW_VERSION": "2.38.6"})
        run.proc.wait(SLOW_WAIT)
        text = run.log_text()
        self.assertIn("INFO:vorn::utils::webview_utilities -- OS type: linux, YVB type: Application, "
                      "WebView version: 2.38.6", text)
        self.assertIn("Panic: message:Does not meet minimum webview version requirements. OS type: linux, "
                      "WebView version: 2.38.6, Minimum WebView version: 2.40.0, Morvane Cloud monitor version: ",
                      text)
        dialogs = run.state()["dialogs"]
        self.assertEqual(len(dialogs), 1, dialogs)
        self.assertEqual(dialogs[0]["kind"], "message")
        self.assertEqual(dialogs[0]["title"], "OZM Morvane Cloud monitor")
        self.assertEqual(dialogs[0]["owner"], "main")
        self.assertIn("Your current webview version 2.38.6 is not supported", dialogs[0]["text"])
        self.assertIn("2.40.0", dialogs[0]["text"])

    def test_quit_answered_no_keeps_the_program(self):
        run = Run(self, {"MORVANE_TEST_DIALOG_ANSWERS": "no"})
        self.choose_file_item(run, 1)
        dialogs = wait_for(lambda: run.state()["dialogs"])
        self.assertEqual(dialogs[0]["kind"], "yes-no")
        self.assertEqual(dialogs[0]["icon"], "information")
        self.assertEqual(dialogs[0]["title"], "Are you sure you want to quit?")
        self.assertEqual(dialogs[0]["text"], "Morvane Cloud monitor must be running for your OZM Morvane Cloud "
                                             "tools to access your monitor. Are you sure you want to quit?")
        time.sleep(1.0)
        self.assertIsNone(run.proc.poll())

    def test_quit_answered_yes_ends_with_status_zero(self):
        run = Run(self, {"MORVANE_TEST_DIALOG_ANSWERS": "yes"})
        self.choose_file_item(run, 1)
        self.assertEqual(run.proc.wait(SLOW_WAIT), 0)
        self.assertEqual(run.state()["dialogs"][0]["answer"], "yes")

    def test_switch_profile_restarts_without_automatic_sign_in(self):
        settings = {"profiles": {}, "autoLoginToRecentProfile": True, "enableTelemetry": False}
        run = Run(self, settings=settings)
        self.main_window(run)
        starts_before = run.log_text().count("Logging Initialized")
        self.choose_file_item(run, 2)
        self.assertTrue(wait_for(lambda: run.settings().get("autoLoginToRecentProfile") is False), run.settings())
        self.assertEqual(run.settings()["enableTelemetry"], False)
        # The same process image starts again: a second start in the log.
        self.assertTrue(wait_for(lambda: run.log_text().count("Logging Initialized") > starts_before), run.log_text())
        self.assertTrue(wait_for(lambda: (run.state() or {}).get("windows", {}).get("main")))
        self.assertIsNone(run.proc.poll())

    def test_switch_profile_after_a_login_start_restarts_without_it(self):
        # A `login -p` start signs in to its profile; the restart of Switch
        # Profile must offer the choice instead. (No ~/.ozm/config: the page
        # itself launches nothing.)
        profile = {"id": "m-1", "url": "https://s.us-west-2.morvanecloud.ozm.com/", "name": "s"}
        settings = {"profiles": {"alpha": profile}, "autoLoginToRecentProfile": False,
                    "mostRecentProfile": "alpha", "enableTelemetry": False}
        run = Run(self, settings=settings, args=["login", "-p", "alpha"])
        self.main_window(run)
        self.assertEqual(run.arguments(), ["login", "-p", "alpha"])
        attempt = "Attempting to see if existing instance is running.."
        self.assertIn(attempt, run.log_text())
        self.choose_file_item(run, 2)
        self.assertTrue(wait_for(lambda: run.log_text().count("Logging Initialized") >= 2), run.log_text())
        # The process image was replaced: the same process, a start with no arguments.
        self.assertEqual(run.arguments(), [])
        second_start = run.log_text().split("Logging Initialized")[-1]
        self.assertNotIn(attempt, second_start)
        self.assertTrue(wait_for(lambda: (run.state() or {}).get("windows", {}).get("main")))
        self.assertIsNone(run.proc.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
