"""A focused field's caret in the real program under Xvfb: it stops blinking
after GTK's blink time-out while the field keeps its focus, so the page stops
drawing, and blinks again at the next key, typed as real X input.

Whether the page draws is read from the web process: how often the scheduler
ran its threads. A blinking caret runs them some forty times a second, a page
at rest a few times.

Run inside scripts/sandbox (a display, a temporary HOME). MORVANE_PROGRAM
names the program.
"""
import os
import time
import unittest

from ui_run import PROGRAM, ProgramRun, process_tree, wait_for
from webdriver import missing
from x_display import X

# Short, so the test waits little for each stop, and longer than two windows;
# GTK reads it from the home's settings.
BLINK_TIMEOUT_S = 6
# Longer than a blink's cycle, so a quiet window is no pause between two blinks.
WINDOW_S = 2
# Far from both sides: over a window, a blinking caret runs the threads some
# eighty times (its page is painted on the CPU, each blink some twenty runs of the
# main thread and its message queue), a page at rest under twenty-five.
QUIET_RUNS = 35
BUSY_RUNS = 55
URL_FIELD = "[data-testid=studio-url-input]"
MAIN_TITLE = "OZM Morvane Cloud monitor - Disconnected"


def web_process_runs(pid):
    """How many times each thread of the program's web process has run, by thread."""
    runs = {}
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    runs[t] = int(f.read().split()[2])
            except (OSError, IndexError, ValueError):
                pass
    return runs


def runs_over(pid, seconds):
    """The web process's thread runs over the next `seconds`; a thread that ends
    in between counts for nothing."""
    before = web_process_runs(pid)
    time.sleep(seconds)
    return sum(n - before.get(t, 0) for t, n in web_process_runs(pid).items())


class CaretTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")
        cls.x = X()

    def field(self, run):
        """Whether the page has the focus and gives it to the URL field, and the field's text."""
        return run.session.execute(
            "var e = document.activeElement;"
            "return [document.hasFocus() && e !== null && e.matches(arguments[0]), e ? e.value : null];",
            URL_FIELD)

    def window_runs(self, pid, until):
        """The first window's runs that `until` accepts within the bound, else the last's."""
        last = []
        wait_for(lambda: until(last.append(runs_over(pid, WINDOW_S)) or last[-1]), step=0)
        return last[-1]

    def test_caret_stops_blinking_and_blinks_again_at_each_key(self):
        run = ProgramRun(self, gtk_settings={"gtk-cursor-blink": "true",
                                             "gtk-cursor-blink-timeout": str(BLINK_TIMEOUT_S)})
        run.wait_element(URL_FIELD)
        run.settle()
        self.assertTrue(wait_for(lambda: self.field(run)[0]), "the wizard did not focus the URL field")
        pid = run.state()["pid"]
        # Keys go to the window under the pointer: the display has no window manager.
        window = wait_for(lambda: self.x.find(MAIN_TITLE))
        self.assertTrue(window, "no main window on the display")
        left, top = self.x.origin(window)
        self.x.move(left + 200, top + 300)

        self.assertLess(self.window_runs(pid, lambda n: n < QUIET_RUNS), QUIET_RUNS,
                        "the page kept drawing after the start")
        self.assertEqual(self.field(run), [True, ""])
        typed = ""
        for key in ("h", "t", "t", "p"):
            self.x.key(key)
            typed += key
            # The key's own repaint falls in the first window; the second sees the blinks
            # alone, well before the time-out ends them.
            runs_over(pid, WINDOW_S)
            self.assertGreater(runs_over(pid, WINDOW_S), BUSY_RUNS,
                               f"the caret did not blink after the key {key}")
            self.assertEqual(self.field(run), [True, typed])
            self.assertLess(self.window_runs(pid, lambda n: n < QUIET_RUNS), QUIET_RUNS,
                            f"the page kept drawing after the key {key}")
            self.assertEqual(self.field(run), [True, typed], "the field lost its focus")


if __name__ == "__main__":
    unittest.main()
