"""ovx4 live --serve in a headless Chromium: the page loads, pictures of both simulated heads
arrive, a range set on the page reaches the heads, a silenced head is shown as lost; and requests
the server must refuse change nothing."""
import http.client
import json
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import wsclient  # noqa: E402

CHROMIUM = os.environ.get("OVX4_CHROMIUM", "/usr/bin/chromium")
WAIT_S = 20.0  # generous: the machine is shared
# A viewer sees a picture of every head within 3 s of the page's load; the checker builds run
# the heads' set-up and the drawing several times slower.
FIRST_PICTURES_S = 15.0 if os.environ.get("OVX4_SANITIZE") else 3.0


def tool():
    path = os.environ.get("OVX4_TOOL")
    if not path or not os.path.exists(path):
        pytest.skip("OVX4_TOOL does not name a built ovx4")
    return path


def wait_for(condition, timeout, what):
    """Polls condition until it gives a true value (returned); fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail(f"{what}: not within {timeout} s")
        time.sleep(0.05)


class Lines:
    """Drains a pipe on a thread of its own (so the writer never blocks) and keeps its lines."""

    def __init__(self, pipe):
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._drain, args=(pipe,), daemon=True).start()

    def _drain(self, pipe):
        for line in pipe:
            self.lines.put(line)

    def find(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(line)
            m = re.search(pattern, line)
            if m:
                return m
        pytest.fail(f"no line matching {pattern!r} within {timeout} s; got {self.seen[-10:]}")


class LiveRun:
    """ovx4 live (or another verb) with the live view on a free port of this machine."""

    def __init__(self, *options, verb=("live", "--seconds", "120")):
        args = [tool(), *verb, "--serve", "127.0.0.1:0", *options]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.stderr = Lines(self.proc.stderr)
        self.url = self.stderr.find(r"live view at (http://\S+)", WAIT_S).group(1)
        self.host, port = self.url.split("/")[2].split(":")
        self.port = int(port)

    def status(self):
        with urllib.request.urlopen(self.url + "status", timeout=10) as r:
            return json.loads(r.read())

    def head(self, sonar_id):
        return next((h for h in self.status()["heads"] if h["id"] == sonar_id), None)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


class Browser:
    """Headless Chromium showing one page, driven over the DevTools protocol."""

    def __init__(self, url):
        if not os.path.exists(CHROMIUM):
            pytest.skip(f"no Chromium at {CHROMIUM} (scripts/setup installs it)")
        self.profile = tempfile.mkdtemp(prefix="ovx4-chromium-")
        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={self.profile}",
                "--remote-debugging-port=0", "--window-size=1280,900"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.proc = subprocess.Popen(args + [url], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.stderr = Lines(self.proc.stderr)
        devtools = self.stderr.find(r"DevTools listening on (ws://\S+)", WAIT_S).group(1)
        port = devtools.split("/")[2].split(":")[1]

        def page():
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as r:
                pages = [t for t in json.loads(r.read()) if t["type"] == "page"]
            return next((t for t in pages if t["url"].startswith(url)), None)

        target = wait_for(page, WAIT_S, "the page's DevTools target")
        self.ws = wsclient.WebSocket(target["webSocketDebuggerUrl"], timeout=WAIT_S)
        self.next_id = 0

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page."""
        self.next_id += 1
        n = self.next_id
        self.ws.send(json.dumps({"id": n, "method": "Runtime.evaluate",
                                 "params": {"expression": expression, "returnByValue": True}}))
        reply = json.loads(wsclient.recv_until(
            self.ws, lambda m: isinstance(m, str) and json.loads(m).get("id") == n, WAIT_S))
        result = reply.get("result", {})
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result.get("result", {}).get("value")

    def close(self):
        try:
            self.ws.close()
        except OSError:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def has_silence_option():
    out = subprocess.run([tool(), "live", "--help"], capture_output=True, text=True).stdout
    return "--silence" in out


def card(sonar_id, field):
    return f"document.getElementById('head-{sonar_id}')?.dataset.{field} ?? null"


def test_page_shows_both_heads_takes_a_range_and_shows_a_lost_head():
    # Head 2 falls silent 4 s in for 10 s: the library gives it up 5 s later and takes it back
    # when it speaks again.
    silence = ["--silence", "2:4:10"] if has_silence_option() else []
    run = LiveRun("--heads", "2", *silence)
    browser = None
    try:
        browser = Browser(run.url)
        wait_for(lambda: browser.evaluate("document.readyState") == "complete", WAIT_S,
                 "the page loaded")
        loaded = time.monotonic()
        # The newest picture of every head goes to a viewer as soon as it connects.
        wait_for(lambda: all(int(browser.evaluate(card(i, "frames")) or 0) >= 1 for i in (1, 2)),
                 FIRST_PICTURES_S, "a picture of each head")
        assert time.monotonic() - loaded <= FIRST_PICTURES_S
        assert browser.evaluate("document.querySelectorAll('.head img[src^=\"blob:\"]').length") == 2
        assert browser.evaluate("document.getElementById('link').dataset.state") == "open"

        # A range typed on the page reaches the head: its next images have it.
        browser.evaluate("""(() => {
            const form = document.querySelector('form[data-control="range"]');
            form.querySelector('input').value = '35';
            form.requestSubmit();
        })()""")
        wait_for(lambda: browser.evaluate("document.getElementById('reply').dataset.ok") == "true",
                 WAIT_S, "the range accepted")
        wait_for(lambda: browser.evaluate(card(1, "range")) == "35", WAIT_S,
                 "head 1's images at the new range")
        assert run.head(1)["range"] == 35.0
        frames = int(browser.evaluate(card(1, "frames")))
        wait_for(lambda: int(browser.evaluate(card(1, "frames"))) > frames, WAIT_S,
                 "head 1's pictures keep coming")

        if not silence:
            pytest.skip("ovx4 live has no --silence on this comms library: lost head not shown")
        wait_for(lambda: browser.evaluate(card(2, "lost")) == "true", WAIT_S, "head 2 shown lost")
        assert browser.evaluate(card(1, "lost")) == "false"
        assert "LOST" in browser.evaluate("document.querySelector('#head-2 .badge').textContent")
        wait_for(lambda: browser.evaluate(card(2, "lost")) == "false", WAIT_S,
                 "head 2 shown back")
    finally:
        if browser:
            browser.close()
        assert run.stop() == 0


def http_status(run, method, path, headers=None):
    c = http.client.HTTPConnection(run.host, run.port, timeout=10)
    try:
        c.request(method, path, headers=headers or {})
        return c.getresponse().status
    finally:
        c.close()


def images_of(run, sonar_id):
    h = run.head(sonar_id)
    return h["images"] if h else 0


def test_bad_requests_are_refused_and_change_nothing():
    run = LiveRun("--heads", "1", "--range", "20", "--gain", "70")
    try:
        wait_for(lambda: images_of(run, 1) > 0, WAIT_S, "the first image")
        for method, path, headers, expected in [
            ("GET", "/nothing-here", {}, 404),
            ("GET", "/ws/../etc/passwd", {}, 404),
            ("POST", "/", {}, 405),
            ("GET", "/", {"X-Filler": "x" * 20000}, 431),
            ("GET", "/", {"Host": "elsewhere.example:80"}, 403),
            ("GET", "/ws", {}, 400),  # not a WebSocket upgrade
        ]:
            assert http_status(run, method, path, headers) == expected, (method, path)
        with pytest.raises(ConnectionError, match="HTTP 403"):
            wsclient.WebSocket(run.url.replace("http", "ws") + "ws",
                               headers={"Origin": "http://elsewhere.example"})

        ws = wsclient.WebSocket(run.url.replace("http", "ws") + "ws")
        for control in ["range 1000", "range abc", "range 0x10", "range nan", "range -5",
                        "range  30", "range", "gain 0", "gain 101", "gain 50.5", "gain 5x",
                        "record on", "record maybe", "pause on", "speed 2", "position 1",
                        "frobnicate 1", "x" * 100]:
            ws.send(control)
            reply = json.loads(wsclient.recv_until(
                ws, lambda m: isinstance(m, str) and json.loads(m)["type"] == "reply", WAIT_S))
            assert reply["ok"] is False, control
            assert reply["text"], control
        ws.send(b"range 30")  # a control as a binary message
        reply = json.loads(wsclient.recv_until(
            ws, lambda m: isinstance(m, str) and json.loads(m)["type"] == "reply", WAIT_S))
        assert reply["ok"] is False
        # Oversized: the server closes with "message too big".
        ws.send("range 30" + " " * 5000)
        with pytest.raises(wsclient.Closed) as closed:
            wsclient.recv_until(ws, lambda m: False, WAIT_S)
        assert closed.value.code == 1009
        ws.sock.close()

        # Newer images still have the settings of the command line.
        seen = images_of(run, 1)
        wait_for(lambda: images_of(run, 1) >= seen + 5, WAIT_S, "more images")
        h = run.head(1)
        assert (h["range"], h["gain"]) == (20.0, 70)
    finally:
        assert run.stop() == 0


def next_of_type(ws, kind):
    return json.loads(wsclient.recv_until(
        ws, lambda m: isinstance(m, str) and json.loads(m)["type"] == kind, WAIT_S))


def test_playback_moves_where_the_page_says(tmp_path):
    recording = tmp_path / "rec"
    recorder = LiveRun("--heads", "1", "--record", str(recording))
    try:
        wait_for(lambda: images_of(recorder, 1) >= 20, WAIT_S, "images to play")
    finally:
        assert recorder.stop() == 0
    files = sorted(str(f) for f in recording.rglob("*.duz"))
    run = LiveRun(*files, verb=("play",))
    try:
        ws = wsclient.WebSocket(run.url.replace("http", "ws") + "ws")
        frame = wsclient.recv_until(ws, lambda m: isinstance(m, bytes), WAIT_S)
        assert frame[:2] == b"\x01\x00" and frame[8:16] == b"\x89PNG\r\n\x1a\n"
        images = next_of_type(ws, "status")["play"]["images"]
        assert images >= 10

        def position():
            return next_of_type(ws, "status")["play"]["position"]

        wait_for(lambda: position() >= 10, WAIT_S, "playback under way")
        ws.send("speed 0.1")  # about two images a second
        assert next_of_type(ws, "reply")["ok"] is True
        ws.send("position 3")
        assert next_of_type(ws, "reply")["ok"] is True
        wait_for(lambda: 3 <= position() <= 8, WAIT_S, "playback back at image 3")
        ws.send("pause on")
        assert next_of_type(ws, "reply")["ok"] is True
        status = next_of_type(ws, "status")["play"]
        assert status["paused"] is True and status["speed"] == 0.1
        ws.close()
    finally:
        assert run.stop() == 0


@pytest.mark.skipif(bool(os.environ.get("OVX4_SANITIZE")),
                    reason="how many pictures a stalled viewer is sent depends on the drawing "
                    "speed, which the checker builds change several times over")
def test_a_slow_viewer_gets_the_newest_pictures_not_a_backlog():
    run = LiveRun("--heads", "1")
    try:
        ws = wsclient.WebSocket(run.url.replace("http", "ws") + "ws", receive_buffer=32768)

        def serial(frame):
            return int.from_bytes(frame[2:6], "little")

        first = serial(wsclient.recv_until(ws, lambda m: isinstance(m, bytes), WAIT_S))
        # A viewer that reads nothing for a while, as a slow browser does; the images go on.
        newest = wait_for(lambda: (lambda n: n if n > first + 30 else 0)(images_of(run, 1)),
                          WAIT_S, "more images while the viewer does not read")
        received = []
        wsclient.recv_until(ws, lambda m: isinstance(m, bytes) and received.append(serial(m))
                            is None and received[-1] >= newest, WAIT_S)
        # What was on its way when the viewer stopped reading, then the newest picture: the
        # images in between were never queued for it.
        assert len(received) < (newest - first) / 2, received
        ws.close()
    finally:
        assert run.stop() == 0
