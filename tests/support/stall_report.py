"""What an end-to-end test prints when a WebDriver call or one of its waits
runs out: the driver's log, the program's log and state, every process under
the driver with its threads, and the threads' stacks from the debugger in
batch mode. Each part is bounded: a report stays readable whatever a process
wrote, and a debugger that cannot attach costs its bound, not the run.

    text = report(driver_pid, driver_log_path, env, "what ran out")
"""
import os
import re
import subprocess
import time

APP_ID = "com.zentariozm.morvane.monitor"
# Each part's bound: the start and the end are kept, the middle is left out.
PART_LINES = 300
PART_BYTES = 32 * 1024
# The program has some fifty threads, most with a few frames.
STACK_LINES = 500
STACK_BYTES = 48 * 1024
# For the debugger's look at all the processes together: attaching to the
# web engine's processes and reading their libraries takes some seconds
# each on a busy machine.
STACKS_WAIT = 60


def bounded(text, lines=PART_LINES, size=PART_BYTES):
    """The text within `lines` lines and `size` bytes: its first quarter and
    its last three, as the end of a log or a stack holds the most."""
    kept = text.splitlines()
    if len(kept) > lines:
        head = lines // 4
        kept = kept[:head] + [f"[... {len(kept) - lines} lines left out ...]"] + kept[head - lines:]
    out = "\n".join(kept)
    raw = out.encode(errors="replace")
    if len(raw) > size:
        head = size // 4
        out = (raw[:head].decode(errors="replace") + f"\n[... {len(raw) - size} bytes left out ...]\n" +
               raw[head - size:].decode(errors="replace"))
    return out


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError as e:
        return f"(not readable: {e})"


def process_tree(pid):
    """The process and all its descendants: a child is listed under the thread that started it."""
    found = [pid]
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for c in children:
            found += process_tree(c)
    return found


def _stat(path):
    """(name, state, CPU seconds used) of a process or thread from its stat file."""
    text = read_text(path)
    if "(" not in text:
        return "?", "gone", 0.0
    fields = text[text.rindex(")") + 2:].split()
    try:
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (IndexError, ValueError):
        cpu = 0.0
    return text[text.index("(") + 1:text.rindex(")")], fields[0], cpu


def describe(pid):
    """The process's name, state, CPU time and command line, and each thread's name, state,
    CPU time and kernel wait: a thread that waits with little CPU is blocked, one that runs
    and gains CPU is busy."""
    name, state, cpu = _stat(f"/proc/{pid}/stat")
    cmd = read_text(f"/proc/{pid}/cmdline").replace("\0", " ").strip()
    lines = [f"pid {pid} {name} state {state} cpu {cpu:.2f}s: {cmd}"]
    try:
        tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError:
        tasks = []
    for t in tasks:
        tname, tstate, tcpu = _stat(f"/proc/{pid}/task/{t}/stat")
        wchan = read_text(f"/proc/{pid}/task/{t}/wchan").strip()
        lines.append(f"  thread {t} {tname} {tstate} cpu {tcpu:.2f}s {wchan}")
    return "\n".join(lines)


def stacks(pids, wait=STACKS_WAIT):
    """Each process's threads' stacks by the debugger in batch mode, all at once within `wait` s."""
    runs = {}
    for pid in pids:
        try:
            runs[pid] = subprocess.Popen(
                ["gdb", "-nx", "-batch", "-p", str(pid), "-iex", "set debuginfod enabled off", "-iex", "set auto-load off",
                 "-ex", "set pagination off", "-ex", "set print frame-arguments none", "-ex", "thread apply all bt"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except OSError as e:
            runs[pid] = e
    deadline = time.monotonic() + wait
    found = {}
    for pid, run in runs.items():
        if isinstance(run, OSError):
            found[pid] = f"(no debugger: {run})"
            continue
        try:
            out, _ = run.communicate(timeout=max(0.1, deadline - time.monotonic()))
            found[pid] = out.decode(errors="replace")
        except subprocess.TimeoutExpired:
            run.kill()
            out, _ = run.communicate()
            found[pid] = out.decode(errors="replace") + f"\n(the debugger did not end within {wait} s)"
    # The debugger's line for each thread it meets says nothing the stacks do not.
    return {pid: "\n".join(l for l in text.splitlines() if not re.fullmatch(r"\[New LWP \d+\]", l))
            for pid, text in found.items()}


def program_logs(env):
    """The program's log files' text, oldest first: they go where its settings' folder is."""
    config = env.get("XDG_CONFIG_HOME") or os.path.join(env.get("HOME", "/nonexistent"), ".config")
    folder = os.path.join(config, APP_ID, "logs")
    try:
        names = sorted(os.listdir(folder))
    except OSError as e:
        return f"(no log folder {folder}: {e})"
    return "".join(f"--- {name}\n" + read_text(os.path.join(folder, name)) for name in names)


def report(driver_pid, driver_log, env, what):
    """The whole report on the processes under the driver, as one text."""
    pids = process_tree(driver_pid) if driver_pid else []
    state_file = env.get("MORVANE_TEST_STATE_FILE")
    parts = [
        ("what ran out", what),
        (f"the driver's log ({driver_log})", read_text(driver_log) if driver_log else "(not kept)"),
        ("the program's log", program_logs(env)),
        (f"the program's state ({state_file})", read_text(state_file) if state_file else "(no state file)"),
        ("the processes under the driver", "\n".join(describe(p) for p in pids) or "(none)"),
    ]
    for pid, text in stacks(pids).items():
        parts.append((f"the stacks of pid {pid} {_stat(f'/proc/{pid}/stat')[0]}", text, STACK_LINES, STACK_BYTES))
    out = ["", "====== stall report " + "=" * 40]
    for title, text, *lines in parts:
        out += [f"=== {title}", bounded(text, *lines)]
    out.append("====== end of the stall report " + "=" * 29)
    return "\n".join(out) + "\n"
