"""A recording stand-in for `zelvane serve`, started by the command under
test through ZELVANE_LAUNCH:

    ZELVANE_LAUNCH='["/usr/bin/python3", "fake_daemon.py", "--record", FILE, ...]'

The command appends `serve --data-dir DIR --port 0 --idle-timeout N`. Like
the real daemon it holds `DIR/zelvane.lock`, serves HTTP on 127.0.0.1 and
names its port and token in `DIR/zelvane.endpoint`; it answers every POST
with the daemon's answer shape and appends each request to FILE as one JSON
line {"route", "authorization", "content_type", "body"} (the body exactly as
sent, decoded as UTF-8). POST /shutdown ends it.

Options:
  --record FILE      where the requests go (required)
  --version TEXT     the version its endpoint file names (default: this
                     build's; "none" leaves it out)
  --delay SECONDS    how long it takes to start serving (default 0)
  --chatter N        write N numbered lines and a blank one on its standard
                     error (the daemon log) before it starts
  --port-later SECS  name no port or token in its endpoint file for that long
                     first, as a daemon that has the directory but is still
                     starting
  --endpoint JSON    an object merged into its endpoint record; a key given
                     as null is left out
  --values FILE      a JSON object of key -> stored text: a `Get` of a listed
                     key answers {"key", "value"}, of a key listed as null
                     422 without an error text, of a key listed as an object
                     {"status", "headers", "body", "times"} that answer with
                     the body repeated; any other `Get` answers 422
"""
import argparse
import fcntl
import http.server
import json
import os
import pathlib
import sys
import threading
import time

from build_version import VERSION


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--version", default=VERSION)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--values")
    parser.add_argument("--chatter", type=int, default=0)
    parser.add_argument("--port-later", type=float)
    parser.add_argument("--endpoint", default="{}")
    parser.add_argument("serve")
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--idle-timeout", type=int, default=600)
    return parser.parse_args()


def main():
    args = parse()
    data = pathlib.Path(args.data_dir)
    data.mkdir(mode=0o700, parents=True, exist_ok=True)
    lock = open(data / "zelvane.lock", "a+")
    deadline = time.monotonic() + 2
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            if time.monotonic() > deadline:
                print("fake daemon: the directory is in use", file=sys.stderr)
                return 1
            time.sleep(0.02)
    for i in range(args.chatter):
        print(f"fake line {i + 1}   ", file=sys.stderr)
    if args.chatter:
        print("", file=sys.stderr, flush=True)
    time.sleep(args.delay)
    values = json.loads(pathlib.Path(args.values).read_text()) if args.values else {}
    token = "f" * 64
    record_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def answer(self, status, body, content_type="application/json"):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with record_lock, open(args.record, "a", encoding="utf-8") as out:
                out.write(json.dumps({"route": self.path, "authorization": self.headers.get("Authorization"),
                                      "content_type": self.headers.get("Content-Type"),
                                      "body": body.decode("utf-8")}) + "\n")
            if self.path == "/shutdown":
                self.answer(200, "stopping\n", "text/plain; charset=utf-8")
                threading.Thread(target=server.shutdown).start()
                return
            if self.path == "/report":
                self.answer(200, '{"recorded":0}')
                return
            command = json.loads(body)["command"]
            if isinstance(command, dict) and "Get" in command:
                key = command["Get"]["key"]
                if key in values and isinstance(values[key], dict):
                    raw = values[key]
                    body = raw.get("body", "") * raw.get("times", 1)
                    self.send_response(raw["status"])
                    for name, value in raw.get("headers", {}).items():
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(body.encode())))
                    self.end_headers()
                    self.wfile.write(body.encode())
                elif key in values and values[key] is None:
                    self.answer(422, json.dumps({"error": 5}))
                elif key in values:
                    self.answer(200, json.dumps({"text": [values[key]], "json": {"key": key, "value": values[key]}}))
                else:
                    self.answer(422, json.dumps({"error": f"no key {key}"}))
                return
            self.answer(200, json.dumps({"text": ["recorded"], "json": {"recorded": True}}))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    endpoint = {"version": 1, "pid": os.getpid(), "port": server.server_address[1], "token": token,
                "read_token": "e" * 64, "started_unix": int(time.time()), "zelvane_version": args.version}
    if args.version == "none":
        del endpoint["zelvane_version"]
    for key, value in json.loads(args.endpoint).items():
        if value is None:
            endpoint.pop(key, None)
        else:
            endpoint[key] = value
    path = data / "zelvane.endpoint"

    def publish(record):
        (data / "zelvane.endpoint.tmp").write_text(json.dumps(record, indent=2) + "\n")
        os.replace(data / "zelvane.endpoint.tmp", path)

    if args.port_later is not None:
        publish({k: v for k, v in endpoint.items() if k not in ("port", "token", "read_token")})
        time.sleep(args.port_later)
    publish(endpoint)
    try:
        server.serve_forever()
    finally:
        path.unlink(missing_ok=True)
        fcntl.flock(lock, fcntl.LOCK_UN)
    return 0


if __name__ == "__main__":
    sys.exit(main())
