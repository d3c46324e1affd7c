"""A focused field's caret in the real program under Xvfb: it stops blinking
after GTK's blink time-out while the field keeps its focus, so the page stops
drawing, and blinks again at the next key, typed as real X input; where GTK's
blink is off, it stands still and the page rests from the start.

Whether the caret blinks is read from the screen: the window's pixels, taken
from the X server ten times a second, change at each blink. Whether the page
at rest stops drawing is read from the web process too: how often the
scheduler ran its threads, a few times a second at rest.

Run inside scripts/sandbox (a display, a temporary HOME). MORVANE_PROGRAM
names the program.
"""
import os
import time
import unittest

from ui_run import PROGRAM, ProgramRun, process_tree, wait_for
from webdriver import missing
from x_display import X

# Short, so the test waits little for each stop, and longer than the look
# after a key; GTK reads it from the home's settings.
BLINK_TIMEOUT_S = 6
# Longer than a blink's cycle, so a quiet window is no pause between two blinks.
WINDOW_S = 2
# A page at rest runs the threads under twenty-five times in a window.
QUIET_RUNS = 35
# The caret shows or hides about every half second: a look of four seconds
# after a key sees some seven changes, the key's own repaint among them, and
# one or two where the caret stands still.
BLINK_LOOK_S = 4
BLINKING_CHANGES = 4
SAMPLE_S = 0.1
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


def screen_changes(x, window, seconds):
    """How often the window's pixels on the screen changed over the next `seconds`."""
    changes, last = 0, x.window_pixels(window)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(SAMPLE_S)
        now = x.window_pixels(window)
        changes += now != last
        last = now
    return changes


def look(x, window, pid, seconds):
    """The web process's thread runs and the window's changes on the screen over
    the next `seconds`; a thread that ends in between counts for nothing."""
    before = web_process_runs(pid)
    changes = screen_changes(x, window, seconds)
    return sum(n - before.get(t, 0) for t, n in web_process_runs(pid).items()), changes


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

    def quiet(self, window, pid):
        """Waits, within the bound, for a window where the page runs little and
        nothing on the screen changes; the last window's look."""
        last = []
        wait_for(lambda: self.at_rest(last.append(look(self.x, window, pid, WINDOW_S)) or last[-1]), step=0)
        return last[-1]

    @staticmethod
    def at_rest(seen):
        runs, changes = seen
        return runs < QUIET_RUNS and changes == 0

    def start(self, blink):
        """The program with its wizard's URL field focused and the pointer on its window;
        the run, the window and the program's pid."""
        run = ProgramRun(self, gtk_settings={"gtk-cursor-blink": blink,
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
        seen = self.quiet(window, pid)
        self.assertTrue(self.at_rest(seen), f"the page kept drawing after the start: {seen} (runs, changes)")
        self.assertEqual(self.field(run), [True, ""])
        return run, window, pid

    def test_caret_stops_blinking_and_blinks_again_at_each_key(self):
        run, window, pid = self.start("true")
        typed = ""
        for key in ("h", "t", "t", "p"):
            self.x.key(key)
            typed += key
            changes = screen_changes(self.x, window, BLINK_LOOK_S)
            self.assertGreaterEqual(changes, BLINKING_CHANGES,
                                    f"the caret did not blink after the key {key}: {changes} changes")
            self.assertEqual(self.field(run), [True, typed])
            seen = self.quiet(window, pid)
            self.assertTrue(self.at_rest(seen),
                            f"the page kept drawing after the key {key}: {seen} (runs, changes)")
            self.assertEqual(self.field(run), [True, typed], "the field lost its focus")

    def test_a_caret_that_is_not_to_blink_stands_still_and_the_page_rests(self):
        # With the blink off, the page's engine draws a still caret but would wake the page
        # at every frame, some two hundred runs a second: the rest `start` waits for catches that.
        run, window, pid = self.start("false")
        typed = ""
        for key in ("h", "t"):
            self.x.key(key)
            typed += key
            changes = screen_changes(self.x, window, BLINK_LOOK_S)
            self.assertLess(changes, BLINKING_CHANGES, f"the caret blinked after the key {key}: {changes} changes")
            self.assertEqual(self.field(run), [True, typed])
            seen = self.quiet(window, pid)
            self.assertTrue(self.at_rest(seen),
                            f"the page kept drawing after the key {key}: {seen} (runs, changes)")


if __name__ == "__main__":
    unittest.main()
