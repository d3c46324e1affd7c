"""The start video of the real program under Xvfb, driven by
WebKitWebDriver: on a first start the long video plays in the window (from
a blob: URL of the fetched asset, which the webview's media player takes),
then the animation ends and is not shown again.

Run inside scripts/sandbox. MORVANE_PROGRAM names the program.
"""
import os
import unittest

from ui_run import PROGRAM, ProgramRun, wait_for
from webdriver import missing

VIDEO = "[data-testid=start-animation-video]"


class StartAnimationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")

    def test_a_first_start_plays_the_long_video(self):
        run = ProgramRun(self)  # no settings file: a first start
        # The element marks the media player's "playing" event.
        run.wait_element(VIDEO + "[data-playing=true]")
        source = run.session.execute(f"return document.querySelector('{VIDEO} source').src;")
        self.assertTrue(source.startswith("blob:"), source)
        self.assertTrue(wait_for(lambda: run.session.execute(
            f"const v = document.querySelector('{VIDEO}'); return v === null || v.currentTime > 0;")))
        run.settle()
        self.assertTrue(wait_for(lambda: run.settings().get("playFirstStartAnimation") is False), run.settings())


if __name__ == "__main__":
    unittest.main(verbosity=2)
