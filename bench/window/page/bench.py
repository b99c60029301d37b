#!/usr/bin/env python3
"""Sending a chat message in the real window, and the web process's memory.

    bench/window/page/bench.py --build build/bench [--quick] [--samples N]

The release executable with the test hooks (its control socket runs scripts
in the page) shows the real page and talks to a stand-in local model server
run here on 127.0.0.1:11434. Measured:

  sent-1, sent-150      a click on Send (an X11 button press and release
                        through XTest, as a person's click) until the whole
                        request has arrived at the server, in ms;
  painted-1, painted-150  the same click until the first piece of the reply is
                        painted (the page's first frame after the piece is in
                        its DOM, a task after that frame's callback), in ms;

at the first exchange of a new chat and at exchange 150, replies of 10 pieces
(about 790 bytes, so the request at exchange 150 carries about 126 KB). The
floor is a bare WebKitGTK page (corvala-floor-page) that posts the same
transcript (the prompt the program sends at that exchange, checked byte for
byte at the server) through a script message with reply, sends the request the
program's back end sends, and puts the first piece into its DOM. Both windows
are open side by side on one X display; samples alternate between them (which
goes first alternates too), warm; medians.

  web-memory            RSS of the program's WebKitWebProcess (the main
                        window's) at start, at the peak of a 3,000-line reply
                        to a 1 MB prompt, and 30 s after New chat, in MB;
  web-memory-exchanges  its growth over 150 ordinary exchanges after the
                        first 20, in MiB.

The clock of the click and of the server is this process's; the paint's is the
page's wall clock (performance.timeOrigin + performance.now(), whole ms in
WebKit), set against the click's wall time.
"""
import argparse
import ctypes
import json
import os
import queue
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
MODEL = "llama3.2:latest"
PORT = 11434
# Both 1200 × 800 windows side by side: the program's is centred, the floor's at the left.
SCREEN = (3700, 1000)
FLOOR_AT = (0, 100)
LONG = 150
PIECES = 10


def question(n):
    return f"Question {n}: what else do ravens do?"


def reply_pieces(n):
    # The first piece names its exchange, so that the page's earlier replies never match it.
    return [f"Ravens and crows piece {i} of reply {n}: they solve puzzles, use tools and remember faces. "
            for i in range(PIECES)]


def transcript(n):
    """The prompt the page sends at exchange n (its transcript of the earlier ones)."""
    if n == 1:
        return question(1)
    turns = []
    for k in range(1, n):
        turns += [f"User: {question(k)}", "Assistant: " + "".join(reply_pieces(k))]
    return "\n\n".join(turns + [f"User: {question(n)}", "Assistant:"])


# ---- the stand-in local model server ------------------------------------------

def ndjson(response, done=False, **extra):
    line = {"model": MODEL, "created_at": "2026-01-15T10:20:30.5Z", "response": response, "done": done}
    line.update(extra)
    return (json.dumps(line, separators=(",", ":")) + "\n").encode()


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


class StandIn:
    """Answers /api/version, /api/tags and /api/generate. A generate stamps the
    moment its whole request has arrived; an armed one sends its first line at
    once and the rest only when released."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", PORT))
        self.listener.listen(64)
        self.lock = threading.Lock()
        self.armed = None
        self.pieces_of = lambda body: [""]
        self.generates = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def arm(self):
        """The next generate is a sample: returns its record, filled when it arrives."""
        record = {"arrived": threading.Event(), "release": threading.Event()}
        with self.lock:
            self.armed = record
        return record

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        accepted = time.perf_counter()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = b""
        try:
            while True:
                while b"\r\n\r\n" not in data:
                    more = conn.recv(65536)
                    if not more:
                        return
                    data += more
                first_bytes = time.perf_counter()
                head, data = data.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                method, target = lines[0].split(" ")[:2]
                length = 0
                for h in lines[1:]:
                    name, _, value = h.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value)
                while len(data) < length:
                    more = conn.recv(max(65536, length - len(data)))
                    if not more:
                        return
                    data += more
                body, data = data[:length], data[length:]
                arrived = time.perf_counter()
                if method == "POST" and target == "/api/generate":
                    self.generate(conn, body, arrived, accepted, first_bytes)
                    return
                if target == "/api/version":
                    self.answer(conn, json.dumps({"version": "0.5.7"}).encode())
                elif target == "/api/tags":
                    self.answer(conn, json.dumps({"models": [{
                        "name": MODEL, "model": MODEL, "modified_at": "2026-01-15T10:20:30.123456789+01:00",
                        "size": 2019393189, "digest": "a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72",
                        "details": {"format": "gguf", "family": "llama", "parameter_size": "3.2B"}}]}).encode())
                else:
                    conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass
        finally:
            conn.close()

    @staticmethod
    def answer(conn, body):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                     % (len(body), body))

    def generate(self, conn, body, arrived, accepted=0.0, first_bytes=0.0):
        with self.lock:
            record, self.armed = self.armed, None
            self.generates += 1
        request = json.loads(body)
        pieces = self.pieces_of(request)
        head = b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        first = head + chunk(ndjson(pieces[0]))
        if record is not None:
            record["at"] = arrived
            record["accepted"], record["head"] = accepted, first_bytes
            record["request"] = request
            conn.sendall(first)
            record["arrived"].set()
            record["release"].wait(60)
            rest = b""
        else:
            rest = first
        for p in pieces[1:]:
            rest += chunk(ndjson(p))
            if len(rest) > 1 << 16:
                conn.sendall(rest)
                rest = b""
        rest += chunk(ndjson("", True, eval_count=len(pieces), total_duration=3_000_000_000)) + b"0\r\n\r\n"
        try:
            conn.sendall(rest)
        except OSError:
            pass  # the floor reads the first line only


# ---- the X11 click -----------------------------------------------------------

class Pointer:
    """A person's click, through the XTest extension of the display."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        for f in (self.x11.XFlush, self.x11.XSync, self.xtst.XTestFakeMotionEvent, self.xtst.XTestFakeButtonEvent):
            f.argtypes = None
        self.display = ctypes.c_void_p(self.x11.XOpenDisplay(None))
        if not self.display:
            raise RuntimeError("no X display")

    def press_at(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), ctypes.c_ulong(0))
        self.x11.XSync(self.display, 0)
        time.sleep(0.03)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, ctypes.c_ulong(0))
        self.x11.XSync(self.display, 0)
        time.sleep(0.03)

    def release(self):
        """Lets the button go; the moment it leaves, on both clocks."""
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, ctypes.c_ulong(0))
        at, wall = time.perf_counter(), time.time()
        self.x11.XFlush(self.display)
        return at, wall


def window_origin(pid):
    """The root position of the process's visible 1200-wide window."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                             text=True).stdout.split()
        for w in ids:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", w], capture_output=True, text=True).stdout
            at = re.search(r"Position: (-?\d+),(-?\d+)", geometry)
            size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
            if at and size and int(size.group(1)) == 1200:
                return int(at.group(1)), int(at.group(2))
        time.sleep(0.1)
    raise RuntimeError(f"no window of process {pid}")


# ---- the two windows ---------------------------------------------------------

# Installed in each page before a sample: `__bench.painted` resolves with the
# wall time of the first frame after `token` shows in the node `selector`
# names (a task after the frame's callback, as the frame has then been made).
ARM = """
const selector = %s, token = %s;
const seen = () => document.querySelector(selector)?.textContent.includes(token);
window.__bench = {};
window.__bench.painted = new Promise((done) => {
  const stamp = () => requestAnimationFrame(() => {
    const c = new MessageChannel();
    c.port1.onmessage = () => done(performance.timeOrigin + performance.now());
    c.port2.postMessage(0);
  });
  const o = new MutationObserver(() => { if (seen()) { o.disconnect(); stamp(); } });
  o.observe(document.body, {subtree: true, childList: true, characterData: true});
});
document.addEventListener('click', () => { window.__bench.click = performance.timeOrigin + performance.now(); },
                          {capture: true, once: true});
return null;
"""
AWAIT_PAINT = "return await Promise.race([window.__bench.painted, new Promise((ok) => setTimeout(() => ok(null), 20000))]);"
SETTLE = "await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 20)))); return null;"
CENTRE = ("const r = document.querySelector(%s).getBoundingClientRect();"
          " return [r.left + r.width / 2, r.top + r.height / 2];")


def environment(extra):
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1",
               WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", ASAN_OPTIONS="detect_leaks=0")
    env.update(extra)
    return env


def process_children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append((int(fields[19]), int(entry)))  # start time, pid
            except (OSError, IndexError, ValueError):
                pass
    return [p for _, p in sorted(out)]


def web_processes(pid):
    found = []
    for child in process_children(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(child)
        except OSError:
            pass
    return found


def memory_kib(pid):
    """RSS and PSS of one process, KiB."""
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def end_tree(proc):
    tree, todo = [], [proc.pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(process_children(p))
    for p in tree:
        try:
            os.kill(p, 9)
        except OSError:
            pass
    proc.wait()


class Window:
    """What both windows share: a sample of one click."""

    send_selector = None
    last_selector = None

    def sample(self, pointer, server, n, check_prompt):
        self.ready_to_send(n)
        self.js(SETTLE)
        self.js(ARM % (json.dumps(self.last_selector), json.dumps(reply_pieces(n)[0].strip())))
        x, y = self.js(CENTRE % json.dumps(self.send_selector))
        painted = queue.Queue()
        waiting = threading.Thread(target=lambda: painted.put(self.await_paint()), daemon=True)
        waiting.start()
        time.sleep(0.05)  # the wait is in the page before the click
        record = server.arm()
        pointer.press_at(self.origin[0] + x, self.origin[1] + y)
        at, wall = pointer.release()
        if not record["arrived"].wait(20):
            raise RuntimeError(f"{self.name}: no request at the server")
        painted_at = painted.get(timeout=30)
        record["release"].set()
        if painted_at is None:
            raise RuntimeError(f"{self.name}: the first piece was not painted")
        if record["request"]["prompt"] != check_prompt or record["request"]["model"] != MODEL:
            raise RuntimeError(f"{self.name}: the request at exchange {n} is not the expected one")
        clicked = self.js("return window.__bench.click ?? null;")
        self.finish(n)
        return {"sent": (record["at"] - at) * 1000, "painted": painted_at - wall * 1000,
                "accept": (record["accepted"] - at) * 1000, "head": (record["head"] - at) * 1000,
                "click": (clicked - wall * 1000) if clicked else float("nan")}


class Ours(Window):
    name = "ours"
    send_selector = "form.composer button[type=submit]"
    last_selector = ".conversation > .msg:last-child .text"

    def __init__(self, build):
        self.home = tempfile.TemporaryDirectory()
        self.socket_path = os.path.join(self.home.name, "control.sock")
        env = environment({"XDG_DATA_HOME": self.home.name, "CORVALA_E2E_SOCKET": self.socket_path,
                           "CORVALA_E2E_PAGE": "real"})
        self.proc = subprocess.Popen([os.path.join(build, "src/corvala-desktop")], env=env,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(self.socket_path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("the program's control socket did not open")
                time.sleep(0.02)
        self.reader = self.sock.makefile()
        self.lock = threading.Lock()
        while not self.ask({"probe": "loaded", "window": "main"})["value"]:
            time.sleep(0.02)
        self.until("const o = document.querySelector('select option'); return o ? o.value : null;")
        self.origin = window_origin(self.proc.pid)
        self.exchanges = 0

    def ask(self, request):
        with self.lock:
            self.sock.sendall((json.dumps(request) + "\n").encode())
            return json.loads(self.reader.readline())

    def js(self, body):
        answer = self.ask({"window": "main", "js": body})
        if not answer.get("ok"):
            raise RuntimeError(f"script failed: {answer}")
        return answer["value"]

    def await_paint(self):
        # Its own connection: the control socket answers one request at a time.
        s = socket.socket(socket.AF_UNIX)
        s.connect(self.socket_path)
        s.sendall((json.dumps({"window": "main", "js": AWAIT_PAINT}) + "\n").encode())
        answer = json.loads(s.makefile().readline())
        s.close()
        return answer.get("value")

    def until(self, body, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            value = self.js(body)
            if value is not None:
                return value
            if time.monotonic() > deadline:
                raise RuntimeError(f"the page did not get there: {body}")
            time.sleep(0.02)

    def type(self, text):
        self.js("const box = document.querySelector('textarea');"
                "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, "
                + json.dumps(text) + "); box.dispatchEvent(new Event('input', {bubbles: true})); return null;")

    def ready_to_send(self, n):
        if n == 1 and self.exchanges:
            self.new_chat()
        if self.exchanges != n - 1:
            raise RuntimeError(f"ours: at exchange {self.exchanges}, not {n - 1}")
        self.type(question(n))
        self.until("const s = document.querySelector(%s); return s && !s.disabled ? true : null;"
                   % json.dumps(self.send_selector))

    def finish(self, n):
        self.until("return document.querySelectorAll('.msg.assistant.done').length >= %d"
                   " && !document.querySelector('button.stop') ? true : null;" % n)
        self.exchanges = n

    def new_chat(self):
        self.until("const b = document.querySelector('button.new-chat');"
                   " if (!b || b.disabled) return null; b.click(); return true;")
        self.until("return document.querySelectorAll('.conversation > .msg').length === 0 ? true : null;")
        self.exchanges = 0

    def exchange(self):
        """One ordinary exchange, typed and sent in the page, waited for in the page."""
        n = self.exchanges + 1
        self.js("""
const box = document.querySelector('textarea');
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, %s);
box.dispatchEvent(new Event('input', {bubbles: true}));
const until = async (f) => { for (let i = 0; i < 6000 && !f(); i++) await new Promise((ok) => setTimeout(ok, 5)); };
const send = () => document.querySelector(%s);
await until(() => send() && !send().disabled);
send().click();
await until(() => document.querySelectorAll('.msg.assistant.done').length >= %d && !document.querySelector('button.stop'));
return null;""" % (json.dumps(question(n)), json.dumps(self.send_selector), n))
        self.exchanges = n

    def web_process(self):
        """The main window's web process: the first the program started."""
        found = web_processes(self.proc.pid)
        if not found:
            raise RuntimeError("no web process")
        return found[0]

    def close(self):
        end_tree(self.proc)
        self.home.cleanup()


class Floor(Window):
    name = "floor"
    send_selector = "#send"
    last_selector = "#out > div:last-child"

    def __init__(self, build):
        self.proc = subprocess.Popen(
            [os.path.join(build, "bench/window/page/corvala-floor-page"), MODEL, str(FLOOR_AT[0]), str(FLOOR_AT[1])],
            env=environment({}), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        if self.lines.get(timeout=60).strip() != "loaded":
            raise RuntimeError("the floor page did not load")
        self.origin = window_origin(self.proc.pid)
        self.lock = threading.Lock()

    def read(self):
        for line in self.proc.stdout:
            self.lines.put(line)

    def js(self, body):
        # One script at a time, but for the wait for the paint (which comes back last).
        with self.lock:
            self.proc.stdin.write(body.replace("\n", " ") + "\n")
            self.proc.stdin.flush()
            value = json.loads(self.lines.get(timeout=60))
        if isinstance(value, dict) and "error" in value:
            raise RuntimeError(f"floor script failed: {value}")
        return value

    def await_paint(self):
        with self.lock:
            self.proc.stdin.write(AWAIT_PAINT + "\n")
            self.proc.stdin.flush()
        return json.loads(self.lines.get(timeout=60))

    def ready_to_send(self, n):
        self.js("window.__prompt = %s; return null;" % json.dumps(transcript(n)))

    def finish(self, n):
        pass

    def close(self):
        end_tree(self.proc)


# ---- the measures ------------------------------------------------------------

STARTED = time.monotonic()


def note(text):
    """Progress on standard error, with the seconds since the start."""
    print(f"[{time.monotonic() - STARTED:6.1f} s] {text}", file=sys.stderr, flush=True)


def latency(build, server, pointer, samples, warm):
    server.pieces_of = lambda request: reply_pieces(int(re.findall(r"Question (\d+):", request["prompt"])[-1]))
    ours, floor = Ours(build), Floor(build)
    try:
        for n in range(1, warm + 1):
            ours.exchange()
            floor.sample(pointer, server, n, transcript(n))
        results = {}
        for n in (1, LONG):
            taken = {"ours": [], "floor": []}
            for i in range(samples):
                if n > 1:
                    note(f"ours: {n - 1} exchanges")
                    ours.new_chat()
                    while ours.exchanges < n - 1:
                        ours.exchange()
                note(f"sample {i + 1} at exchange {n}")
                pair = [(ours, taken["ours"]), (floor, taken["floor"])]
                for window, into in (pair if i % 2 == 0 else reversed(pair)):
                    into.append(window.sample(pointer, server, n, transcript(n)))
            results[n] = taken
        return results
    finally:
        ours.close()
        floor.close()


def memory(build, server, exchanges, warm, big_lines):
    """The web process's RSS, KiB, through a big reply and New chat, then over ordinary exchanges."""
    ours = Ours(build)
    try:
        web = ours.web_process()
        time.sleep(5)
        start = memory_kib(web)
        big_prompt = ("Read this and answer. " * 50 + "\n") * 900  # about 1 MB
        server.pieces_of = lambda request: [f"line {i}: ravens and crows solve puzzles and remember faces\n"
                                            for i in range(big_lines)]
        note("memory: the big prompt and reply")
        ours.type(big_prompt)
        ours.until("const s = document.querySelector(%s); return s && !s.disabled ? true : null;"
                   % json.dumps(ours.send_selector))
        ours.js("document.querySelector(%s).click(); return null;" % json.dumps(ours.send_selector))
        peak = start
        deadline = time.monotonic() + 300
        while not ours.js("return document.querySelector('.msg.assistant.done') ? true : null;"):
            peak = max(peak, memory_kib(web), key=lambda m: m[0])
            if time.monotonic() > deadline:
                raise RuntimeError("the big reply did not end")
            time.sleep(0.05)
        for _ in range(20):
            peak = max(peak, memory_kib(web), key=lambda m: m[0])
            time.sleep(0.05)
        ours.exchanges = 1
        note("memory: New chat, 30 s")
        ours.new_chat()
        time.sleep(30)
        after = memory_kib(web)

        server.pieces_of = lambda request: reply_pieces(int(re.findall(r"Question (\d+):", request["prompt"])[-1]))
        at = {}
        note(f"memory: {warm + exchanges} exchanges")
        for n in range(1, warm + exchanges + 1):
            ours.exchange()
            if n in (warm, warm + exchanges):
                time.sleep(1)
                at[n] = memory_kib(web)
        return {"start": start, "peak": peak, "after": after, "warm": at[warm], "last": at[warm + exchanges]}
    finally:
        ours.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--quick", action="store_true", help="one sample of each measure")
    parser.add_argument("--samples", type=int, default=5)
    parser.add_argument("--only", choices=["latency", "memory"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    # The two windows side by side need a wider screen than the tests' display.
    if os.environ.get("CORVALA_PAGE_BENCH_XVFB") != "1":
        env = dict(os.environ, CORVALA_PAGE_BENCH_XVFB="1", CORVALA_XVFB_SCREEN=f"{SCREEN[0]}x{SCREEN[1]}x24")
        os.execve(os.path.join(ROOT, "tests/support/with-xvfb"),
                  ["with-xvfb", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)

    samples = 1 if args.quick else args.samples
    server = StandIn()
    pointer = Pointer()
    status = 0
    if args.only in (None, "latency"):
        results = latency(build, server, pointer, samples, warm=1 if args.quick else 3)
        for n in (1, LONG):
            for key in ("sent", "painted") + (("click", "accept", "head") if os.environ.get("CORVALA_BENCH_SAMPLES") else ()):
                ours = statistics.median(s[key] for s in results[n]["ours"])
                floor = statistics.median(s[key] for s in results[n]["floor"])
                print(f"{key}-{n} ours={ours:.2f} floor={floor:.2f} ratio={ours / floor:.2f}", flush=True)
                if os.environ.get("CORVALA_BENCH_SAMPLES"):
                    print("  ours", [round(s[key], 2) for s in results[n]["ours"]],
                          "floor", [round(s[key], 2) for s in results[n]["floor"]], flush=True)
    if args.only in (None, "memory"):
        m = memory(build, server, exchanges=150, warm=20, big_lines=3000)
        mb = lambda kib: kib / 1000 * 1.024
        print(f"web-memory start={mb(m['start'][0]):.0f} peak={mb(m['peak'][0]):.0f}"
              f" after-new-chat={mb(m['after'][0]):.0f}  (RSS of the main window's web process, MB;"
              f" PSS {mb(m['start'][1]):.0f} {mb(m['peak'][1]):.0f} {mb(m['after'][1]):.0f})", flush=True)
        print(f"web-memory-exchanges growth-after-20={(m['last'][0] - m['warm'][0]) / 1024:.2f}"
              f"  (MiB of RSS from exchange 20 to 170; PSS {(m['last'][1] - m['warm'][1]) / 1024:.2f})", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
