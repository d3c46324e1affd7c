#!/usr/bin/python3
"""nginx on 127.0.0.1 for the download rows: one file folder on three ports.

    download_nginx.py CERT KEY ROOT

Prints three lines, the ports of plain HTTP/1.1, of HTTP/1.1 over TLS and
of TLS offering h2, once all three accept connections; serves ROOT under
/files/ and stops when stdin closes.
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "ozm-tolvek-http-client", "tests", "support"))
import nginx_server  # noqa: E402

CONFIG = """
daemon off;
master_process off;
worker_processes 1;
error_log stderr warn;
pid {prefix}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  keepalive_requests 100000;
  ssl_certificate {cert};
  ssl_certificate_key {key};
  server {{ listen 127.0.0.1:{plain}; location /files/ {{ alias {root}/; }} }}
  server {{ listen 127.0.0.1:{tls} ssl; location /files/ {{ alias {root}/; }} }}
  server {{ listen 127.0.0.1:{h2} ssl http2; location /files/ {{ alias {root}/; }} }}
}}
"""


def main():
    cert, key, root = (os.path.abspath(a) for a in sys.argv[1:4])
    prefix = tempfile.mkdtemp(prefix="nginx-bench-")
    ports = {}

    def other_port(taken):
        # A port free now may be the one just handed out, which nginx would
        # share between two servers (with a warning, not an error).
        while True:
            port = nginx_server.free_port()
            if port not in taken:
                return port

    def config(port):
        # nginx_server waits for the first port; the other two are taken as
        # free now and waited for below (a clash ends nginx: another try).
        tls = other_port({port})
        ports.update(plain=port, tls=tls, h2=other_port({port, tls}))
        return CONFIG.format(prefix=prefix, cert=cert, key=key, root=root, **ports)

    proc = None
    try:
        proc, _ = nginx_server.launch(prefix, config)
        until = time.monotonic() + 5
        while not all(nginx_server.accepts(ports[k]) for k in ("tls", "h2")):
            if time.monotonic() > until or proc.poll() is not None:
                sys.exit("nginx did not accept on every port")
            time.sleep(0.02)
        for k in ("plain", "tls", "h2"):
            print(ports[k], flush=True)
        while sys.stdin.readline() and proc.poll() is None:
            pass
    finally:
        nginx_server.stop(proc, prefix)


if __name__ == "__main__":
    main()
