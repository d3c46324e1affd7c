"""One start of the real program in a home of its own, driven through
WebKitWebDriver, with the element calls the interface scenarios need.

Screenshots go to the folder named by E2E_SCREENSHOT_DIR when it is set.
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from stall_report import APP_ID, process_tree  # noqa: E402,F401
from webdriver import SLOW_WAIT, WebDriverError, WebDriverService, wait_for  # noqa: E402,F401

PROGRAM = os.environ.get("MORVANE_PROGRAM", "")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class ProgramRun:
    def __init__(self, test, extra_env=None, settings=None, ozm_config=None, again=None, program=None,
                 gtk_settings=None):
        """`again`: an ended run whose home this start takes over; `program`:
        another copy of the program to start; `gtk_settings`: GTK's settings
        in the home, by name."""
        if again is None:
            self.dir = tempfile.mkdtemp()
            test.addCleanup(shutil.rmtree, self.dir, True)
        else:
            self.dir = again.dir
        self.home = os.path.join(self.dir, "home")
        self.config = os.path.join(self.home, ".config", APP_ID)
        self.data = os.path.join(self.home, ".local", "share", APP_ID)
        os.makedirs(self.config, exist_ok=True)
        if settings is not None:
            with open(os.path.join(self.config, "settings.json"), "w") as f:
                json.dump(settings, f)
        if ozm_config is not None:
            os.makedirs(os.path.join(self.home, ".ozm"))
            with open(os.path.join(self.home, ".ozm", "config"), "w") as f:
                f.write(ozm_config)
        if gtk_settings is not None:
            os.makedirs(os.path.join(self.home, ".config", "gtk-3.0"), exist_ok=True)
            with open(os.path.join(self.home, ".config", "gtk-3.0", "settings.ini"), "w") as f:
                f.write("[Settings]\n" + "".join(f"{k}={v}\n" for k, v in gtk_settings.items()))
        self.state_file = os.path.join(self.dir, "state.json")
        if os.path.exists(self.state_file):
            os.remove(self.state_file)
        self.env = dict(os.environ)
        for name in ("MORVANE_TEST_COMMANDS", "CONFIG_DIR_OVERRIDE"):
            self.env.pop(name, None)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "MORVANE_TEST_STATE_FILE": self.state_file,
            "MORVANE_TEST_AUTOMATION": "main",
            # The texts checked are the English ones, whatever the caller's locale.
            "LC_ALL": "C.UTF-8",
            "LANGUAGE": "",
            # WebKit's web process sandbox cannot run as root under Xvfb.
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
        })
        self.env.update(extra_env or {})
        self.driver = WebDriverService(self.env, os.path.join(self.dir, "webdriver.log"))
        test.addCleanup(self.stop)
        self.session = self.driver.new_session(program or PROGRAM)

    def state(self):
        try:
            with open(self.state_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def main(self):
        return (self.state() or {}).get("windows", {}).get("main") or {}

    def settings(self):
        with open(os.path.join(self.config, "settings.json")) as f:
            return json.load(f)

    def log_text(self):
        text = ""
        folder = os.path.join(self.config, "logs")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as f:
                text += f.read()
        return text

    def run_cli(self, *args):
        return subprocess.run([PROGRAM, *args], env=self.env, capture_output=True, text=True, timeout=SLOW_WAIT)

    def stop(self):
        """Ends the program and its driver; true once the program is gone."""
        pid = (self.state() or {}).get("pid")
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        self.driver.stop()
        return not pid or wait_for(lambda: not process_alive(pid), 30)

    # --- the page, through WebDriver

    def find(self, css):
        """The element's reference, or None while it is not there."""
        try:
            found = self.session._call("POST", "/elements", {"using": "css selector", "value": css})
        except WebDriverError:
            return None
        return found[0][ELEMENT] if found else None

    def wait_element(self, css, timeout=SLOW_WAIT):
        element = wait_for(lambda: self.find(css), timeout)
        if not element:
            raise AssertionError(f"no element {css} on {self.session.url()}")
        return element

    def wait_gone(self, css, timeout=SLOW_WAIT):
        if not wait_for(lambda: not self.find(css), timeout):
            raise AssertionError(f"{css} is still on {self.session.url()}")

    def settle(self):
        """Waits until the start animation has faded out."""
        self.wait_gone("[data-testid=start-animation]")

    def displayed(self, css):
        element = self.find(css)
        return bool(element) and self.session._call("GET", f"/element/{element}/displayed")

    def click(self, css, timeout=SLOW_WAIT):
        """Clicks the element as a user would, once nothing covers it."""
        element = self.wait_element(css, timeout)
        deadline = time.time() + timeout
        while True:
            try:
                return self.session._call("POST", f"/element/{element}/click", {})
            except WebDriverError as e:
                # A fading overlay or an opening dialog may still be on top.
                if time.time() > deadline or "intercepted" not in str(e) and "not interactable" not in str(e):
                    raise
                time.sleep(0.2)

    def type(self, css, text):
        element = self.wait_element(css)
        self.session._call("POST", f"/element/{element}/value", {"text": text})

    def text(self, css):
        """The element's text as shown (empty while something covers it)."""
        element = self.find(css)
        return self.session._call("GET", f"/element/{element}/text") if element else None

    def content(self, css):
        """The element's text content, shown or not."""
        return self.session.execute(
            "var e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def screenshot(self, name):
        folder = os.environ.get("E2E_SCREENSHOT_DIR")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        time.sleep(0.8)  # let transitions end: the picture shows the settled page
        png = base64.b64decode(self.session._call("GET", "/screenshot"))
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(png)
