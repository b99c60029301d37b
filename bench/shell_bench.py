#!/usr/bin/env python3
"""Start-up, command round trip and memory of the window shell, against a bare
WebKitGTK window that loads the same embedded page the same way, with the same
website data settings, and answers a bare message-with-reply.

    bench/shell_bench.py [--build DIR] [--runs N] [--page real|fixture]

Needs a build with the test hooks (the control socket), optimised:
    cmake --preset release -B build/bench -DCORVALA_E2E_HOOKS=ON && cmake --build build/bench
Runs under its own Xvfb (tests/support/with-xvfb). Program and bare samples
alternate (which goes first alternates too), so drift of the machine falls on
both; prints medians over N runs of each and every ratio against the bare
window of the same run.
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDLE_SECONDS = 3
GREET_CALLS = 200

# The page's clock is coarse (1 ms): time a whole series of sequential calls.
TIMED = ("const s = performance.now(); for (let i = 0; i < %d; i++) await %s;"
         " return (performance.now() - s) / %d;")
SHELL_GREET = TIMED % (GREET_CALLS, "window.__CORVALA__.invoke('greet', {name: 'bench'})", GREET_CALLS)
BARE_GREET = TIMED % (GREET_CALLS, "window.webkit.messageHandlers.bare.postMessage("
                                   "{cmd: 'greet', args: {name: 'bench'}})", GREET_CALLS)


def process_tree(pid):
    """The process and all its descendants (the web and network processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def tree_memory_kib(pid):
    """(RSS, PSS) of the tree in KiB: PSS counts each shared page once, split
    among the processes that map it."""
    rss = pss = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def end_tree(proc):
    """Kills the process and every descendant, and waits until they are gone
    (the web processes would otherwise still write into the data folder)."""
    tree = process_tree(proc.pid)
    for p in tree:
        try:
            os.kill(p, 9)
        except OSError:
            pass
    proc.wait()

    def alive(p):
        try:
            with open(f"/proc/{p}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    deadline = time.monotonic() + 10
    while any(alive(p) for p in tree[1:]) and time.monotonic() < deadline:
        time.sleep(0.01)


def environment(extra):
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1",
               ASAN_OPTIONS="detect_leaks=0")
    env.update(extra)
    return env


class Control:
    """The program's test-control socket."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise RuntimeError("no control socket")
                time.sleep(0.001)
        self.reader = self.sock.makefile()

    def ask(self, request):
        self.sock.sendall((json.dumps(request) + "\n").encode())
        return json.loads(self.reader.readline())

    def js(self, body):
        answer = self.ask({"window": "main", "js": body})
        if not answer.get("ok"):
            raise RuntimeError(f"script failed: {answer}")
        return answer["value"]


class BareInput:
    """The bare window's standard input and output: one script in, one JSON line out."""

    def __init__(self, proc):
        self.proc = proc

    def js(self, body):
        self.proc.stdin.write(body + "\n")
        self.proc.stdin.flush()
        value = json.loads(self.proc.stdout.readline())
        if isinstance(value, dict) and "error" in value:
            raise RuntimeError(f"script failed: {value}")
        return value


def measure(page, start, loaded_at, greet_body):
    """What both windows are measured by, once the page has loaded."""
    loaded = loaded_at - start
    greet_start = page.js(greet_body)
    time.sleep(IDLE_SECONDS)
    return {"loaded": loaded, "greet_start": greet_start, "greet_settled": page.js(greet_body)}


def run_app(build, page):
    with tempfile.TemporaryDirectory() as home:
        sock = os.path.join(home, "control.sock")
        env = environment({"XDG_DATA_HOME": home, "CORVALA_E2E_SOCKET": sock, "CORVALA_E2E_PAGE": page})
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(build, "src/corvala-desktop")], env=env, stderr=subprocess.DEVNULL)
        try:
            control = Control(sock, start + 60)
            while not control.ask({"probe": "loaded", "window": "main"})["value"]:
                time.sleep(0.001)
            sample = measure(control, start, time.monotonic(), SHELL_GREET)
            sample["rss"], sample["pss"] = tree_memory_kib(proc.pid)
            return sample
        finally:
            end_tree(proc)


def run_bare(build, page):
    with tempfile.TemporaryDirectory() as home:
        env = environment({"XDG_DATA_HOME": home, "CORVALA_E2E_PAGE": page})
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(build, "bench/shell/corvala-bare-webview")], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if proc.stdout.readline().strip() != "loaded":
                raise RuntimeError("the bare window did not load")
            sample = measure(BareInput(proc), start, time.monotonic(), BARE_GREET)
            sample["rss"], sample["pss"] = tree_memory_kib(proc.pid)
            return sample
        finally:
            end_tree(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--page", choices=["real", "fixture"], default="real")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ or os.environ.get("CORVALA_BENCH_XVFB") != "1":
        os.environ["CORVALA_BENCH_XVFB"] = "1"
        os.execv(os.path.join(ROOT, "tests/support/with-xvfb"),
                 ["with-xvfb", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    app, bare = [], []
    for i in range(args.runs):
        pair = [(app, run_app), (bare, run_bare)]
        for samples, run in (pair if i % 2 == 0 else reversed(pair)):
            samples.append(run(args.build, args.page))

    def median(samples, key, scale=1.0):
        return statistics.median(s[key] for s in samples) * scale

    print(f"page: {args.page}, runs: {args.runs} of each, interleaved, build: {args.build}")
    print(f"{'':40}{'shell':>12}{'bare':>12}{'ratio':>8}")
    rows = [
        ("exec to page loaded (ms)", "loaded", 1000.0, 1),
        (f"greet round trip at start-up (ms)", "greet_start", 1.0, 3),
        (f"greet round trip, settled (ms)", "greet_settled", 1.0, 3),
        ("memory at idle, RSS (MiB)", "rss", 1 / 1024, 1),
        ("memory at idle, PSS (MiB)", "pss", 1 / 1024, 1),
    ]
    for label, key, scale, digits in rows:
        a, b = median(app, key, scale), median(bare, key, scale)
        print(f"{label:40}{a:12.{digits}f}{b:12.{digits}f}{a / b:8.2f}")
    print(f"(greet: {GREET_CALLS} sequential calls; bare: a message-with-reply answered natively;"
          f" idle: {IDLE_SECONDS} s after the first series)")


if __name__ == "__main__":
    main()
