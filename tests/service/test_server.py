#!/usr/bin/env python3
"""An HTTP server for the transport's tests that misbehaves on request.

Listens on 127.0.0.1 (a free port unless --port is given) and prints the port
as its first line. Every request's raw bytes, as they came off the wire, are
stored as DIR/request-N (N counting from 1) before anything is answered, so a
test can check exactly what the client sent. Each connection carries one
exchange and is closed after it.

The first path segment picks the answer:
  /body/SIZE                 200 with SIZE bytes of the test pattern
  /pieces/N/SIZE[?ack]       200 with N pieces of SIZE pattern bytes, sent
                             apart; with ?ack piece K+1 is sent only once the
                             test has created DIR/ack-K, otherwise after 0.2 s
  /empty                     200 with an empty body
  /notfound                  404 with an HTML page
  /cut/TOTAL/SENT            announces TOTAL bytes, sends SENT, closes
  /stall/TOTAL/SENT          announces TOTAL bytes, sends SENT, then is silent
  /silent                    reads the request and never answers
  /redirect?to=URL[&code=C]  C (302) with Location URL
  /reply/NAME/...            200 with the bytes of DIR/NAME as JSON
  /endless[?announce=N]      200 with pattern bytes until the client goes;
                             without Content-Length, or announcing N
  /short/SENT                200 without Content-Length, SENT bytes, closes
  /trickle/NAME/...          200 with the bytes of DIR/NAME, one byte every
                             0.1 s (or ?every=SECONDS)
  /flaky/TOTAL/STEP          a body of TOTAL bytes whose first BREAKS (1)
                             responses to this URL break off after STEP bytes.
      ?breaks=BREAKS         A request with "Range: bytes=N-" whose If-Range
      &how=reset|stall       names the validator is answered as RANGE says:
      &validator=etag|date|weak|none
      &range=honour|ignore|wrong|other
                             honour: 206 with the rest from N; ignore: 200
                             with the whole body; wrong: 206 with the whole
                             body as bytes 0-; other: 206 from N of a longer
                             body. Any other If-Range gets the whole body
                             (200). A break resets the connection or stalls.

Byte I of the test pattern is I % 251.
"""
import argparse
import fcntl
import os
import socket
import socketserver
import ssl
import struct
import sys
import termios
import threading
import time
import urllib.parse

MAX_HEAD = 64 * 1024
WAIT_LIMIT = 120.0
BLOCK = bytes(i % 251 for i in range(251 * 256))
VALIDATORS = {
    "etag": ("ETag", '"pkg-v1"'),
    "weak": ("ETag", 'W/"pkg-v1"'),
    "date": ("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"),
}


def unacknowledged(sock):
    """Bytes sent on `sock` that the peer has not acknowledged yet."""
    try:
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]
    except OSError:
        return 0


def pattern(offset, size):
    start = offset % 251
    out = bytearray()
    while len(out) < size:
        out += BLOCK[start:start + size - len(out)]
        start = 0
    return bytes(out)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.sock = self.request
        if self.server.tls is not None:
            try:
                self.sock = self.server.tls.wrap_socket(self.sock, server_side=True)
            except (ssl.SSLError, OSError):
                self.sock = None

    def handle(self):
        if self.sock is None:
            return
        self.sock.settimeout(WAIT_LIMIT)
        raw = self.read_request()
        if raw is None:
            return
        self.server.record(raw)
        self.headers = {}
        for field in raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]:
            name, _, value = field.decode("latin-1").partition(":")
            self.headers.setdefault(name.strip().lower(), value.strip())
        line = raw.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        if len(parts) != 3:
            return
        self.target = parts[1]
        url = urllib.parse.urlsplit(parts[1])
        segments = [s for s in url.path.split("/") if s]
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        mode = segments[0] if segments else ""
        answer = getattr(self, "answer_" + mode, None)
        if answer is None:
            self.respond(404, b"unknown test path", "text/plain")
        else:
            answer(segments[1:], query)

    def read_request(self):
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = self.sock.recv(4096)
                if not chunk:
                    break
                data += chunk
                # Anything that does not start like a request line (a TLS hello,
                # say) is kept as it came and not answered.
                if not data[:1].isalpha() or len(data) > MAX_HEAD:
                    break
            if b"\r\n\r\n" not in data:
                if data:
                    self.server.record(data)
                return None
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for field in head.split(b"\r\n")[1:]:
                name, _, value = field.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            while len(body) < length:
                chunk = self.sock.recv(length - len(body))
                if not chunk:
                    break
                body += chunk
            return head + b"\r\n\r\n" + body
        except (OSError, ValueError):
            return None

    def send_head(self, status, reason, length, content_type="application/octet-stream", extra=()):
        lines = [f"HTTP/1.1 {status} {reason}", f"Content-Type: {content_type}", f"Content-Length: {length}",
                 "Connection: close", *extra, "", ""]
        self.sock.sendall("\r\n".join(lines).encode("latin-1"))

    def respond(self, status, body, content_type="application/octet-stream", reason="OK", extra=()):
        self.send_head(status, reason, len(body), content_type, extra)
        self.sock.sendall(body)

    def wait_for_close(self):
        # Silent until the client gives up (or the test's process ends).
        try:
            while self.sock.recv(4096):
                pass
        except OSError:
            pass

    def answer_body(self, args, query):
        self.respond(200, pattern(0, int(args[0])))

    def answer_pieces(self, args, query):
        count, size = int(args[0]), int(args[1])
        self.send_head(200, "OK", count * size)
        for k in range(count):
            if k > 0:
                if "ack" in query:
                    self.server.wait_for_file(f"ack-{k}")
                else:
                    time.sleep(0.2)
            self.sock.sendall(pattern(k * size, size))

    def answer_empty(self, args, query):
        self.respond(200, b"")

    def answer_notfound(self, args, query):
        page = b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>"
        self.respond(404, page, "text/html", reason="Not Found")

    def answer_cut(self, args, query):
        total, sent = int(args[0]), int(args[1])
        self.send_head(200, "OK", total)
        self.sock.sendall(pattern(0, sent))

    def answer_stall(self, args, query):
        self.answer_cut(args, query)
        self.wait_for_close()

    def answer_silent(self, args, query):
        self.wait_for_close()

    def answer_redirect(self, args, query):
        code = int(query.get("code", ["302"])[0])
        self.respond(code, b"", reason="Redirect", extra=(f"Location: {query['to'][0]}",))

    def reset(self):
        # An abortive close: the client sees the connection reset. What was
        # sent is let through first, as far as the network goes: a reset can
        # take unread data down with it on the client's side.
        deadline = time.monotonic() + 5
        while unacknowledged(self.sock) > 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def answer_endless(self, args, query):
        if "announce" in query:
            self.send_head(200, "OK", int(query["announce"][0]))
        else:
            self.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              b"Connection: close\r\n\r\n")
        try:
            while True:
                self.sock.sendall(BLOCK)
        except OSError:
            pass

    def answer_short(self, args, query):
        self.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          b"Connection: close\r\n\r\n" + pattern(0, int(args[0])))

    def answer_trickle(self, args, query):
        with open(os.path.join(self.server.folder, args[0]), "rb") as f:
            body = f.read()
        every = float(query.get("every", ["0.1"])[0])
        self.send_head(200, "OK", len(body), "application/json")
        try:
            for i in range(len(body)):
                time.sleep(every)
                self.sock.sendall(body[i:i + 1])
        except OSError:
            pass

    def answer_flaky(self, args, query):
        total, step = int(args[0]), int(args[1])
        option = lambda name, default: query.get(name, [default])[0]
        breaks = int(option("breaks", "1"))
        validator = VALIDATORS.get(option("validator", "etag"))
        extra = [f"{validator[0]}: {validator[1]}"] if validator else []
        start = 0
        status, reason, length, content_range = 200, "OK", total, None
        ranged = self.headers.get("range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-") and validator is not None \
                and self.headers.get("if-range") == validator[1]:
            asked = int(ranged[len("bytes="):-1])
            mode = option("range", "honour")
            if mode == "honour":
                start = asked
                status, reason, length = 206, "Partial Content", total - asked
                content_range = f"bytes {asked}-{total - 1}/{total}"
            elif mode == "wrong":
                status, reason = 206, "Partial Content"
                content_range = f"bytes 0-{total - 1}/{total}"
            elif mode == "other":
                start = asked
                status, reason, length = 206, "Partial Content", 2 * total - asked
                content_range = f"bytes {asked}-{2 * total - 1}/{2 * total}"
        if content_range:
            extra.append(f"Content-Range: {content_range}")
        self.send_head(status, reason, length, extra=extra)
        end = start + length
        if start + step < end and self.server.count_break(self.target, breaks):
            self.sock.sendall(pattern(start, step))
            if option("how", "reset") == "stall":
                self.wait_for_close()
            else:
                self.reset()
            return
        self.sock.sendall(pattern(start, end - start))

    def answer_reply(self, args, query):
        with open(os.path.join(self.server.folder, args[0]), "rb") as f:
            self.respond(200, f.read(), "application/json")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, folder, tls):
        super().__init__(("127.0.0.1", port), Handler)
        self.folder = folder
        self.tls = tls
        self.count = 0
        self.breaks = {}
        self.lock = threading.Lock()

    def record(self, raw):
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, f"request-{self.count}")
        with open(name + ".part", "wb") as f:
            f.write(raw)
        os.replace(name + ".part", name)

    def count_break(self, target, breaks):
        """True for the first `breaks` calls with this target."""
        with self.lock:
            done = self.breaks.get(target, 0)
            self.breaks[target] = done + 1
        return done < breaks

    def wait_for_file(self, name):
        path = os.path.join(self.folder, name)
        deadline = time.monotonic() + WAIT_LIMIT
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="folder for the request records, acks and replies")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="speak TLS with this certificate")
    args = parser.parse_args()
    tls = None
    if args.tls:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls[0], args.tls[1])
    server = Server(args.port, args.dir, tls)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
