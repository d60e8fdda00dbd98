"""The running program on the Chromium layer: its shell page opens a website
tab (a page this test serves), a Memory tab and a Corvana tab, switches,
reorders and closes them, opens a popup whose page answers, and quits; the
next start brings the saved window and its tabs back."""
import atexit
import glob
import http.server
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from devtools_page import wait_for_page

OK = {"ok": {"ok": True}}


def work_folder():
    """A throwaway folder for one check, removed when the check ends however
    it ends; the program and the browser it starts keep their temporary
    files in it too, so that a browser ended by force leaves nothing behind."""
    work = tempfile.mkdtemp(prefix="elvast-e2e-")
    atexit.register(shutil.rmtree, work, ignore_errors=True)
    os.environ["TMPDIR"] = os.path.join(work, "tmp")
    os.mkdir(os.environ["TMPDIR"])
    return work


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_fixture(work, origin, certificate):
    """Writes the test-mode fixture that sends the program to a fake site
    serving `certificate` at `origin`; answers its folder and the
    program's debugging port."""
    fixture = os.path.join(work, "fixture")
    os.makedirs(fixture)
    with open(os.path.join(fixture, "cert.pem"), "w") as out:
        out.write(certificate)
    port = free_port()
    with open(os.path.join(fixture, "fixture.json"), "w") as out:
        json.dump({"origin": origin, "content": origin + "/", "certificate": "cert.pem",
                   "data": os.path.join(work, "data"), "debugPort": port}, out)
    return fixture, port


class LocalPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Local page</title><p>Served by the test.</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def wait_until(test, what, patience=30):
    deadline = time.time() + patience
    while time.time() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(what)


def launch(elvast, fixture, work, *arguments):
    """Starts the program in `work` with its output in out.log. A crash there
    leaves a core the exit check turns into every thread's stack, since a
    crash that comes once in many loaded runs is otherwise seen only as a
    signal number."""
    def allow_core():
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    log = open(os.path.join(work, "out.log"), "ab")
    program = subprocess.Popen([elvast, "--fixture", fixture, *arguments], stdout=log, stderr=log, cwd=work,
                               preexec_fn=allow_core)
    program.elvast, program.work = elvast, work
    return program


def crash_stacks(program):
    """Every thread's stack from the core a crashed program left, or why there is none."""
    cores = glob.glob(os.path.join(program.work, "core*"))
    if not cores:
        return "No core was left (this machine's core pattern sends it elsewhere)."
    if not shutil.which("gdb"):
        return f"A core is at {cores[0]}; gdb is not installed to read it."
    read = subprocess.run(["gdb", "--batch", "-nx", "-ex", "thread apply all bt 30", program.elvast, cores[0]],
                          capture_output=True, text=True, timeout=300)
    return read.stdout[-60000:]


def check_exit(program, code):
    if code is not None and code < 0:
        sys.stderr.write(crash_stacks(program) + "\n")
    check(code == 0, f"the program exited with {code}")


def quit_program(shell, program):
    """The last window's confirmed close quits; the page may go before its answer does."""
    try:
        answer = shell.invoke("desktop_window", {"action": "closeConfirmed"})
        check(answer == OK, f"quit: {answer}")
    except (AssertionError, OSError) as gone:
        if "connection closed" not in str(gone) and not isinstance(gone, OSError):
            raise
    check_exit(program, program.wait(timeout=60))


def stop_with_log(program, work):
    """Ends a program that failed its check and shows what it wrote."""
    program.kill()
    with open(os.path.join(work, "out.log"), "rb") as log:
        sys.stderr.write(log.read().decode(errors="replace"))


def headless_fixture(work):
    """A test-mode fixture over the data folder <work>/data with a throwaway
    certificate and a free debugging port, for a program on its headless
    layer (no display), whose pages the test reaches; (fixture, port)."""
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "xdg")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "xdg-config")
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    fixture = os.path.join(work, "fixture")
    os.makedirs(fixture)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-days", "1", "-keyout", os.path.join(fixture, "key.pem"),
                    "-out", os.path.join(fixture, "cert.pem")], check=True, capture_output=True)
    port = free_port()
    with open(os.path.join(fixture, "fixture.json"), "w") as out:
        json.dump({"origin": "https://127.0.0.1:9", "content": "https://127.0.0.1:9/", "certificate": "cert.pem",
                   "data": os.path.join(work, "data"), "debugPort": port}, out)
    return fixture, port


def tab_order(session):
    """The tabs of a saved session as the strip shows them, in order."""
    return [(tab["id"], tab.get("title")) for tab in session["tabs"]]


def start(elvast, fixture, work, port, *arguments):
    program = launch(elvast, fixture, work, *arguments)
    return program, wait_for_page(port, "elvast.localhost/index.html")


def main():
    elvast = sys.argv[1]
    work = work_folder()
    fixture, port = headless_fixture(work)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LocalPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    site = f"http://127.0.0.1:{server.server_address[1]}/"

    program, shell = start(elvast, fixture, work, port)
    try:
        wait_until(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "the shell page has no bridge")
        check(shell.invoke("browser_tab", {"action": "site", "tab": "tab-1", "url": site}) == OK, "site tab")
        tab = wait_for_page(port, site)
        wait_until(lambda: tab.evaluate("document.title") == "Local page", "the local page did not load")
        check(tab.evaluate("typeof window.__elvast") == "undefined", "a tab page has the command function")
        check(shell.invoke("browser_tab", {"action": "memory", "tab": "tab-2"}) == OK, "memory tab")
        wait_for_page(port, "memory.localhost")
        answer = shell.invoke("browser_tab", {"action": "corvana", "tab": "tab-3"})
        check(answer == OK, f"corvana tab: {answer}")
        wait_for_page(port, "corvana.localhost")
        check(shell.invoke("browser_tab", {"action": "site", "tab": "tab-1"}) == OK, "switch back")
        located = shell.invoke("browser_tab", {"action": "locate", "tab": "tab-1"})
        check(located == {"ok": {"ok": True, "url": site}}, f"locate: {located}")
        check(shell.invoke("browser_tab", {"action": "closeMemory", "tab": "tab-2"}) == OK, "close")
        # A reorder is the page's saved session in its new order.
        session = {"activeId": "tab-1", "tabs": [{"id": "tab-3", "title": "Corvana"}, {"id": "tab-1", "title": "Local page"}]}
        check(shell.invoke("browser_state", {"action": "save", "value": {"session": session}}) == OK, "save")

        request = {"action": "open", "nonce": "0123456789abcdef", "kind": "menu", "id": "tab-menu",
                   "html": "<button data-act='rename'>Rename</button>",
                   "anchor": {"x": 40, "y": 30, "width": 80, "height": 24}, "viewport": {"width": 1280, "height": 800}}
        check(shell.invoke("chrome_popup", {"request": request}) == OK, "popup")
        popup = wait_for_page(port, "popup.html")
        wait_until(lambda: popup.evaluate("document.querySelector('#tab-menu button')?.textContent") == "Rename",
                   "the popup page did not show the request")
        answer = popup.invoke("popup_event", {"event": {"type": "act", "nonce": "0123456789abcdef", "act": "rename"}})
        check(answer == OK, f"popup event: {answer}")
        stale = popup.invoke("popup_event", {"event": {"type": "act", "nonce": "old"}})
        check(stale == {"ok": {"ok": False, "stale": True}}, f"stale popup event: {stale}")

        quit_program(shell, program)
        # The page keeps saving its own tabs (a title that arrives late is a
        # save of its own), so the last save before the quit may be the
        # page's rather than the one above: what must come back is whichever
        # the first run left on disk.
        with open(os.path.join(work, "data", "desktop", "browser-tabs.json")) as saved_file:
            saved = json.load(saved_file)["windows"]["main"]["session"]
        check(saved["tabs"], f"the quit kept no tabs: {saved}")

        program, shell = start(elvast, fixture, work, port)
        wait_until(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "no bridge after restart")
        loaded = shell.invoke("browser_state", {"action": "load"})
        check(tab_order(loaded["ok"]["session"]) == tab_order(saved), f"the saved tabs did not come back: {loaded}")
        listed = shell.invoke("desktop_window", {"action": "list"})
        check(listed == {"ok": {"ok": True, "windows": [{"label": "main", "title": "Local page"}]}}, f"list: {listed}")
        quit_program(shell, program)
    except BaseException:
        stop_with_log(program, work)
        raise
    finally:
        server.shutdown()
    print("ok")


if __name__ == "__main__":
    main()
