"""A small W3C WebDriver client over WebKitWebDriver, standard library only.

    driver = WebDriverService(port)            # starts WebKitWebDriver on 127.0.0.1
    session = driver.new_session(program, args=[], env=...)
    session.execute_async("arguments[0](document.title)")
    driver.stop()

The program WebKitWebDriver starts inherits the driver's environment.

A call that goes unanswered raises WebDriverTimeout, whose text is the stall
report (stall_report.py) taken at that moment; and a test that fails while a
driver runs prints that report for each driver running, as a wait that runs
out ends in a failure: the output tells what the processes were doing.
"""
import http.client
import json
import os
import socket
import subprocess
import sys
import time
import unittest

from stall_report import report


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The bound of every wait of the end-to-end suites: what a start of the
# window program needs on a busy two-core machine. A wait ends as soon as its
# condition holds, so a long bound costs nothing when all is well.
SLOW_WAIT = 90


class WebDriverError(Exception):
    pass


class WebDriverTimeout(TimeoutError):
    """A call the driver did not answer within its bound; the text holds the stall report."""


# The drivers running, for the report of a failing test.
_running = []


def _report_on_failure(name):
    original = getattr(unittest.TestResult, name)

    def reported(self, test, *args):
        err = args[-1]
        # A stalled call's error carries its own report, taken when it ran out.
        if err is not None and not isinstance(err[1], WebDriverTimeout):
            for service in list(_running):
                sys.stderr.write(service.report(f"{test} failed: {err[0].__name__}: {err[1]}"))
                sys.stderr.flush()
        return original(self, test, *args)

    setattr(unittest.TestResult, name, reported)


# Called as the failure happens, before any clean-up ends the program.
for _name in ("addError", "addFailure", "addSubTest"):
    _report_on_failure(_name)


class Session:
    def __init__(self, service, session_id):
        self.service = service
        self.id = session_id

    def _call(self, method, path, body=None, timeout=SLOW_WAIT):
        return self.service.call(method, f"/session/{self.id}{path}", body, timeout)

    def url(self):
        return self._call("GET", "/url")

    def navigate(self, url, timeout=SLOW_WAIT):
        return self._call("POST", "/url", {"url": url}, timeout)

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=SLOW_WAIT):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def invoke(self, command, args=None):
        """{'ok': value} or {'err': error} of window.__MORVANE__.invoke."""
        return self.execute_async(
            "var done = arguments[2];"
            "window.__MORVANE__.invoke(arguments[0], arguments[1])"
            ".then(function (v) { done({ok: v}); }, function (e) { done({err: e}); });",
            command,
            {} if args is None else args,
        )


def missing(reason):
    """What a test whose tool or display is missing raises: a skip, but under
    CI, where scripts/setup installed every tool, a failure."""
    import unittest

    if os.environ.get("CI"):
        return AssertionError(reason + " (under CI every tool must be there: scripts/setup)")
    return unittest.SkipTest(reason)


def wait_for(predicate, timeout=SLOW_WAIT, step=0.1):
    """The first true value `predicate` gives within `timeout` seconds, else its last."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def end_process(proc, grace=5):
    """Asks a child to end, kills it after `grace` seconds, and reaps it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class WebDriverService:
    def __init__(self, env=None, log_path=None):
        self.port = free_port()
        self.env = dict(os.environ if env is None else env)
        self.log_path = log_path
        self.log = open(log_path, "wb") if log_path else subprocess.DEVNULL
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        _running.append(self)
        deadline = time.time() + SLOW_WAIT
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise WebDriverError("WebKitWebDriver did not start\n" + self.report("the driver's start"))

    def report(self, what):
        """The stall report on the driver and what runs under it."""
        if self.log is not subprocess.DEVNULL:
            self.log.flush()
        pid = self.proc.pid if self.proc.poll() is None else None
        return report(pid, self.log_path, self.env, what)

    def call(self, method, path, body=None, timeout=SLOW_WAIT):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            data = json.dumps(body).encode() if body is not None else None
            conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read() or b"{}")
        except TimeoutError as e:
            what = f"{method} {path} went unanswered for {timeout} s"
            raise WebDriverTimeout(what + "\n" + self.report(what)) from e
        finally:
            conn.close()
        value = reply.get("value")
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(f"{value['error']}: {value.get('message', '')}")
        return value

    def new_session(self, program, args=(), timeout=2 * SLOW_WAIT):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": list(args)}}}}
        value = self.call("POST", "/session", caps, timeout)
        return Session(self, value["sessionId"])

    def stop(self):
        if self in _running:
            _running.remove(self)
        end_process(self.proc)
        if self.log is not subprocess.DEVNULL:
            self.log.close()
