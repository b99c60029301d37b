#!/usr/bin/env python3
"""The relay on the whole path: N lines of a streamed reply reaching the page
in the real window, against a bare WebKitGTK window reading the same reply.

    bench/window/relay/bench.py --build build/bench [--quick] [--runs N]

Ours: the release executable with the test hooks (its control socket runs
scripts in the page), the real page, the real bridge and back end, talking to
a stand-in local model server (this script, on 127.0.0.1:11434, the program's
port). A sample starts a new chat, types a prompt and clicks Send, and ends
when the reply's message shows it is done: by then the page's own
subscription has received every chunk event and drawn the text into the DOM
as it always does (the text's length is checked). Timed in the page, from the
click.

The floor (relay_floor.cpp): a bare WebKitGTK window that, asked by its page,
reads the same reply from the same server and hands the lines to the page one
call per turn, the lines as one string argument; the page reads each line's
text and appends it to the DOM. Timed in the page, from the ask to the last
text in the DOM.

Samples alternate (ours, floor, floor, ours ...), both warmed first; each
figure is the median, in µs a line. Prints `relay-20k ours=V floor=V ratio=R`
and `relay-200k ...`; --quick runs one sample of each at a tenth of the sizes
(the names say the size run). Runs under Xvfb (scripts/bench-window).
"""
import argparse
import http.server
import json
import os
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from shell_bench import Control, end_tree, environment  # noqa: E402

PORT = 11434
MODEL = "llama3.2:latest"


# ---- the stand-in local model server ------------------------------------------

def reply_bytes(lines):
    """The whole HTTP answer to /api/generate: N lines of text, then the line
    marked done, one chunk a line as the real server sends them."""
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
            b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
    parts = [head]
    stamp = '"model":"%s","created_at":"2025-01-01T00:00:00.000000Z"' % MODEL
    for i in range(lines):
        line = ('{%s,"response":"word%d ","done":false}\n' % (stamp, i)).encode()
        parts.append(b"%x\r\n%s\r\n" % (len(line), line))
    last = ('{%s,"response":"","done":true,"done_reason":"stop","total_duration":1000000,"eval_count":%d}\n'
            % (stamp, lines)).encode()
    parts.append(b"%x\r\n%s\r\n0\r\n\r\n" % (len(last), last))
    return b"".join(parts)


def reply_text_length(lines):
    return sum(len("word%d " % i) for i in range(lines))


class Server:
    def __init__(self):
        self.lines = 0
        self.replies = {}
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body, kind="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == "/api/version":
                    self.answer(200, b'{"version":"0.5.7"}')
                elif self.path == "/api/tags":
                    model = {"name": MODEL, "model": MODEL, "size": 1, "digest": "0",
                             "modified_at": "2025-01-01T00:00:00Z", "details": {}}
                    self.answer(200, json.dumps({"models": [model]}).encode())
                else:
                    self.answer(404, b"404 page not found", "text/plain")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if self.path != "/api/generate":
                    self.answer(404, b"404 page not found", "text/plain")
                    return
                self.close_connection = True
                self.wfile.write(outer.replies[outer.lines])
                self.wfile.flush()

        class Threading(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.httpd = Threading(("127.0.0.1", PORT), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def serve(self, lines):
        if lines not in self.replies:
            self.replies[lines] = reply_bytes(lines)
        self.lines = lines


# ---- the two windows --------------------------------------------------------

# Starts a reply in the real page as a person does and resolves when its
# message is done, with the time since the click and the text shown.
SEND = r"""
const box = document.querySelector('.conversation');
const send = document.querySelector('form.composer button[type=submit]');
if (!box || !send || send.disabled) return null;
return await new Promise((resolve) => {
  let started = 0;
  const look = () => {
    const m = document.querySelector('.msg.assistant');
    if (!m || !(m.classList.contains('done') || m.classList.contains('error'))) return;
    observer.disconnect();
    resolve({ms: performance.now() - started, status: m.className, text: m.querySelector('.text').textContent.length});
  };
  const observer = new MutationObserver(look);
  observer.observe(box, {subtree: true, childList: true, attributes: true, attributeFilter: ['class']});
  started = performance.now();
  send.click();
});
"""

NEW_CHAT = r"""
const button = document.querySelector('button.new-chat');
if (button && !button.disabled) button.click();
return document.querySelectorAll('.msg').length === 0 ? true : null;
"""


def type_prompt(text):
    return ("const box = document.querySelector('form.composer textarea');"
            "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, %s);"
            "box.dispatchEvent(new Event('input', {bubbles: true})); return null;" % json.dumps(text))


class Ours:
    def __init__(self, build, home):
        sock = os.path.join(home, "control.sock")
        env = environment({"XDG_DATA_HOME": home, "CORVALA_E2E_SOCKET": sock, "CORVALA_E2E_PAGE": "real"})
        self.proc = subprocess.Popen([os.path.join(build, "src/corvala-desktop")], env=env,
                                     stderr=subprocess.DEVNULL)
        self.control = Control(sock, time.monotonic() + 60)
        self.until({"probe": "loaded", "window": "main"})
        self.poll("const o = document.querySelector('select option'); return o ? o.value : null;")

    def until(self, request):
        deadline = time.monotonic() + 60
        while not self.control.ask(request)["value"]:
            if time.monotonic() > deadline:
                raise RuntimeError("the window did not load")
            time.sleep(0.01)

    def poll(self, body):
        deadline = time.monotonic() + 60
        while True:
            value = self.control.js(body)
            if value is not None:
                return value
            if time.monotonic() > deadline:
                raise RuntimeError("the page did not get there: " + body)
            time.sleep(0.02)

    def sample(self, lines):
        self.poll(NEW_CHAT)
        self.control.js(type_prompt("Tell me a long story."))
        got = self.poll(SEND)
        if "done" not in got["status"].split() or got["text"] != reply_text_length(lines):
            raise RuntimeError(f"the reply did not arrive whole: {got}")
        return got["ms"]

    def close(self):
        end_tree(self.proc)


class Floor:
    def __init__(self, build, home):
        env = environment({"XDG_DATA_HOME": home})
        self.proc = subprocess.Popen([os.path.join(build, "bench/window/relay/corvala-relay-floor"), str(PORT)],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "loaded":
            raise RuntimeError("the floor window did not load")

    def sample(self, lines):
        self.proc.stdin.write("return await window.startReply();\n")
        self.proc.stdin.flush()
        value = json.loads(self.proc.stdout.readline())
        if not isinstance(value, (int, float)):
            raise RuntimeError(f"the floor failed: {value}")
        return value

    def close(self):
        end_tree(self.proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    sizes = [2000, 20000] if args.quick else [20000, 200000]
    runs = 1 if args.quick else args.runs

    server = Server()
    with tempfile.TemporaryDirectory() as ours_home, tempfile.TemporaryDirectory() as floor_home:
        ours = floor = None
        try:
            ours = Ours(args.build, ours_home)
            floor = Floor(args.build, floor_home)
            # Warm: the engine's code, the allocators, the page's first reply.
            server.serve(sizes[0])
            for side in (ours, floor, ours, floor):
                side.sample(sizes[0])
            for lines in sizes:
                server.serve(lines)
                results = {"ours": [], "floor": []}
                for i in range(runs):
                    pair = [("ours", ours), ("floor", floor)]
                    for name, side in (pair if i % 2 == 0 else reversed(pair)):
                        results[name].append(side.sample(lines) * 1000.0 / lines)
                a, b = statistics.median(results["ours"]), statistics.median(results["floor"])
                print(f"relay-{lines // 1000}k ours={a:.2f} floor={b:.2f} ratio={a / b:.2f}", flush=True)
                print(f"  (µs a line, median of {runs}; ours {' '.join('%.2f' % v for v in results['ours'])};"
                      f" floor {' '.join('%.2f' % v for v in results['floor'])})", file=sys.stderr, flush=True)
        finally:
            for side in (ours, floor):
                if side:
                    side.close()
            server.httpd.shutdown()


if __name__ == "__main__":
    main()
