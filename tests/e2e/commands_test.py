"""The program's own commands called from the embedded page through the real
bridge, in a real window under Xvfb, driven by WebKitWebDriver.

Run inside scripts/sandbox (a display, a temporary HOME). MORVANE_PROGRAM
names the program.
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from webdriver import WebDriverService, missing  # noqa: E402

PROGRAM = os.environ.get("MORVANE_PROGRAM", "")
ASSET_ORIGIN = "morvane-app://localhost"


class CommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.tmp = tempfile.mkdtemp()
        cls.config_dir = os.path.join(cls.tmp, "config")
        cls.state_file = os.path.join(cls.tmp, "state.json")
        env = dict(os.environ)
        env.pop("MORVANE_TEST_COMMANDS", None)
        env.update({
            "MORVANE_TEST_AUTOMATION": "main",
            "MORVANE_TEST_STATE_FILE": cls.state_file,
            "CONFIG_DIR_OVERRIDE": cls.config_dir,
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
        try:
            with open(cls.state_file) as f:
                pid = json.load(f).get("pid")
        except (OSError, ValueError):
            pid = None
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        cls.driver.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_commands_answer_from_the_page(self):
        self.assertTrue(self.session.url().startswith(ASSET_ORIGIN))
        config = self.session.invoke("get_qvlt_config", {"input": {}})
        self.assertIn("ok", config, config)
        self.assertEqual(config["ok"]["runtime"]["connectionState"], "Disconnected")
        self.assertIn("disk", config["ok"])

        self.assertEqual(self.session.invoke("reset_ui", {}),
                         {"err": "invalid args `input` for command `reset_ui`: "
                                 "command reset_ui missing required key input"})
        self.assertEqual(self.session.invoke("Reset_UI", {}), {"err": "command Reset_UI not found"})

        wanted = not config["ok"]["disk"]["autoLoginToRecentProfile"]
        self.assertEqual(self.session.invoke("set_autologin", {"autoLogin": wanted}), {"ok": None})
        settings = os.path.join(self.config_dir, "settings.json")

        def saved():
            try:
                with open(settings) as f:
                    return json.load(f).get("autoLoginToRecentProfile")
            except (OSError, ValueError):
                return None

        deadline = time.time() + 10
        while saved() != wanted and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(saved(), wanted)
        self.assertEqual(self.session.invoke("get_qvlt_config", {"input": {}})["ok"]["disk"]["autoLoginToRecentProfile"],
                         wanted)

        # An async command answers through the bridge as well.
        self.assertEqual(self.session.invoke("reset_ui", {"input": {"credsExpired": False}}), {"ok": None})


if __name__ == "__main__":
    unittest.main(verbosity=2)
