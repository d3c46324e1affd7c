#!/usr/bin/python3
"""nginx on 127.0.0.1 for one test: one plain HTTP/1.1 port whose connections
are kept alive, and a path that answers only a connection's first request.

    nginx_plain_server.py

Prints its port once nginx accepts connections, then one line per request
from its access log: "<connection> <request on it> <method> <status>
<request length>". Stops nginx when stdin closes.

  /first-only   200 "answer <connection>" to a connection's first request;
                a later one on that connection is read and the connection
                closed unanswered (444), as when a server's keep-alive time
                runs out just as a request comes
"""
from nginx_server import launch, serve

CONFIG = """
daemon off;
master_process off;
worker_processes 1;
error_log stderr warn;
pid {prefix}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  log_format per_request '$connection $connection_requests $request_method $status $request_length';
  access_log {prefix}/access.log per_request;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  keepalive_timeout 60s;
  server {{
    listen 127.0.0.1:{port};
    location = /first-only {{
      if ($connection_requests != 1) {{ return 444; }}
      return 200 "answer $connection";
    }}
    location / {{ return 404; }}
  }}
}}
"""

if __name__ == "__main__":
    serve(lambda prefix: launch(prefix, lambda port: CONFIG.format(prefix=prefix, port=port)),
          quiet=False)
