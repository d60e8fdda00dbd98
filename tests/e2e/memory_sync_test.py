"""Memory sync in the running program on the Chromium layer: the fake hosted
workspace is the test file's site, and a Memory tab asks the sync routes for
the status, the connect preview, a connect and a run. Without a person signed
in through the main-site tab, connecting asks for that sign-in and nothing
reaches the workspace."""
import json
import os
import subprocess
import sys
import tempfile

from devtools_page import wait_for_page
from shell_session_test import check, free_port, quit_program, start, stop_with_log, wait_until

SIGN_IN = "Sign in to your workspace in an Elvast tab first."


def fetch(page, method, path, body=None):
    """[status, JSON answer] of a request from the Memory page."""
    options = {"method": method}
    if body is not None:
        options["body"] = json.dumps(body)
        options["headers"] = {"Content-Type": "application/json"}
    return page.evaluate(f"fetch({json.dumps(path)}, {json.dumps(options)})"
                         ".then(async r => [r.status, await r.json()])")


def main():
    elvast, fake, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp()
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "xdg")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "xdg-config")
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    workspace = subprocess.Popen([fake], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    hello = json.loads(workspace.stdout.readline())
    origin = f"https://127.0.0.1:{hello['port']}"
    fixture = os.path.join(work, "fixture")
    os.makedirs(fixture)
    with open(os.path.join(fixture, "cert.pem"), "w") as out:
        out.write(hello["certificate"])
    port = free_port()
    with open(os.path.join(fixture, "fixture.json"), "w") as out:
        json.dump({"origin": origin, "content": origin + "/", "certificate": "cert.pem",
                   "data": os.path.join(work, "data"), "debugPort": port}, out)

    program, shell = start(elvast, fixture, work, port)
    try:
        wait_until(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "the shell page has no bridge")
        check(shell.invoke("browser_tab", {"action": "memory", "tab": "tab-1"}) == {"ok": {"ok": True}}, "memory tab")
        memory = wait_for_page(port, "memory.localhost")
        wait_until(lambda: memory.evaluate("document.readyState") == "complete", "the Memory page did not load")

        status, answer = fetch(memory, "GET", "/elvast/api/local/sync/status")
        check(status == 200, f"status: {status} {answer}")
        check(answer["connected"] is False and answer["link"] is None and answer["origin"] == origin,
              f"status: {answer}")
        check(answer["running"] is False and answer["conflicts"] == [], f"status: {answer}")

        status, answer = fetch(memory, "GET", "/elvast/api/local/sync/preview")
        check((status, answer) == (200, {"needsSignIn": True, "reason": SIGN_IN}), f"preview: {status} {answer}")
        status, answer = fetch(memory, "POST", "/elvast/api/local/sync/connect", {"remote": {"create": "Shared"}})
        check((status, answer) == (401, {"error": SIGN_IN}), f"connect: {status} {answer}")
        status, answer = fetch(memory, "POST", "/elvast/api/local/sync/run")
        check((status, answer) == (409, {"error": "This computer is not connected to a workspace."}),
              f"run: {status} {answer}")
        status, answer = fetch(memory, "GET", "/elvast/api/local/sync/run")
        check(status == 404, f"GET run: {status} {answer}")
        status, answer = fetch(memory, "POST", "/elvast/api/local/sync/conflicts/x/resolve", {"choice": "yours"})
        check(status == 400, f"resolve: {status} {answer}")

        # The person opens the workspace panel: it asks them to sign in first.
        # On the headless layer the tab's own first load is still refused by the
        # scheme guard, while the page's requests are answered: the served page
        # is written into the tab, so its scripts run against the program.
        if not memory.evaluate("!!document.getElementById('local-workspace')"):
            memory.evaluate("fetch('/index.html').then(r => r.text()).then(t => { document.open(); document.write(t); "
                            "document.close(); })")
        wait_until(lambda: memory.evaluate("!!document.getElementById('local-workspace')"),
                   "the Memory page did not show its Workspace button")
        memory.evaluate("document.getElementById('local-workspace').click()")
        wait_until(lambda: memory.evaluate("!document.getElementById('sync-signin').hidden"), "no sign-in offer")
        shown = memory.evaluate("document.getElementById('sync-message').textContent")
        check(shown == "", f"the panel repeats its sign-in sentence: {shown}")
        check(memory.evaluate("document.getElementById('sync-connected').hidden"), "a panel without a connection")
        os.makedirs(shots, exist_ok=True)
        memory.screenshot(os.path.join(shots, "memory-sync-panel.png"))

        quit_program(shell, program)
    except BaseException:
        stop_with_log(program, work)
        raise
    finally:
        workspace.stdin.close()
        workspace.wait(timeout=10)
    print("ok")


if __name__ == "__main__":
    main()
