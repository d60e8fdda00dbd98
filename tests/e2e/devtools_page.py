"""A page of the running program reached over Chromium's remote debugging
port: just enough of the DevTools protocol (a WebSocket client on the
standard library) to run a script in a page and await its promise."""
import base64
import json
import os
import socket
import struct
import time
import urllib.request


def page_targets(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as answer:
        return [t for t in json.load(answer) if t.get("type") == "page"]


def wait_for_page(port, url_part, patience=60):
    deadline = time.time() + patience
    while time.time() < deadline:
        try:
            for target in page_targets(port):
                if url_part in target.get("url", ""):
                    page = DevtoolsPage(target["webSocketDebuggerUrl"])
                    if page.wait_for_document(url_part, deadline):
                        return page
        except OSError:
            pass
        time.sleep(0.2)
    raise AssertionError(f"no page with {url_part} appeared")


class DevtoolsPage:
    def __init__(self, address):
        rest = address.split("://", 1)[1]
        host_port, path = rest.split("/", 1)
        host, port = host_port.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise AssertionError(f"no WebSocket: {head!r}")
        self.next_id = 0

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise AssertionError("the page's connection closed")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            message += self._exact(length)
            if first & 0x80:
                return json.loads(message)

    def wait_for_document(self, url_part, deadline):
        """A view opens at its address, but its first document waits until the
        program has set the view up: until then the target shows the address
        while the page still runs the empty document."""
        while time.time() < deadline:
            try:
                if self.evaluate(f"location.href.includes({json.dumps(url_part)}) && document.readyState !== 'loading'"):
                    return True
            except AssertionError:
                pass  # the document changed under the script
            time.sleep(0.1)
        return False

    def evaluate(self, expression):
        """The value of the expression, its promise awaited."""
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                               "params": {"expression": expression, "awaitPromise": True, "returnByValue": True}}))
        while True:
            reply = self._receive()
            if reply.get("id") == self.next_id:
                result = reply.get("result", {})
                if "exceptionDetails" in result:
                    raise AssertionError(f"{expression}: {result['exceptionDetails']}")
                return result.get("result", {}).get("value")

    def screenshot(self, path):
        """Saves what the page shows as a PNG file."""
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": "Page.captureScreenshot", "params": {"format": "png"}}))
        while True:
            reply = self._receive()
            if reply.get("id") == self.next_id:
                with open(path, "wb") as out:
                    out.write(base64.b64decode(reply["result"]["data"]))
                return path

    def invoke(self, command, arguments):
        """{"ok": answer} or {"error": sentence}, as the page's promise settles."""
        script = (f"window.__elvast.invoke({json.dumps(command)}, {json.dumps(arguments)})"
                  ".then(a => ({ok: a}), e => ({error: String(e)}))")
        return self.evaluate(script)
