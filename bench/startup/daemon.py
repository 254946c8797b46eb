"""A `zelvane serve` of its own on a data directory, for the benchmarks beside
this file: started with the given options, found through its endpoint file,
written to through /cli on one kept-alive connection, read with a bare socket
and stopped with `zelvane stop` on leaving the `with` block."""
import http.client
import json
import os
import socket
import subprocess
import time
from pathlib import Path

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))


def get_raw(port, target, headers=""):
    """One GET on a fresh connection that asks to close, read to the end;
    the whole answer as bytes. The same client for every server measured."""
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}Connection: close\r\n\r\n".encode())
        parts = []
        while chunk := s.recv(1 << 20):
            parts.append(chunk)
    return b"".join(parts)


def body_of(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    status = head.split(b" ", 2)[1]
    if status != b"200":
        raise RuntimeError(f"answer {status.decode()}: {body[:200]!r}")
    return body


class Daemon:
    def __init__(self, data, *options):
        self.data = Path(data)
        self.process = subprocess.Popen([zelvane, "serve", "--data-dir", str(self.data), "--port", "0",
                                         "--idle-timeout", "0", *options],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                endpoint = json.loads((self.data / "zelvane.endpoint").read_text())
                if endpoint.get("port") and endpoint.get("pid") == self.process.pid:
                    break
            except (FileNotFoundError, ValueError):
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the daemon did not start")
            time.sleep(0.02)
        self.port, self.token, self.read_token = endpoint["port"], endpoint["token"], endpoint["read_token"]
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.conn.close()
        subprocess.run([zelvane, "stop", "--data-dir", str(self.data)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.process.wait(timeout=30)

    def put(self, key, value, branch="main"):
        body = {"branch": branch, "namespace": None, "command": {"Put": {
            "key": key, "value": value, "importance": None, "embedding": None, "ttl_commits": None, "meta": [],
            "sources": [], "source_hashes": None, "allow_secret": None}}}
        self.conn.request("POST", "/cli", json.dumps(body),
                          {"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"})
        answer = self.conn.getresponse()
        text = answer.read()
        if answer.status != 200:
            raise RuntimeError(f"put {key}: {answer.status} {text[:200]!r}")

    def get(self, target):
        """The body of a GET with the read token on a fresh connection."""
        return body_of(get_raw(self.port, target, f"Authorization: Bearer {self.read_token}\r\n"))
