"""The stall report of the end-to-end suites, against a stand-in driver that
never answers and a stand-in program under it, with a web process of its
own: a call that runs out, and a test whose wait runs out, each tell the
driver's log, the program's log and state and the stacks of both
processes, every part within its bound.

Run inside scripts/sandbox (a temporary HOME); needs the debugger.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import stall_report  # noqa: E402
from webdriver import WebDriverService, WebDriverTimeout, missing, wait_for  # noqa: E402

# Longer than any part's bound: the report keeps the log's end.
LOG_LINES = 5000

# Answers nothing: each connection is read and held. Its children die with it.
STAND_IN_DRIVER = textwrap.dedent("""\
    #!{python}
    import os, socket, subprocess, sys
    port = int(next(a for a in sys.argv if a.startswith("--port=")).split("=")[1])
    print("stand-in driver: listening on", port, flush=True)
    subprocess.Popen([sys.executable, os.path.join(os.path.dirname(sys.argv[0]), "program.py")])
    server = socket.create_server(("127.0.0.1", port))
    held = []
    while True:
        conn, _ = server.accept()
        conn.recv(65536)
        held.append(conn)
        print("stand-in driver: took a connection", flush=True)
""")

STAND_IN_PROGRAM = textwrap.dedent("""\
    import ctypes, json, os, subprocess, sys, time
    ctypes.CDLL(None).prctl(1, 9)  # killed with its parent
    web = subprocess.Popen([sys.executable, "-c",
                            "import ctypes, time; ctypes.CDLL(None).prctl(1, 9); time.sleep(600)"])
    logs = os.path.join(os.environ["XDG_CONFIG_HOME"], "{app_id}", "logs")
    os.makedirs(logs, exist_ok=True)
    with open(os.path.join(logs, "run.log"), "w") as f:
        for i in range({lines}):
            f.write(f"filler line {{i}}\\n")
        f.write("the program's last log line\\n")
    with open(os.environ["MORVANE_TEST_STATE_FILE"], "w") as f:
        json.dump({{"pid": os.getpid(), "web": web.pid, "windows": {{"main": {{"url": "stand-in://page"}}}}}}, f)
    time.sleep(600)
""")

# A suite whose wait runs out, and one that passes, as the e2e suites run.
CHILD_SUITE = textwrap.dedent("""\
    import os, sys, unittest
    sys.path.insert(0, {support!r})
    from webdriver import WebDriverService, wait_for

    class Suite(unittest.TestCase):
        def test(self):
            driver = WebDriverService(os.environ, os.environ["DRIVER_LOG"])
            self.addCleanup(driver.stop)
            self.assertTrue(wait_for(lambda: os.path.exists(os.environ["MORVANE_TEST_STATE_FILE"]), 30))
            self.assertTrue(wait_for(lambda: {passes}, 1), "the wait ran out")

    unittest.main()
""")


class StallReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("gdb"):
            raise missing("needs the debugger (scripts/setup --tests)")
        try:
            with open("/proc/sys/kernel/yama/ptrace_scope") as f:
                scope = int(f.read())
        except (OSError, ValueError):
            scope = 0
        if scope > 0 and os.geteuid() != 0:
            raise missing("the debugger may attach only to its own children here (kernel.yama.ptrace_scope)")

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        driver = os.path.join(bin_dir, "WebKitWebDriver")
        with open(driver, "w") as f:
            f.write(STAND_IN_DRIVER.format(python=sys.executable))
        os.chmod(driver, 0o755)
        with open(os.path.join(bin_dir, "program.py"), "w") as f:
            f.write(STAND_IN_PROGRAM.format(app_id=stall_report.APP_ID, lines=LOG_LINES))
        self.env = dict(os.environ)
        self.env.update({
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "MORVANE_TEST_STATE_FILE": os.path.join(self.dir, "state.json"),
            "DRIVER_LOG": os.path.join(self.dir, "webdriver.log"),
        })

    def state(self):
        with open(self.env["MORVANE_TEST_STATE_FILE"]) as f:
            return json.load(f)

    def check_report(self, text):
        """Each part is there, the program's and its web process's stacks with frames, all bounded."""
        state = self.state()
        self.assertIn("stand-in driver: took a connection", text)
        self.assertIn("the program's last log line", text)
        self.assertRegex(text, r"\[\.\.\. \d+ lines left out \.\.\.\]")
        self.assertNotIn(f"filler line {LOG_LINES // 2}\n", text)
        self.assertIn('"url": "stand-in://page"', text)
        for pid in (state["pid"], state["web"]):
            self.assertRegex(text, rf"pid {pid} python3?\S* state S cpu \d+\.\d\ds: ")
            self.assertRegex(text, rf"  thread {pid} python3?\S* S cpu \d+\.\d\ds \w+")
            stack = re.search(rf"=== the stacks of pid {pid} .*?\n(.*?)\n===", text, re.S)
            self.assertIsNotNone(stack, f"no stacks of pid {pid}")
            self.assertRegex(stack.group(1), r"(?m)^Thread 1 .*\n#0 +\S.*\n#1 +0x[0-9a-f]+ in ",
                             f"no frames in the stacks of pid {pid}")
        parts = text.count("\n=== ")
        self.assertLess(len(text), parts * (stall_report.PART_BYTES + 200))

    def test_a_call_that_runs_out_holds_the_report_of_that_moment(self):
        driver = WebDriverService(self.env, self.env["DRIVER_LOG"])
        self.addCleanup(driver.stop)
        self.assertTrue(wait_for(lambda: os.path.exists(self.env["MORVANE_TEST_STATE_FILE"]), 30))
        with self.assertRaises(WebDriverTimeout) as raised:
            driver.call("POST", "/session/1/elements", {"using": "css selector", "value": "x"}, timeout=2)
        text = str(raised.exception)
        self.assertIn("POST /session/1/elements went unanswered for 2 s", text)
        self.check_report(text)

    def test_a_failing_test_prints_the_report_and_a_passing_one_none(self):
        for passes in (False, True):
            with self.subTest(passes=passes):
                if os.path.exists(self.env["MORVANE_TEST_STATE_FILE"]):
                    os.remove(self.env["MORVANE_TEST_STATE_FILE"])
                suite = os.path.join(self.dir, f"suite_{passes}.py")
                with open(suite, "w") as f:
                    f.write(CHILD_SUITE.format(support=os.path.join(os.path.dirname(__file__), "..", "support"),
                                               passes=passes))
                run = subprocess.run([sys.executable, suite], env=self.env, capture_output=True, text=True,
                                     timeout=300)
                if passes:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertNotIn("stall report", run.stderr)
                else:
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn("the wait ran out", run.stderr)
                    self.check_report(run.stderr)


if __name__ == "__main__":
    unittest.main()
