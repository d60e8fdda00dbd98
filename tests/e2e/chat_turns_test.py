"""Chat turns answered in the running program, asked through the Chat API of
a Memory tab as the Chat page asks: the background runner claims each
message's turn and a provider answers it. Claude Code (the fake first on
PATH) replies; ChatGPT (the fake service, signed in through the program's
loopback callback) replies; a failing provider lands on the turn as its provider failure; and a
turn whose runner is killed does not stay running once a runner is back."""
import json
import os
import signal
import sqlite3
import sys
import uuid

from chat_test import api, open_memory_tab, start_fake_chatgpt, sign_in_chatgpt
from devtools_page import wait_for_page
from shell_session_test import check, write_fixture, quit_program, wait_until, stop_with_log, start, work_folder


def out(message):
    return "out " + json.dumps(message)


INIT = out({"type": "system", "subtype": "init", "session_id": "s1", "model": "fake-opus",
            "permissionMode": "default", "tools": []})


def reply_script(text):
    return ["read /dev/null", INIT,
            out({"type": "result", "subtype": "success", "is_error": False, "result": text, "session_id": "s1"})]


class Claude:
    """A `claude` in `folder` (<work>/bin, which the test puts on PATH, unless
    told otherwise) that plays whichever script the test wrote last."""

    def __init__(self, work, fake, folder=None):
        fake = os.path.abspath(fake)
        self.script = os.path.join(work, "claude.script")
        self.folder = folder or os.path.join(work, "bin")
        os.makedirs(self.folder)
        launcher = os.path.join(self.folder, "claude")
        with open(launcher, "w") as wrapper:
            # Claude Code's environment is cleared, so the script's name travels here.
            wrapper.write(f"#!/bin/sh\nELVAST_FAKE_CLAUDE_SCRIPT='{self.script}' exec '{fake}' \"$@\"\n")
        os.chmod(launcher, 0o755)

    def plays(self, lines):
        with open(self.script, "w") as script:
            script.write("\n".join(lines) + "\n")


def control(origin, certificate, script):
    """Scripts the fake ChatGPT service's next answers."""
    import ssl
    import urllib.request
    request = urllib.request.Request(origin + "/fake/control", data=json.dumps(script).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=ssl.create_default_context(cadata=certificate), timeout=10) as answer:
        check(answer.status == 200, "the fake did not take its script")


def sse(items, text=""):
    """A streamed Responses answer with these output items."""
    events = [{"type": "response.created", "response": {"status": "in_progress"}}]
    if text:
        events.append({"type": "response.output_text.delta", "delta": text})
    events += [{"type": "response.output_item.done", "item": item} for item in items]
    events.append({"type": "response.completed",
                   "response": {"status": "completed", "model": "gpt-fake", "output": items,
                                "usage": {"input_tokens": 10, "output_tokens": 5, "total_tokens": 15}}})
    return {"sse": events}


def function_call(call_id, name, arguments):
    return {"type": "function_call", "id": "fc_" + call_id, "call_id": call_id, "name": name,
            "arguments": json.dumps(arguments), "status": "completed"}


def new_note(title, body):
    """memory_create's arguments for a note at the top of Memory."""
    return {"type": "note", "title": title, "markdown": None, "body": body, "parentId": None, "props": {},
            "tags": None}


def let_write_memory(memory, agent):
    """Lets the agent write Memory as its profile's Memory choice does: an access card on its Canvas."""
    canvas_id = agent.get("canvasId") or agent["personality"]["canvasId"]
    path = f"/elvast/api/canvas/canvases/{canvas_id}"
    canvas = memory.evaluate(f"fetch('{path}').then((r) => r.json())")
    card = next((card for card in canvas["cards"] if card.get("setting") == "access"), {})
    access = {**(card.get("value") if isinstance(card.get("value"), dict) else {}), "memory": "write"}
    options = {"method": "POST", "headers": {"Content-Type": "application/json", "If-Match": str(canvas["revision"])},
               "body": json.dumps({"setting": "access", "value": access})}
    answer = memory.evaluate(f"fetch('{path}/cards', {json.dumps(options)})"
                             ".then(async (r) => [r.status, await r.text()])")
    check(answer[0] in (200, 201), f"the access card: {answer}")


def notes_titled(memory, title):
    listed = memory.evaluate("fetch('/elvast/api/memory/records?type=note&limit=100').then((r) => r.json())")
    return [record for record in listed.get("records", []) if record.get("title") == title]


def message(text):
    return {"type": "message", "id": "msg_1", "role": "assistant",
            "content": [{"type": "output_text", "text": text}]}


class Conversation:
    def __init__(self, memory, title):
        status, made = api(memory, "POST", "", {"id": str(uuid.uuid4()), "title": title})
        check(status == 201, f"new conversation: {status} {made}")
        self.memory, self.id = memory, made["id"]

    def send(self, text):
        status, posted = api(self.memory, "POST", f"/{self.id}/messages", {"id": str(uuid.uuid4()), "text": text})
        check(status == 201, f"message: {status} {posted}")
        return self.newest_turn()

    def newest_turn(self):
        status, listed = api(self.memory, "GET", f"/{self.id}/turns")
        check(status == 200 and listed["turns"], f"turns: {status} {listed}")
        return max(listed["turns"], key=lambda turn: turn["createdAt"])["id"]

    def turn(self, turn_id):
        return next(turn for turn in api(self.memory, "GET", f"/{self.id}/turns")[1]["turns"] if turn["id"] == turn_id)

    def ended(self, turn_id, patience=60):
        """The turn once it has left queued and running."""
        return wait_until(lambda: (lambda t: t if t["state"] not in ("queued", "running", "preparing") else None)(
            self.turn(turn_id)), f"turn {turn_id} did not end", patience=patience)

    def opened(self):
        status, answer = api(self.memory, "GET", f"/{self.id}")
        check(status == 200, f"open: {status} {answer}")
        return answer


def shell_text(shell, selector):
    return shell.evaluate(f"[...document.querySelectorAll({json.dumps(selector)})].map((n) => n.textContent)")


def check_workspace_panels(shell, memory, port, script, record_id):
    """The shell's new tab shows what a curation review put in the feed, and
    its sidebar lists the person's conversations and opens the existing one."""
    script({"script": {"POST /v1/responses": [
        sse([function_call("call_feed", "feed_compose", {"recordId": record_id, "template": "decision",
                                                        "reason": "Beans go in first.", "conversationId": None,
                                                        "messageId": None})]),
        sse([message("Reviewed.")], "Reviewed.")]}})
    memory.evaluate("fetch('/elvast/api/curation/schedule', {method: 'POST', headers: {'Content-Type': 'application/json'},"
                    " body: JSON.stringify({model: 'gpt-fake'})}).then((r) => r.json())")
    run = memory.evaluate("fetch('/elvast/api/curation/run', {method: 'POST'}).then((r) => r.json())")
    check(run.get("id"), f"the review did not start: {run}")
    path = f"/elvast/api/curation/runs/{run['id']}"
    ended = wait_until(lambda: (lambda r: r if r.get("state") not in ("queued", "running") else None)(
        memory.evaluate(f"fetch('{path}').then((r) => r.json())")), "the review did not end", patience=60)
    check(ended["state"] == "done", f"the review: {ended}")

    # The new tab's feed shows the entry; its × takes it out, and restored from
    # Memory it is back at the next refresh, which runs while the sidebar is open.
    shell.evaluate("document.getElementById('chrome-new').click()")
    shell.evaluate("document.getElementById('chrome-sidebar').click()")
    check(len(ended["outputs"]["feed"]) == 1, f"the review's feed: {ended['outputs']}")
    wait_until(lambda: shell_text(shell, "#nt-feed .card-title") == ["Seed order"], "no feed card on the new tab")
    check(shell_text(shell, "#nt-feed .reason") == ["Beans go in first."], "the card's reason")
    entry = shell.invoke("workspace_feed", {"action": "list"})["ok"]["entries"][0]
    shell.evaluate("document.querySelector('#nt-feed .dismiss').click()")
    wait_until(lambda: shell_text(shell, "#nt-feed h3") == ["Nothing here yet"], "the dismissed card stayed")
    restored = memory.evaluate(f"fetch('/elvast/api/feed/{entry['id']}/restore', {{method: 'POST'}})"
                               ".then((r) => r.json())")
    check(restored.get("state") == "active", f"restore: {restored}")
    wait_until(lambda: shell_text(shell, "#nt-feed .card-title") == ["Seed order"], "the restored card is missing")

    # Two conversations with the main agent: the sidebar lists them, and a
    # click on the agent opens the newer one instead of starting another.
    index = shell.invoke("workspace_index", {"action": "list"})["ok"]
    main = next(agent for agent in index["agents"] if agent.get("main"))
    made = []
    for title in ("Garden plan", "Harvest plan"):
        status, conversation = api(memory, "POST", "", {"id": str(uuid.uuid4()), "title": title, "agentId": main["id"]})
        check(status == 201, f"new conversation: {status} {conversation}")
        made.append(conversation["id"])
    chats = shell.invoke("workspace_index", {"action": "list"})["ok"]["chats"]
    mine = [chat["id"] for chat in chats if chat.get("agentId") == main["id"]]
    check(mine == made[::-1], f"the main agent's conversations, newest first: {chats}")
    before = len(api(memory, "GET", "")[1]["conversations"])
    row = f"#sb-chats .side-row[title={json.dumps(main['name'] + ' · Harvest plan', ensure_ascii=False)}]"
    wait_until(lambda: shell.evaluate(f"Boolean(document.querySelector({json.dumps(row)}))"), "no row for the agent")
    shell.evaluate(f"document.querySelector({json.dumps(row)}).click()")
    wait_for_page(port, made[1])
    after = len(api(memory, "GET", "")[1]["conversations"])
    check(after == before, f"a click started a conversation: {before} -> {after}")


def read_log(path):
    return open(path).read() if os.path.exists(path) else ""


def runner_pid(data):
    with sqlite3.connect(os.path.join(data, "delivery", "delivery.sqlite"), timeout=10) as connection:
        row = connection.execute("SELECT pid FROM runner WHERE id=1").fetchone()
    return row[0] if row else None


def main():
    elvast, fake_chatgpt, fake_claude = sys.argv[1:4]
    work = work_folder()
    data = os.path.join(work, "data")
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "xdg")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "xdg-config")
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    claude = Claude(work, fake_claude)
    os.environ["PATH"] = claude.folder + os.pathsep + os.environ["PATH"]
    fake, served = start_fake_chatgpt(fake_chatgpt)
    origin = f"https://127.0.0.1:{served['port']}"
    fixture, port = write_fixture(work, origin, served["certificate"])
    program, shell = start(elvast, fixture, work, port)
    chat_log = os.path.join(data, "chat", "runner.log")
    try:
        memory = open_memory_tab(shell, port)
        # The person's agents, as the Chat page lists them first: a new profile gets its assistant.
        agents = memory.evaluate("fetch('/elvast/api/agents').then((r) => r.json())")
        check(any(agent.get("main") for agent in agents.get("agents", [])), f"no main agent: {agents}")

        # Claude Code answers a message; the runner logs the claim and the reply.
        claude.plays(reply_script("Hello from Claude Code."))
        talk = Conversation(memory, "Hello")
        turn = talk.send("Hello?")
        ended = talk.ended(turn)
        check(ended["state"] == "replied", f"the Claude Code turn: {ended}")
        opened = talk.opened()
        check(any(m["text"] == "Hello from Claude Code." for m in opened["messages"]), f"no reply: {opened['messages']}")
        check(opened["conversation"]["activity"]["state"] == "done", f"activity: {opened['conversation']['activity']}")
        log = read_log(chat_log)
        check(f" chat turn {turn} claimed (reply, agent " in log and f" chat turn {turn} replied" in log,
              f"runner.log: {log}")

        # Claude Code ending with an error blocks the turn with its sentence.
        claude.plays(["read /dev/null", INIT, "err the model went away", "exit 3"])
        turn = talk.send("Once more?")
        ended = talk.ended(turn)
        blocker = ended.get("blocker") or {}
        check(ended["state"] == "blocked" and blocker.get("message", "").startswith(
            "Claude Code ended unexpectedly (exit code 3)."), f"the failed turn: {ended}")
        check(f" chat turn {turn} blocked: {blocker.get('code')}" in read_log(chat_log), "no blocked line")

        # ChatGPT: sign in through the loopback callback; the fake service answers the turn.
        sign_in_chatgpt(memory, origin, served["certificate"])
        tools = Conversation(memory, "ChatGPT")
        status, changed = api(memory, "POST", f"/{tools.id}/settings", {"provider": "chatgpt", "model": "gpt-fake"})
        check(status == 200, f"settings: {status} {changed}")
        control(origin, served["certificate"], {"script": {"POST /v1/responses": [
            sse([message("Hello from ChatGPT.")], "Hello from ChatGPT.")]}})
        turn = tools.send("Hello, ChatGPT?")
        ended = tools.ended(turn)
        check(ended["state"] == "replied", f"the ChatGPT turn: {ended}")
        check(any(m["text"] == "Hello from ChatGPT." for m in tools.opened()["messages"]), "no ChatGPT reply")

        # Two rounds of Memory tools: the second round repeats the first call's
        # id beside a new call. Each call is carried out once; the repeated one
        # is answered from its record, so Memory holds one note of each.
        let_write_memory(memory, next(agent for agent in agents["agents"] if agent.get("main")))
        control(origin, served["certificate"], {"script": {"POST /v1/responses": [
            sse([function_call("call_seed", "memory_create", new_note("Seed order", "Beans first."))]),
            sse([function_call("call_seed", "memory_create", new_note("Seed order", "Beans first.")),
                 function_call("call_harvest", "memory_create", new_note("Harvest order", "Beans last."))]),
            sse([message("Both orders are in Memory.")], "Both orders are in Memory.")]}})
        turn = tools.send("Write down the seed and harvest orders.")
        ended = tools.ended(turn)
        check(ended["state"] == "replied", f"the tool turn: {ended}")
        check(any(m["text"] == "Both orders are in Memory." for m in tools.opened()["messages"]), "no tool reply")
        seeds, harvests = notes_titled(memory, "Seed order"), notes_titled(memory, "Harvest order")
        check(len(seeds) == 1 and len(harvests) == 1, f"notes after the rounds: {seeds} {harvests}")
        check_workspace_panels(shell, memory, port, lambda script: control(origin, served["certificate"], script),
                               seeds[0]["id"])

        # ChatGPT's usage limit blocks the next turn with its sentence.
        control(origin, served["certificate"], {"script": {"POST /v1/responses": [
            {"status": 429, "json": {"error": {"code": "rate_limit_exceeded", "message": "Slow down."}}}]}})
        turn = tools.send("And now?")
        ended = tools.ended(turn)
        check(ended["state"] == "blocked" and ended["blocker"]["message"] ==
              "This ChatGPT usage limit has been reached. Review usage in ChatGPT Settings or try later.",
              f"the 429 turn: {ended}")

        # A runner killed while Claude Code works: once a runner is back, the
        # turn no longer counts as running.
        claude.plays(["read /dev/null", INIT, "hang"])
        turn = talk.send("Take your time.")
        wait_until(lambda: talk.turn(turn)["state"] == "running", "the turn never ran")
        killed = runner_pid(data)
        check(killed, "no runner row")
        os.kill(killed, signal.SIGKILL)
        claude.plays(reply_script("Back again."))
        # Reading the conversation wakes a runner and ends the orphan's run.
        ended = wait_until(lambda: talk.opened() and (lambda t: t if t["state"] != "running" else None)(talk.turn(turn)),
                           "the orphaned turn stayed running", patience=90)
        # The next message brings a runner back, which answers it.
        turn = talk.send("Are you back?")
        ended = talk.ended(turn, patience=90)
        check(ended["state"] == "replied" and runner_pid(data) != killed, f"after the restart: {ended}")
        quit_program(shell, program)
    except BaseException:
        stop_with_log(program, work)
        sys.stderr.write("--- chat runner.log\n" + read_log(chat_log))
        raise
    finally:
        fake.stdin.close()
        fake.wait(timeout=10)
    print("ok")


if __name__ == "__main__":
    main()
