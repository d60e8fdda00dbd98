"""Agents that see the project and each other, in the running program, asked
through the Chat API of a Memory tab as the Chat page asks. Claude Code is
installed the way its own installer does it, in the home folder's .local/bin,
and the program's PATH does not name that folder: chat still finds it. Tibrel
proposes an application; once the person allows it, the project has its
notes in Memory; what the person then writes under "Preferences and
decisions" reaches the next turn's context and the system text Claude Code
is given. Tibrel consults the Builder and gets its answer; an agent whose
Canvas says "no consultations" is refused."""
import json
import os
import shutil
import sys
import uuid

from chat_turns_test import INIT, Claude, Conversation, out, read_log
from chat_test import api, open_memory_tab
from shell_session_test import check, headless_fixture, quit_program, start, stop_with_log, wait_until, work_folder

PREFERENCE = "Buttons are blue, and every list keeps the person's order."


def reply_script(text, *before):
    return ["read /dev/null", *before, INIT,
            out({"type": "result", "subtype": "success", "is_error": False, "result": text, "session_id": "s1"})]


def memory_api(memory, method, path, body=None, revision=None):
    headers = {"Content-Type": "application/json"}
    if revision:
        headers["If-Match"] = f'"{revision}"'
    options = {"method": method, "headers": headers, "cache": "no-store"}
    if body is not None:
        options["body"] = json.dumps(body)
    return memory.evaluate(f"fetch('/elvast/api/{path}', {json.dumps(options)})"
                           ".then(async (r) => [r.status, await r.json().catch(() => null)])")


def set_access(memory, agent, area, level):
    """One level of the agent's access card, changed on its Canvas as the Canvas page does."""
    canvas_id = agent.get("canvasId") or agent["personality"]["canvasId"]
    status, canvas = memory_api(memory, "GET", f"canvas/canvases/{canvas_id}")
    check(status == 200, f"the Canvas: {status} {canvas}")
    access = {**agent["personality"]["access"], area: level}
    status, answer = memory_api(memory, "POST", f"canvas/canvases/{canvas_id}/cards",
                                {"setting": "access", "value": access}, canvas["revision"])
    check(status in (200, 201), f"the access card: {status} {answer}")


def main():
    elvast, fake_claude = sys.argv[1:3]
    work = work_folder()
    data = os.path.join(work, "data")
    # Where Claude Code's own installer puts it; the program's PATH lacks it.
    home = os.path.join(work, "home")
    claude = Claude(work, fake_claude, os.path.join(home, ".local", "bin"))
    os.environ["HOME"] = home
    check(shutil.which("claude") is None, "a claude on PATH would hide what this test looks at")
    fixture, port = headless_fixture(work)
    program, shell = start(elvast, fixture, work, port)
    chat_log = os.path.join(data, "chat", "runner.log")
    try:
        memory = open_memory_tab(shell, port)
        agents = memory_api(memory, "GET", "agents")[1]["agents"]
        tibrel = next(agent for agent in agents if agent.get("main"))

        # Tibrel answers from the home folder's Claude Code and proposes work.
        claude.plays(reply_script("I will build it.\n```elvast-work\n" + json.dumps(
            {"kind": "create", "name": "Tasks", "request": "A task list."}) + "\n```"))
        talk = Conversation(memory, "Tasks")
        turn = talk.send("Build me a task list.")
        ended = talk.ended(turn)
        check(ended["state"] == "replied", f"the turn: {ended}")
        status, context = api(memory, "GET", f"/{talk.id}/context/{turn}")
        check(context["manifest"]["work"]["offered"] is True, f"work was not offered: {context['manifest']['work']}")

        # Reading the conversation hands the proposal over; the person allows it.
        claude.plays(reply_script("Nothing to build."))
        work_record = wait_until(lambda: (lambda w: w if w.get("status") == "awaiting-permission" else None)(
            (talk.opened(), talk.turn(turn))[1].get("work") or {}), "the work did not wait for permission")
        status, allowed = api(memory, "POST", f"/{talk.id}/work/{turn}/allow", {})
        check(status == 200 and allowed["work"]["status"] == "started", f"allow: {status} {allowed}")
        project = allowed["work"]["projectId"]
        builder = allowed["work"]["workerAgentId"]
        # The job's end is written into the notes; waiting for it keeps that
        # write from changing the notes under the turn prepared next.
        wait_until(lambda: memory_api(memory, "GET", f"memory/projects/{project}/notes/runs")[1]["runs"],
                   "the job's end never reached the project's notes", patience=150)

        # The person writes a preference in the project's notes, as the Memory tab does.
        status, notes = memory_api(memory, "GET", f"memory/projects/{project}/notes")
        check(status == 200 and notes and notes["pageId"], f"the project's notes: {status} {notes}")
        status, page = memory_api(memory, "GET", f"memory/records/{notes['pageId']}")
        block = next(child for child in page["children"] if child.get("props", {}).get("section") == "decisions-text")
        status, changed = memory_api(memory, "PATCH", f"memory/records/{block['id']}", {"body": PREFERENCE},
                                     block["revision"])
        check(status == 200, f"the preference: {status} {changed}")

        # The next turn is given it: in its context and in Claude Code's system text.
        given = os.path.join(work, "system.txt")
        claude.plays(reply_script("Blue it is.", f"copy-arg --append-system-prompt-file {given}"))
        turn = talk.send("Remember how I like it?")
        ended = talk.ended(turn)
        check(ended["state"] == "replied", f"the turn with notes: {ended}")
        status, context = api(memory, "GET", f"/{talk.id}/context/{turn}")
        check(status == 200, f"context: {status} {context}")
        shown = f"### Notes approved by the person\n### Preferences and decisions\n{PREFERENCE}\n"
        check(shown in context["system"], f"the system text: {context['system']}")
        project_context = context["manifest"]["projectContext"]
        check(project_context["pageId"] == notes["pageId"] and
              {"recordId": block["id"], "revision": changed["revision"], "section": "Preferences and decisions",
               "trust": "person"} in project_context["revisions"], f"projectContext: {project_context}")
        with open(given) as system:
            check(shown in system.read(), "Claude Code was not given the person's preference")

        # Tibrel consults the Builder and gets its answer.
        claude.plays(reply_script("Blue, as the notes say."))
        status, asked = api(memory, "POST", f"/{talk.id}/consult",
                            {"id": str(uuid.uuid4()), "agentId": builder, "text": "Which colour are the buttons?"})
        check(status == 201, f"the consultation: {status} {asked}")
        wait_until(lambda: any(m["text"].startswith("I consulted Builder. The answer: Blue, as the notes say.")
                               for m in talk.opened()["messages"]), "no note of the Builder's answer")

        # An agent whose Canvas says no consultations is refused.
        status, helper = memory_api(memory, "POST", "agents", {"name": "Helper", "instructions": "Be brief."})
        check(status in (200, 201), f"a new agent: {status} {helper}")
        set_access(memory, helper, "agents", "none")
        status, made = api(memory, "POST", "", {"id": str(uuid.uuid4()), "title": "Helper", "agentId": helper["id"]})
        check(status == 201, f"the helper's conversation: {status} {made}")
        status, refused = api(memory, "POST", f"/{made['id']}/consult",
                              {"agentId": tibrel["id"], "text": "May I ask you?"})
        check(status == 403 and refused["error"] == "This agent's Canvas does not allow consultations.",
              f"the refusal: {status} {refused}")
        quit_program(shell, program)
    except BaseException:
        stop_with_log(program, work)
        sys.stderr.write("--- chat runner.log\n" + read_log(chat_log))
        raise
    print("ok")


if __name__ == "__main__":
    main()
