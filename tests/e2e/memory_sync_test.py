"""Memory sync in the running program on the Chromium layer: the fake hosted
workspace is the test file's site, and a Memory tab asks the sync routes for
the status, the connect preview, a connect and a run. Without a person signed
in through the main-site tab, connecting asks for that sign-in and nothing
reaches the workspace."""
import json
import os
import sqlite3
import subprocess
import sys

from devtools_page import wait_for_page
from shell_session_test import check, write_fixture, quit_program, start, stop_with_log, wait_until, work_folder

SIGN_IN = "Sign in to your workspace in an Elvast tab first."


def fetch(page, method, path, body=None):
    """[status, JSON answer] of a request from the Memory page."""
    options = {"method": method}
    if body is not None:
        options["body"] = json.dumps(body)
        options["headers"] = {"Content-Type": "application/json"}
    return page.evaluate(f"fetch({json.dumps(path)}, {json.dumps(options)})"
                         ".then(async r => [r.status, await r.json()])")


def start_in_memory(elvast, fixture, work, port):
    """Starts the program with Memory as its launch target: the shell page
    opens the Memory tab as the window's shown tab. A tab opened from outside
    the shell's session would be hidden again when the shell shows its own
    active tab, and a hidden tab's window draws no frame to take a screenshot of."""
    return start(elvast, fixture, work, port, "--open", "app:memory")


def open_memory(port):
    """The Memory tab's page with the Workspace button ready."""
    memory = wait_for_page(port, "memory.localhost")
    wait_until(lambda: memory.evaluate("document.readyState") == "complete", "the Memory page did not load")
    wait_until(lambda: memory.evaluate("!!document.getElementById('local-workspace')"),
               "the Memory page did not show its Workspace button")
    return memory


def open_panel(memory):
    """Clicks "Workspace…" once, when the page's script has turned it on, and waits for its panel."""
    wait_until(lambda: memory.evaluate("!document.getElementById('local-workspace').disabled"),
               "the Workspace button stayed off")
    memory.evaluate("document.getElementById('local-workspace').click()")
    wait_until(lambda: memory.evaluate("document.getElementById('sync-dialog').open"), "the Workspace panel did not open")


def seed_connection(data, origin):
    """A link with its last result and one open conflict, as an earlier sync left them."""
    database = sqlite3.connect(os.path.join(data, "memory", "memory.sqlite"))
    result = {"ok": True, "at": "2026-12-14T10:00:00.000Z", "pushed": 1, "pulled": 2, "createdInWorkspace": 0,
              "createdHere": 0, "trashedHere": 0, "trashedInWorkspace": 0, "conflicts": 1, "openConflicts": 1,
              "failures": [{"id": "x", "title": "Budget", "reason": "The workspace refused the record."}]}
    database.execute("INSERT INTO sync_link VALUES (1,?,?,?,?,NULL,?,?,?,?,?)",
                     (origin, "acct-1", "person@example.test", "Fake workspace", "root-1", "Shared",
                      "2026-12-14T09:00:00.000Z", "2026-12-14T10:00:00.000Z", json.dumps(result)))
    local = json.dumps({"body": "Pack light", "data": {}, "props": {}, "tags": [], "title": "Trip notes", "type": "note"})
    database.execute("INSERT INTO sync_conflicts VALUES (?,?,?,?,?,?,NULL,?,NULL)",
                     ("0f0e0d0c-0b0a-4908-8706-050403020100", "10000000-0000-4000-8000-000000000001", "remote-1",
                      "remote-deleted", "Trip notes", local, "2026-12-14T10:00:00.000Z"))
    database.commit()
    database.close()


def main():
    elvast, fake, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    work = work_folder()
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "xdg")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "xdg-config")
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    workspace = subprocess.Popen([fake], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    hello = json.loads(workspace.stdout.readline())
    origin = f"https://127.0.0.1:{hello['port']}"
    fixture, port = write_fixture(work, origin, hello["certificate"])

    program, shell = start_in_memory(elvast, fixture, work, port)
    try:
        wait_until(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "the shell page has no bridge")
        memory = open_memory(port)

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
        open_panel(memory)
        wait_until(lambda: memory.evaluate("!document.getElementById('sync-signin').hidden"), "no sign-in offer")
        shown = memory.evaluate("document.getElementById('sync-message').textContent")
        check(shown == "", f"the panel repeats its sign-in sentence: {shown}")
        check(memory.evaluate("document.getElementById('sync-connected').hidden"), "a panel without a connection")
        os.makedirs(shots, exist_ok=True)
        memory.screenshot(os.path.join(shots, "memory-sync-panel.png"))
        quit_program(shell, program)

        # Connected earlier, with a record changed on both sides: the panel
        # shows the link, settles the conflict and runs a sync, whose refusal
        # (nobody signed in through the main-site tab) it shows.
        seed_connection(os.path.join(work, "data"), origin)
        program, shell = start_in_memory(elvast, fixture, work, port)
        wait_until(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "no bridge after restart")
        memory = open_memory(port)
        open_panel(memory)
        wait_until(lambda: memory.evaluate("!document.getElementById('sync-connected').hidden"), "no connected panel")
        facts = memory.evaluate("[...document.querySelectorAll('.sync-facts dd')].map(d => d.textContent)")
        check(facts[:3] == ["person@example.test", "Everything on this computer", "Shared"], f"facts: {facts}")
        check(memory.evaluate("document.querySelectorAll('#sync-conflicts li').length") == 1, "the conflict is not listed")
        failures = memory.evaluate("document.getElementById('sync-failures').textContent")
        check(failures == "Budget: The workspace refused the record.", f"failures: {failures}")
        memory.screenshot(os.path.join(shots, "memory-sync-connected.png"))
        memory.evaluate("document.querySelector('#sync-conflicts button').click()")
        wait_until(lambda: memory.evaluate("document.getElementById('sync-conflicts-box').hidden"),
                   "the settled conflict stayed")
        memory.evaluate("document.getElementById('sync-run').click()")
        wait_until(lambda: memory.evaluate("document.getElementById('sync-result').textContent") ==
                   "The last sync did not run: " + SIGN_IN, "the refused sync is not shown")
        chip = memory.evaluate("document.getElementById('local-sync-state').textContent")
        check(chip == "Not synced", f"the header says {chip} after a sync that did not run")
        memory.screenshot(os.path.join(shots, "memory-sync-refused.png"))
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
