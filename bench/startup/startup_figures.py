"""Start-up figures of the whole program in test mode on its headless
layer: the time from starting it to the first Memory request it answers
(the Memory tab opened from the shell page as soon as the page can ask,
and the first API answer that page gets), and the resident memory of the
program with its browser when idle with that one Memory tab open.

    python3 bench/startup/startup_figures.py <build folder>

Each start after the first reuses the data folder, as a person's daily
start does; the first start, which makes the data folder, is its own row.
Prints the rows as `make bench` gathers them, with a note saying where the
time goes."""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from devtools_page import DevtoolsPage, page_targets  # noqa: E402
from shell_session_test import headless_fixture  # noqa: E402

STARTS = 5
IDLE_SECONDS = 5

# The first answered API request of the page, as an absolute time in ms.
FIRST_ANSWER = """new Promise(done => {
  const look = () => {
    const answered = performance.getEntriesByType('resource')
      .filter(e => e.initiatorType === 'fetch' || e.initiatorType === 'xmlhttprequest')
      .map(e => e.responseEnd).filter(t => t > 0);
    if (answered.length) done(performance.timeOrigin + Math.min(...answered));
    else setTimeout(look, 5);
  };
  look();
})"""
PAGE_ANSWERED = "performance.timeOrigin + performance.getEntriesByType('navigation')[0].responseEnd"


def poll(test, what, patience=60):
    deadline = time.time() + patience
    while time.time() < deadline:
        try:
            value = test()
        except (OSError, AssertionError, ValueError):
            value = None
        if value:
            return value
        time.sleep(0.005)
    raise RuntimeError(f"timed out waiting for {what}")


def page(port, url_part):
    for target in page_targets(port):
        if url_part in target.get("url", ""):
            return DevtoolsPage(target["webSocketDebuggerUrl"])
    return None


def descendants(pid):
    """The process and every process below it, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, frontier = [pid], [pid]
    while frontier:
        frontier = [child for child, parent in parents.items() if parent in frontier]
        found += frontier
    return found


def kilobytes(pid, path, key):
    try:
        with open(f"/proc/{pid}/{path}") as lines:
            for line in lines:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_start(elvast, fixture, port, work, measure_memory):
    log = open(os.path.join(work, "out.log"), "ab")
    started = time.time()
    program = subprocess.Popen([elvast, "--fixture", fixture], stdout=log, stderr=log)
    times = {}
    try:
        poll(lambda: page_targets(port) is not None, "the debugging port")
        times["browser answers"] = time.time()
        shell = poll(lambda: page(port, "elvast.localhost/index.html"), "the shell page")
        poll(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "the shell's bridge")
        times["shell page ready"] = time.time()
        times["shell page answered"] = shell.evaluate(PAGE_ANSWERED) / 1000
        answer = shell.invoke("browser_tab", {"action": "memory", "tab": "tab-1"})
        if answer != {"ok": {"ok": True}}:
            raise RuntimeError(f"the Memory tab did not open: {answer}")
        times["Memory tab opened"] = time.time()
        memory = poll(lambda: page(port, "memory.localhost"), "the Memory page")
        # A restored session may have opened the tab before the call above:
        # its view then shows the address while the empty document it starts
        # with still runs, and a script run there dies with that document.
        if not memory.wait_for_document("memory.localhost", time.time() + 60):
            raise RuntimeError("the Memory page's document did not load")
        times["Memory page answered"] = memory.evaluate(PAGE_ANSWERED) / 1000
        times["first Memory API answer"] = memory.evaluate(FIRST_ANSWER) / 1000
        # The popup page is made beside the shell page, off the way to Memory.
        popup = poll(lambda: page(port, "elvast.localhost/popup.html"), "the popup page")
        times["popup page answered"] = poll(lambda: popup.evaluate(PAGE_ANSWERED), "the popup's answer") / 1000
        memory_kb = None
        if measure_memory:
            time.sleep(IDLE_SECONDS)
            processes = descendants(program.pid)
            memory_kb = (sum(kilobytes(p, "smaps_rollup", "Pss") for p in processes),
                         kilobytes(program.pid, "status", "VmRSS"), len(processes))
        try:
            shell.invoke("desktop_window", {"action": "closeConfirmed"})
        except (AssertionError, OSError):
            pass
        program.wait(timeout=60)
        return {name: (at - started) * 1000 for name, at in times.items()}, memory_kb
    finally:
        if program.poll() is None:
            leftovers = descendants(program.pid)
            for pid in leftovers:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            program.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    elvast = os.path.abspath(os.path.join(build, "elvast"))
    if not os.access("/usr/bin/chromium", os.X_OK):
        print("note\tChromium is not installed: the start-up rows are left out")
        return
    with tempfile.TemporaryDirectory(prefix="elvast-startup-") as work:
        fixture, port = headless_fixture(work)
        first, _ = one_start(elvast, fixture, port, work, False)
        runs = [one_start(elvast, fixture, port, work, i == 0) for i in range(STARTS)]
    stages = sorted(first, key=lambda stage: statistics.median(times[stage] for times, _ in runs))
    median = {stage: statistics.median(times[stage] for times, _ in runs) for stage in stages}
    pss, own_rss, processes = runs[0][1]
    answer = median["first Memory API answer"]
    # The desktop layer's rows weigh the start against a bare web view; the
    # headless rows have no such yardstick and no goal, and are there to be
    # read beside the same rows of an earlier run.
    print(f"figure\tstart to the first answered Memory request\ttest mode, headless\t{answer:.0f} ms\t-\t-")
    print(f"figure\tfirst start to the first answered Memory request\tnew data folder"
          f"\t{first['first Memory API answer']:.0f} ms\t-\t-")
    print(f"figure\tresident memory idle, one Memory tab\t{processes} processes, PSS\t{pss / 1024:.0f} MiB\t-\t-")
    print(f"figure\tresident memory idle, the program alone\tRSS\t{own_rss / 1024:.0f} MiB\t-\t-")
    print("note\tstart, median of %d: %s" % (STARTS, ", ".join(f"{stage} {median[stage]:.0f} ms" for stage in stages)))


if __name__ == "__main__":
    main()
