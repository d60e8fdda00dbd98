"""Delivery in the running program: from a Corvana tab a person asks for an
app; the background runner claims the job, Claude Code (played by the fake
first on PATH) asks a question the Assistant answers and writes a small web
app, the runner packages it, verifies it in headless chromium and registers
the release; the job ends released, the release opens over loopback and
closing it stops its server."""
import json
import os
import shutil
import socket
import sqlite3
import sys
import tempfile
import urllib.request
from contextlib import closing

from devtools_page import wait_for_page
from shell_session_test import check, headless_fixture, quit_program, start, stop_with_log, wait_until, work_folder

QUESTION = "Which colour should the title be?"


def out(message):
    return "out " + json.dumps(message)


def write(path, text):
    return f"write {path} {json.dumps(text)}"


def result(text):
    return out({"type": "result", "subtype": "success", "is_error": False, "result": text, "session_id": "s1",
                "total_cost_usd": 0.02, "num_turns": 2})


def answer_file(work):
    """Where the builder leaves the answer it got: Corvana's work folder, which jobs are granted."""
    return os.path.join(work, "data", "corvana", "work", "answer")


def fake_claude(work, fake):
    """`claude` on PATH: the builder's script, or the Assistant's for a tool-less coordinator run.

    The builder runs in the job's wall, which shows it Claude Code's
    installation and lets it write only the job's folders: the scripts and the
    fake itself are kept beside `claude`, and the builder writes the answer it
    got in the work folder granted to jobs. The person's own Claude Code state
    (CLAUDE_CONFIG_DIR) is a folder of the test's, out of the builder's reach."""
    state = os.path.join(work, "claude-state")
    os.makedirs(state)
    os.environ["CLAUDE_CONFIG_DIR"] = state
    folder = os.path.join(work, "bin")
    os.makedirs(folder)
    builder = [
        "read /dev/null",  # the request
        out({"type": "system", "subtype": "init", "session_id": "s1", "model": "fake", "permissionMode": "default",
             "tools": []}),
        out({"type": "control_request", "request_id": "q1",
             "request": {"subtype": "can_use_tool", "tool_name": "AskUserQuestion",
                         "input": {"questions": [{"question": QUESTION,
                                                  "options": [{"label": "Blue"}, {"label": "Green"}]}]}}}),
        f"read {answer_file(work)}",
        write("index.html", "<!doctype html><html><head><title>Greeting</title></head>"
                            "<body><h1 id=\"title\" style=\"color: blue\">Hello</h1></body></html>"),
        write("elvast/checks/title.js",
              "export default async (t) => { t.expect(t.text('#title') === 'Hello', 'the title says Hello'); }"),
        result("A page that greets in blue."),
        "read-to-eof /dev/null",
    ]
    assistant = [f"read {work}/consulted", result(json.dumps({QUESTION: "Blue"}))]
    for name, lines in (("builder", builder), ("assistant", assistant)):
        with open(os.path.join(folder, name), "w") as script:
            script.write("\n".join(lines) + "\n")
    shutil.copy(fake, os.path.join(folder, "fake_claude"))
    with open(os.path.join(folder, "claude"), "w") as wrapper:
        wrapper.write(f"""#!/bin/sh
script={folder}/builder
case "$*" in *--no-session-persistence*) script={folder}/assistant ;; esac
ELVAST_FAKE_CLAUDE_SCRIPT="$script" exec {folder}/fake_claude "$@"
""")
    os.chmod(os.path.join(folder, "claude"), 0o755)
    return folder


def has_table(database, table):
    if not os.path.exists(database):
        return False
    with closing(sqlite3.connect(database, timeout=10)) as connection:
        return connection.execute("SELECT 1 FROM sqlite_master WHERE name=?", (table,)).fetchone() is not None


def grant_projects_folder(data):
    """The person grants Corvana's work folder with Claude Code allowed, as Devices records it."""
    work = os.path.join(data, "corvana", "work")
    os.makedirs(work, exist_ok=True)
    database = os.path.join(data, "devices", "devices.sqlite")
    # The program makes the file a moment before its tables, a moment a busy
    # computer stretches: the grant waits for the table it goes in.
    wait_until(lambda: has_table(database, "host_grants"), "the program made no devices store")
    with sqlite3.connect(database, timeout=10) as connection:
        connection.execute("INSERT INTO host_grants(id, folder, programs, created_at) VALUES(?, ?, ?, ?)",
                           ("grant-1", os.path.realpath(work), '["claude"]', "2026-01-01T00:00:00.000Z"))


def click(page, selector, text):
    found = page.evaluate(f"""(() => {{
      const target = [...document.querySelectorAll({json.dumps(selector)})]
        .find((node) => node.textContent.trim() === {json.dumps(text)} && !node.disabled);
      if (!target) return false;
      target.click();
      return true;
    }})()""")
    check(found, f"no {selector} '{text}' to press")


def api(page, path, method="GET"):
    script = (f"fetch('/elvast/api/corvana{path}', {{method: {json.dumps(method)}, cache: 'no-store', "
              "headers: {'Content-Type': 'application/json'}, body: " + ("'{}'" if method == "POST" else "undefined") +
              "}).then(async (r) => ({status: r.status, body: await r.json()}))")
    return page.evaluate(script)


def main():
    elvast, fake = sys.argv[1], sys.argv[2]
    shots = os.environ.get("ELVAST_UI_SHOTS", tempfile.gettempdir())
    os.makedirs(shots, exist_ok=True)
    work = work_folder()
    data = os.path.join(work, "data")
    os.environ["PATH"] = fake_claude(work, fake) + os.pathsep + os.environ["PATH"]
    fixture, port = headless_fixture(work)
    program, shell = start(elvast, fixture, work, port)
    try:
        wait_until(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "the shell page has no bridge")
        grant_projects_folder(data)
        # The person's agents, the Assistant among them, as the Agents page lists them.
        check(shell.invoke("browser_tab", {"action": "memory", "tab": "tab-2"}) == {"ok": {"ok": True}}, "memory tab")
        memory = wait_for_page(port, "memory.localhost")
        agents = memory.evaluate("fetch('/elvast/api/agents').then((r) => r.json())")
        check(any(agent.get("main") for agent in agents.get("agents", [])), f"no main agent: {agents}")
        check(shell.invoke("browser_tab", {"action": "corvana", "tab": "tab-1"}) == {"ok": {"ok": True}}, "corvana tab")
        corvana = wait_for_page(port, "corvana.localhost")
        # The page's script has read Corvana's state once it names the engine.
        wait_until(lambda: corvana.evaluate("document.getElementById('engine')?.textContent.startsWith('git ')"),
                   "the Corvana page did not load")
        check(corvana.evaluate("document.getElementById('create-app').disabled") is False, "Create an app is disabled")

        # "Create an app": describe it and start the job.
        click(corvana, "button", "Create an app")
        wait_until(lambda: corvana.evaluate("!!document.querySelector('dialog[open] textarea')"), "no request dialog")
        corvana.evaluate("""(() => {
          const field = document.querySelector('dialog[open] textarea');
          field.value = 'A page that greets the visitor.';
          field.dispatchEvent(new Event('input', {bubbles: true}));
        })()""")
        corvana.screenshot(os.path.join(shots, "delivery-create.png"))
        click(corvana, "dialog[open] button", "Start")
        notice = lambda: corvana.evaluate("document.getElementById('notice').textContent")
        opened = lambda: corvana.evaluate("new URLSearchParams(location.hash.slice(1)).get('project')")
        wait_until(opened, "the new project was not opened")
        project = opened()
        jobs = lambda: api(corvana, f"/projects/{project}/jobs")["body"].get("jobs", [])
        # The page says the job is queued for as long as it is; a runner that
        # has already taken it takes that notice down.
        wait_until(lambda: jobs() and (notice() == "The job is queued." or jobs()[0]["state"] != "queued"),
                   "the job was not queued: " + str(notice()))

        # The runner builds, verifies and releases it; the page follows the job.
        done = lambda: jobs()[0]["state"] not in ("queued", "running", "waiting-input")
        runner_log = os.path.join(data, "delivery", "runner.log")
        try:
            wait_until(done, "the job did not end", patience=150)
        except AssertionError:
            sys.stderr.write(json.dumps(jobs()[0], indent=1) + "\n")
            sys.stderr.write(open(runner_log).read() if os.path.exists(runner_log) else "no runner log\n")
            raise
        job = jobs()[0]
        check(job["state"] == "released", f"the job ended {job['state']}: {job.get('message')}\n"
              + (open(runner_log).read() if os.path.exists(runner_log) else ""))
        detail = api(corvana, f"/projects/{project}/jobs/{job['id']}")["body"]
        answers = [e["data"] for e in detail["events"] if e["kind"] == "answer"]
        check(answers and answers[0]["by"] == "coordinator" and answers[0]["answers"] == {QUESTION: "Blue"},
              f"the Assistant did not answer the builder: {answers}")
        with open(os.path.join(work, "consulted")) as consulted:
            check(f"- {QUESTION} (options: Blue, Green)" in consulted.read(), "the Assistant was not shown the question")
        with open(answer_file(work)) as answer:
            check("Blue" in answer.read(), "the builder never got the Assistant's answer")
        wait_until(lambda: corvana.evaluate("[...document.querySelectorAll('.badge')].some(b => b.textContent === 'Released')"),
                   "the page does not show the job released")
        corvana.screenshot(os.path.join(shots, "delivery-released.png"))

        # Open the verified release: its page is served over loopback.
        click(corvana, "button", "Open")
        release = job["releaseId"]
        runtime = lambda: api(corvana, f"/projects/{project}/releases/{release}/runtime")["body"]
        running = wait_until(lambda: runtime() if runtime().get("state") in ("running", "ready") else None,
                             "the release did not start: " + str(corvana.evaluate("document.getElementById('notice').textContent")))
        served_port = running["port"]
        with urllib.request.urlopen(f"http://127.0.0.1:{served_port}/", timeout=10) as page:
            body = page.read().decode()
        check('<h1 id="title" style="color: blue">Hello</h1>' in body, f"the release page: {body}")
        corvana.screenshot(os.path.join(shots, "delivery-release-open.png"))

        # The ended job is in the project's notes in Memory, as the Memory tab reads them.
        notes_api = lambda rest="": memory.evaluate(
            f"fetch('/elvast/api/memory/projects/{project}/notes{rest}', {{cache: 'no-store'}}).then((r) => r.json())")
        runs = wait_until(lambda: notes_api("/runs") if notes_api("/runs")["runs"] else None,
                          "the job was not recorded in the project's notes")
        check(len(runs["runs"]) == 1 and runs["runs"][0]["props"]["jobId"] == job["id"]
              and runs["runs"][0]["props"]["releaseId"] == release, f"the notes' runs: {runs}")
        notes = notes_api()
        check(notes["facts"].startswith("### Current accepted stage\nLatest verified release: ")
              and f"(job {job['id']}" in notes["facts"], f"the notes' facts: {notes['facts']}")
        refs = notes_api(f"/jobs/{job['id']}")
        check(refs == {"note": runs["runs"][0]["id"], "noteIds": [runs["runs"][0]["id"]], "page": runs["pageId"]},
              f"the job's notes references: {refs}")
        page = memory.evaluate(f"fetch('/elvast/api/memory/records/{runs['pageId']}').then((r) => r.json())")
        blocks = {block["props"].get("section"): block["body"] for block in page["children"] if block.get("props")}
        check(blocks.get("stage-text", "").startswith("Latest verified release: ")
              and blocks.get("outstanding-text") == "Nothing outstanding: every recorded job's latest end released."
              and blocks.get("runs-text", "").startswith("1 run(s), newest first:"), f"the notes page: {blocks}")

        # Closing stops its server.
        closed = api(corvana, f"/projects/{project}/releases/{release}/close", "POST")
        check(closed["body"] == {"state": "stopped"}, f"close: {closed}")
        stopped = api(corvana, f"/projects/{project}/releases/{release}/runtime")["body"]
        check(stopped == {"state": "stopped"}, f"state after close: {stopped}")
        with socket.socket() as probe:
            check(probe.connect_ex(("127.0.0.1", served_port)) != 0, "the release server still answers")
        quit_program(shell, program)
    except BaseException:
        stop_with_log(program, work)
        raise
    print("ok")


if __name__ == "__main__":
    main()
