#!/usr/bin/python3
"""`gux-host serve` driven over real HTTP: each test starts a server on a free port (port 0, the
address read from its first line) and talks to it with urllib, raw sockets and an event-stream
reader. Nothing waits for a fixed time: every wait is for a condition, with a generous deadline.

Usage: serve_test.py GUX_HOST SHUTDOWN_PLUGIN TEST_PLUGIN [unittest arguments]
BROX_SERVE_LAUNCHER, when set, is the program that runs GUX_HOST (wine for the Windows build).
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

GUX_HOST = SHUTDOWN_PLUGIN = TEST_PLUGIN = None
LAUNCHER = [os.environ["BROX_SERVE_LAUNCHER"]] if os.environ.get("BROX_SERVE_LAUNCHER") else []
DEADLINE = 60.0  # seconds: generous, for two loaded cores

ENABLED = "/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled"
DURATION = "/gux-platform-config/v1/namespaces/PlatformShutdown/Duration"
NOTIFICATION = "/gux-shutdown/v1/notification"


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Server:
    """One `gux-host serve` process; its output goes to files (never a pipe nobody reads)."""

    def __init__(self, *args, plugin=None):
        self.folder = tempfile.mkdtemp(prefix="serve-test-")
        self.out_path = os.path.join(self.folder, "out.txt")
        self.err_path = os.path.join(self.folder, "err.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                LAUNCHER + [GUX_HOST, "serve", "--plugin", plugin or SHUTDOWN_PLUGIN] +
                list(args),
                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        first = wait_for(self._first_line, "the address line")
        match = re.search(r"at (http://[^ /]+)/", first)
        if not match:
            raise AssertionError("no address in " + first)
        self.url = match.group(1)
        self.port = int(self.url.rsplit(":", 1)[1])

    def _first_line(self):
        if self.process.poll() is not None:
            raise AssertionError("serve ended early: " + self.stderr())
        with open(self.out_path, "r", encoding="utf-8", errors="replace") as out:
            line = out.readline()
        return line if line.endswith("\n") else None

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as out:
            return out.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def stop(self, how=None):
        """Ends the session: by SIGTERM, or by POST /_host/stop (how="http"; the default under a
        launcher, whose programs do not see the signal as a stop)."""
        how = how or ("http" if LAUNCHER else "signal")
        if self.process.poll() is None:
            if how == "http":
                self.json("POST", "/_host/stop", b"{}", {"Content-Type": "application/json"})
            else:
                self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=DEADLINE)
        shutil.rmtree(self.folder, ignore_errors=True)
        return self.process.returncode

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body bytes) of one request; HTTP errors are answers too."""
        request = urllib.request.Request(self.url + path, data=body, method=method,
                                         headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=DEADLINE) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def json(self, method, path, body=None, headers=None):
        status, _, data = self.request(method, path, body, headers)
        return status, json.loads(data)

    def control(self, kind, step):
        status, answer = self.json("POST", "/_host/" + kind, json.dumps(step).encode(),
                                   {"Content-Type": "application/json"})
        if status != 200:
            raise AssertionError("control %s answered %d: %s" % (kind, status, answer))
        return answer

    def maintenance_on(self, duration):
        self.control("set", {"set": DURATION, "value": duration})
        self.control("set", {"set": ENABLED, "value": True})
        return self.control("resource-event",
                            {"resource-event": ENABLED, "type": "Update", "data": True})


class EventReader:
    """Reads /_host/events on a thread of its own and keeps every record."""

    def __init__(self, server):
        self.records = []
        self.lock = threading.Lock()
        self.connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=DEADLINE)
        self.connection.request("GET", "/_host/events")
        self.response = self.connection.getresponse()
        self.content_type = self.response.getheader("Content-Type")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            for raw in self.response:
                line = raw.decode("utf-8").rstrip("\n")
                if line.startswith("data: "):
                    with self.lock:
                        self.records.append(json.loads(line[6:]))
        except (OSError, ValueError, AttributeError, http.client.HTTPException):
            pass

    def snapshot(self):
        with self.lock:
            return list(self.records)

    def find(self, predicate):
        return [r for r in self.snapshot() if predicate(r)]

    def close(self):
        # Shut the socket down first: the reading thread holds the response while it waits.
        try:
            self.connection.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(DEADLINE)
        self.connection.close()


def notification_updates(records):
    return [r["payload"]["data"]["countdown"] for r in records
            if r["type"] == "event" and r["name"] == "OnJsonApiEvent"
            and r["payload"]["uri"] == NOTIFICATION and r["payload"]["eventType"] == "Update"]


class ServeTest(unittest.TestCase):
    def start(self, *args, plugin=None):
        server = Server(*args, plugin=plugin)
        self.addCleanup(server.stop)
        return server

    def test_notification_counts_down_in_real_time_and_streams(self):
        server = self.start()
        events = EventReader(server)
        self.addCleanup(events.close)
        self.assertEqual(events.content_type, "text/event-stream")

        status, body = server.json("GET", NOTIFICATION)
        self.assertEqual(status, 404)
        self.assertEqual(body["status"], 404)
        self.assertTrue(body["error"])

        answer = server.maintenance_on(60)
        self.assertIn("delivered to 1 subscriber", answer["did"])
        self.assertTrue(any(r["type"] == "log" and "Shutdown in 60.000000 seconds" in r["text"]
                            for r in answer["timeline"]), answer["timeline"])

        status, first = server.json("GET", NOTIFICATION)
        self.assertEqual(status, 200)
        self.assertEqual(first["reason"], "PlatformMaintenance")
        self.assertLessEqual(first["countdown"], 60)
        # The countdown falls with the wall clock: a later read shows less.
        later = wait_for(lambda: (lambda s, b: b if s == 200 and b["countdown"] < first["countdown"]
                                  else None)(*server.json("GET", NOTIFICATION)),
                         "the countdown to fall")
        self.assertLess(later["countdown"], first["countdown"])

        # The stream carries the Update events, falling, and the calls just made.
        wait_for(lambda: len(set(notification_updates(events.snapshot()))) >= 2,
                 "two Update events on the stream")
        countdowns = notification_updates(events.snapshot())
        self.assertEqual(countdowns[0], 60)
        self.assertEqual(countdowns, sorted(countdowns, reverse=True))
        calls = events.find(lambda r: r["type"] == "call")
        self.assertEqual(calls[0]["path"], NOTIFICATION)
        self.assertTrue(all("time" in r for r in events.snapshot()))

        # A reader that comes late gets the whole timeline from its start, then resumes after
        # a number it names.
        late = EventReader(server)
        self.addCleanup(late.close)
        wait_for(lambda: len(late.snapshot()) >= len(events.snapshot()) - 1, "the late reader")
        self.assertEqual(late.snapshot()[0]["type"], "start")

    def test_openapi_document_names_this_server(self):
        server = self.start()
        status, document = server.json("GET", "/openapi.json")
        self.assertEqual(status, 200)
        self.assertEqual(document["servers"], [{"url": server.url}])
        self.assertIn(NOTIFICATION, document["paths"])
        validator = shutil.which("openapi-spec-validator")
        if validator is None:
            print("openapi-spec-validator is not installed: the document is not validated")
            return
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as out:
            json.dump(document, out)
        self.addCleanup(os.unlink, out.name)
        result = subprocess.run([validator, out.name], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_bodies_in_each_content_type_and_error_answers(self):
        server = self.start(plugin=TEST_PLUGIN)
        msgpack = bytes([0x82, 0xA5]) + b"count" + bytes([0x07, 0xA4]) + b"text" + \
            bytes([0xA2]) + b"mp"
        cases = [
            ("application/json", b'{"count": 5, "text": "js"}', {"count": 5, "text": "js"}),
            ("application/json; charset=utf-8", b'{"count": 6, "text": "j2"}',
             {"count": 6, "text": "j2"}),
            ("application/x-yaml", b"count: 8\ntext: ym\n", {"count": 8, "text": "ym"}),
            ("application/x-msgpack", msgpack, {"count": 7, "text": "mp"}),
        ]
        for content_type, body, expected in cases:
            with self.subTest(content_type=content_type):
                status, value = server.json("PUT", "/test-plugin/v1/status", body,
                                            {"Content-Type": content_type})
                self.assertEqual((status, value), (200, expected))
        # Refusals keep one shape: {"status", "error"}.
        for method, path, body, headers, expected in [
            ("PUT", "/test-plugin/v1/status", b"<a/>", {"Content-Type": "text/xml"}, None),
            ("PUT", "/test-plugin/v1/status", b"{", {"Content-Type": "application/json"}, None),
            ("DELETE", "/nothing/here", None, {}, 404),
            ("POST", "/_host/advance", b"{}", {"Content-Type": "application/json"}, 404),
            ("POST", "/_host/set", b'{"set": "/a", "at": 1}',
             {"Content-Type": "application/json"}, 400),
            ("POST", "/_host/set", b'{"set": "/a", "valu": 1}',
             {"Content-Type": "application/json"}, 400),
            ("POST", "/_host/set", b'{"set": "/a"}', {"Content-Type": "text/plain"}, 415),
        ]:
            with self.subTest(method=method, path=path, body=body):
                status, answer = server.json(method, path, body, headers)
                self.assertGreaterEqual(status, 400)
                if expected is not None:
                    self.assertEqual(status, expected)
                self.assertEqual(answer["status"], status)
                self.assertIsInstance(answer["error"], str)
                self.assertTrue(answer["error"])
        status, value = server.json("GET", "/test-plugin/v1/echo/ab?times=3")
        self.assertEqual((status, value), (200, "ababab"))

    def test_limits_and_a_slow_client(self):
        server = self.start()
        status, answer = server.json("POST", NOTIFICATION, b"x" * (1024 * 1024 + 1),
                                     {"Content-Type": "application/json"})
        self.assertEqual((status, answer["status"]), (413, 413))
        many = {"X-Filler-%d" % i: "v" * 1000 for i in range(20)}
        status, answer = server.json("GET", NOTIFICATION, None, many)
        self.assertEqual((status, answer["status"]), (431, 431))

        # A client that never finishes its request, and an event-stream client that vanishes
        # without reading, hold their own connections only.
        slow = socket.create_connection(("127.0.0.1", server.port), timeout=DEADLINE)
        self.addCleanup(slow.close)
        slow.sendall(b"PUT /test-plugin/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{")
        gone = socket.create_connection(("127.0.0.1", server.port), timeout=DEADLINE)
        gone.sendall(b"GET /_host/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        gone.close()
        answer = server.control("set", {"set": "/x", "value": 1})
        self.assertEqual(answer["step"], {"set": "/x", "value": 1})
        status, _ = server.json("GET", NOTIFICATION)
        self.assertEqual(status, 404)

    def test_loopback_only_unless_told(self):
        server = self.start("--cors", "http://front.example:5173")
        with open("/proc/net/tcp") as table:
            listening = [line.split()[1] for line in table.readlines()[1:]
                         if line.split()[3] == "0A"]
        self.assertIn("0100007F:%04X" % server.port, listening)  # 127.0.0.1, nothing else
        self.assertNotIn("00000000:%04X" % server.port, listening)

        # A page elsewhere cannot reach the server through a name of its own, nor change
        # anything from another origin; the --cors origin can, and is told so.
        status, answer = server.json("GET", NOTIFICATION, None, {"Host": "attacker.example"})
        self.assertEqual(status, 403)
        step = json.dumps({"set": "/x", "value": 2}).encode()
        status, _ = server.json("POST", "/_host/set", step, {
            "Content-Type": "application/json", "Origin": "http://attacker.example"})
        self.assertEqual(status, 403)
        status, headers, _ = server.request("POST", "/_host/set", step, {
            "Content-Type": "application/json", "Origin": "http://front.example:5173"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Access-Control-Allow-Origin"], "http://front.example:5173")
        status, headers, _ = server.request("OPTIONS", "/_host/set", None, {
            "Origin": "http://front.example:5173", "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"})
        self.assertEqual(status, 204)
        self.assertIn("POST", headers["Access-Control-Allow-Methods"])
        self.assertEqual(headers["Access-Control-Allow-Headers"], "content-type")
        status, headers, _ = server.request("GET", NOTIFICATION, None,
                                            {"Origin": "http://attacker.example"})
        self.assertIsNone(headers["Access-Control-Allow-Origin"])

        plain = self.start()
        status, headers, _ = plain.request("GET", NOTIFICATION, None,
                                           {"Origin": "http://front.example:5173"})
        self.assertIsNone(headers["Access-Control-Allow-Origin"])

    def test_recorded_session_replays_with_the_same_effects(self):
        folder = tempfile.mkdtemp(prefix="serve-record-")
        self.addCleanup(shutil.rmtree, folder, True)
        record = os.path.join(folder, "session.yaml")
        server = Server("--record", record)
        events = EventReader(server)
        try:
            self.assertEqual(server.json("GET", NOTIFICATION)[0], 404)
            server.maintenance_on(2)
            wait_for(lambda: events.find(lambda r: r["type"] == "log" and
                                         r["text"].endswith("Shutting down NOW.")),
                     "the countdown to end")
            server.json("GET", NOTIFICATION)
            wait_for(lambda: len(events.find(lambda r: r["type"] == "call")) == 2,
                     "the second call on the stream")
            served = events.snapshot()
        finally:
            events.close()
            self.assertEqual(server.stop("http"), 0)

        run = subprocess.run(LAUNCHER + [GUX_HOST, "run", record, "--json", "--plugin",
                              SHUTDOWN_PLUGIN],
                             capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        replayed = [json.loads(line) for line in run.stdout.splitlines()]

        def effects(records, until):
            kinds = ("log", "event", "request", "call", "deliver", "subscribe")
            return [r for r in records if r["type"] in kinds and r["time"] <= until]

        # The same records in the same order. Times agree to a little: a timer asks for its
        # next tick less the real time its handler took, which the host rounds to the
        # millisecond (a slow handler, as under sanitizers or on a loaded machine, moves a tick
        # by a millisecond or more, in the session as in the replay).
        def untimed(records):
            return [{k: v for k, v in r.items() if k != "time"} for r in records]
        ours = effects(served, served[-1]["time"])
        theirs = effects(replayed, served[-1]["time"] + 0.5)[:len(ours)]
        self.assertEqual(untimed(theirs), untimed(ours))
        for mine, replay in zip(ours, theirs):
            self.assertAlmostEqual(mine["time"], replay["time"], delta=0.25)
        self.assertTrue(any(r["type"] == "request" and r["path"] == "/gux-login/v1/session"
                            for r in ours))

    def test_watch_reloads_a_rebuilt_library_and_keeps_resources(self):
        folder = tempfile.mkdtemp(prefix="serve-watch-")
        self.addCleanup(shutil.rmtree, folder, True)
        library = os.path.join(folder, "plugin.so")
        shutil.copyfile(TEST_PLUGIN, library)
        server = self.start("--watch", "--entry", "load_gux_shutdown", plugin=library)
        events = EventReader(server)
        self.addCleanup(events.close)
        wait_for(lambda: events.find(lambda r: r["type"] == "log" and
                                     r["text"] == "test-plugin: started"), "the test plugin")
        self.assertEqual(server.json("GET", "/test-plugin/v1/echo/a?times=2"), (200, "aa"))
        # The host's resources outlive the reload: the new plugin finds maintenance switched on
        # when it starts (a switch that is on at start goes straight to the logout).
        server.control("set", {"set": ENABLED, "value": True})

        # "The rebuild": the file is written over in place.
        shutil.copyfile(SHUTDOWN_PLUGIN, library)
        wait_for(lambda: events.find(lambda r: r["type"] == "reload"), "the reload line")
        reload = events.find(lambda r: r["type"] == "reload")
        self.assertEqual(len(reload), 1)
        self.assertTrue(reload[0]["ok"])
        wait_for(lambda: events.find(lambda r: r["type"] == "log" and r["text"] ==
                                     "gux-shutdown: PlatformMaintenance: Shutting down NOW."),
                 "the reloaded plugin to read the kept resource")
        status, answer = server.json("GET", NOTIFICATION)
        self.assertEqual(status, 404)
        self.assertNotIn("No endpoint", answer["error"])  # the plugin's own answer
        self.assertEqual(server.request("GET", "/test-plugin/v1/echo/a?times=2")[0], 404)
        # The old plugin was shut down first.
        unsubscribed = events.find(lambda r: r["type"] == "unsubscribe")
        self.assertTrue(unsubscribed and unsubscribed[0]["time"] <= reload[0]["time"])


if __name__ == "__main__":
    GUX_HOST, SHUTDOWN_PLUGIN, TEST_PLUGIN = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
