"""Chat in the running program, asked through the Chat API of a Memory tab as
the Chat page asks it: the model catalogue, a ChatGPT sign-in completed
through the program's loopback callback with the fake ChatGPT service as the
fixture's service, the account's models, and a model checked on ChatGPT and
on Claude Code (the fake `claude` first on PATH)."""
import json
import os
import ssl
import subprocess
import sys
import time
import urllib.request

from devtools_page import wait_for_page
from shell_session_test import check, write_fixture, launch, quit_program, wait_until, work_folder


def api(page, method, path, body=None):
    """[status, answer] of one Chat API request from the Memory page."""
    options = {"method": method, "headers": {"Content-Type": "application/json"}}
    if body is not None:
        options["body"] = json.dumps(body)
    script = (f"fetch('/elvast/api/chat{path}', {json.dumps(options)})"
              ".then(async r => [r.status, await r.json().catch(() => null)])")
    return page.evaluate(script)


def open_memory_tab(shell, port):
    """The Memory page of a tab the shell opens, once the shell's bridge is up."""
    wait_until(lambda: shell.evaluate("typeof window.__elvast?.invoke") == "function", "the shell page has no bridge")
    check(shell.invoke("browser_tab", {"action": "memory", "tab": "tab-1"}) == {"ok": {"ok": True}}, "memory tab")
    return wait_for_page(port, "memory.localhost")


def start_fake_chatgpt(program):
    fake = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return fake, json.loads(fake.stdout.readline())


def sign_in_chatgpt(memory, origin, certificate):
    """Connects ChatGPT from the Memory page and completes the sign-in as the
    person's browser would: the service redirects to the program's loopback
    callback."""
    status, provider = api(memory, "GET", "/providers/chatgpt")
    check(status == 200 and provider["signedIn"] is False, f"provider before sign-in: {status} {provider}")
    status, pending = api(memory, "POST", "/providers/chatgpt/connect", {})
    check(status == 200 and pending.get("authorizationUrl", "").startswith(origin), f"connect: {status} {pending}")
    trusted = ssl.create_default_context(cadata=certificate)
    with urllib.request.urlopen(pending["authorizationUrl"], context=trusted, timeout=30) as page:
        check(page.status == 200 and page.geturl().startswith("http://127.0.0.1:"), f"callback: {page.geturl()}")
    signed_in = wait_until(lambda: (lambda a: a[1] if a[1] and a[1].get("signedIn") else None)(
        api(memory, "GET", "/providers/chatgpt")), "the sign-in did not complete")
    check(signed_in["activeAccount"], f"no active account: {signed_in}")


def fake_claude_launcher(work, fake_claude):
    """A `claude` on PATH that answers a model check."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder)
    script = os.path.join(work, "claude.script")
    with open(script, "w") as out:
        # Take the check's message first, as Claude Code does: a fake that
        # ended before reading would refuse it with a broken pipe.
        out.write("read /dev/null\n")
        out.write('out {"type":"system","subtype":"init","session_id":"s1","model":"fake-opus",'
                  '"permissionMode":"default","tools":[]}\n')
        out.write('out {"type":"result","subtype":"success","is_error":false,"result":"OK"}\n')
    launcher = os.path.join(folder, "claude")
    with open(launcher, "w") as out:
        # Claude Code's environment is cleared, so the script's name travels here.
        out.write(f"#!/bin/sh\nELVAST_FAKE_CLAUDE_SCRIPT='{script}' exec '{fake_claude}' \"$@\"\n")
    os.chmod(launcher, 0o755)
    return folder


def main():
    elvast, fake_chatgpt, fake_claude = sys.argv[1:4]
    work = work_folder()
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "xdg")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "xdg-config")
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.environ["PATH"] = fake_claude_launcher(work, fake_claude) + os.pathsep + os.environ["PATH"]
    fake, served = start_fake_chatgpt(fake_chatgpt)
    origin = f"https://127.0.0.1:{served['port']}"
    fixture, port = write_fixture(work, origin, served["certificate"])

    program = launch(elvast, fixture, work)
    try:
        shell = wait_for_page(port, "elvast.localhost/index.html")
        memory = open_memory_tab(shell, port)

        status, models = api(memory, "GET", "/models")
        check(status == 200 and "default" in models and "checkedAt" in models, f"models: {status} {models}")

        sign_in_chatgpt(memory, origin, served["certificate"])

        status, listed = api(memory, "GET", "/providers/chatgpt/models")
        slugs = [entry["id"] for entry in listed["models"]]
        check(status == 200 and slugs == ["gpt-fake", "gpt-fake-mini"], f"account models: {status} {listed}")

        status, checked = api(memory, "POST", "/models/check", {"provider": "chatgpt", "model": "gpt-fake"})
        check(status == 200 and checked["verified"]["ok"] is True, f"ChatGPT check: {status} {checked}")
        status, checked = api(memory, "POST", "/models/check", {"model": "opus"})
        check(status == 200 and checked["verified"] == {**checked["verified"], "ok": True, "reported": "fake-opus"},
              f"Claude Code check: {status} {checked}")
        status, models = api(memory, "GET", "/models")
        check(status == 200 and models["checkedAt"], f"models after the check: {status} {models}")

        status, out = api(memory, "POST", "/providers/chatgpt/disconnect", {})
        check(status == 200 and out["signedIn"] is False, f"sign-out: {status} {out}")
        quit_program(shell, program)
    except BaseException:
        program.kill()
        with open(os.path.join(work, "out.log"), "rb") as output:
            sys.stderr.write(output.read().decode(errors="replace"))
        raise
    finally:
        fake.stdin.close()
        fake.wait(timeout=10)
    print("ok")


if __name__ == "__main__":
    main()
