#!/usr/bin/env python3
"""A slow link in front of the development backend, for the demo and the screenshot.

    throttle-proxy.py --upstream http://127.0.0.1:PORT --rate BYTES_PER_SECOND

Listens on a free port of 127.0.0.1 (prints "listening on http://127.0.0.1:PORT"),
forwards GET and HEAD requests (with their Range header) to the upstream server and
sends the answer's body at no more than the given rate, so that a package download
on this machine lasts long enough to be watched. Stops on SIGTERM or SIGINT.
"""
import argparse
import http.server
import signal
import sys
import time
import urllib.error
import urllib.request

PASSED_HEADERS = ("Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                  "Last-Modified", "ETag", "Content-Disposition")


def make_handler(upstream, rate):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"  # one request per connection: no keep-alive bookkeeping

        def log_message(self, fmt, *args):
            sys.stderr.write("throttle-proxy: " + (fmt % args) + "\n")

        def do_HEAD(self):
            self.forward(send_body=False)

        def do_GET(self):
            self.forward(send_body=True)

        def forward(self, send_body):
            headers = {}
            if self.headers.get("Range"):
                headers["Range"] = self.headers["Range"]
            request = urllib.request.Request(upstream + self.path, headers=headers, method=self.command)
            try:
                answer = urllib.request.urlopen(request, timeout=30)
            except urllib.error.HTTPError as error:
                answer = error  # an error status is passed on like any other answer
            except OSError as error:
                self.send_error(502, "upstream unreachable: %s" % error)
                return
            with answer:
                self.send_response(answer.status)
                for name in PASSED_HEADERS:
                    if answer.headers.get(name) is not None:
                        self.send_header(name, answer.headers[name])
                self.end_headers()
                if send_body:
                    self.send_slowly(answer)

        def send_slowly(self, answer):
            tick = 0.05
            chunk = max(1, int(rate * tick))
            started = time.monotonic()
            sent = 0
            try:
                while True:
                    data = answer.read(chunk)
                    if not data:
                        return
                    self.wfile.write(data)
                    sent += len(data)
                    # Sleep until the average rate is back at the limit.
                    ahead = sent / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the downloader went away

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upstream", required=True, help="base address, e.g. http://127.0.0.1:8088")
    parser.add_argument("--rate", type=int, required=True, help="bytes per second")
    args = parser.parse_args()
    if args.rate <= 0:
        parser.error("--rate must be above 0")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             make_handler(args.upstream.rstrip("/"), args.rate))
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
