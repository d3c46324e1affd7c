"""Checks a request's OZM4-HMAC-SHA256 signature the way the management
service would: recomputed by the independent reference signer beside this
file from the request as received and the secret key, then compared.

    signature_ok("GET", "/a/b", {"host": ..., "authorization": ..., ...}, secret)
"""
import calendar
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigv4_reference  # noqa: E402

AUTH = re.compile(r"^OZM4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/ozm4_request, "
                  r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


def signature_ok(method, path, headers, secret):
    """`headers` with lower-case names; an empty body is assumed."""
    auth = headers.get("authorization")
    date = headers.get("x-ztr-date")
    m = AUTH.match(auth or "")
    if not m or not date:
        return False
    akid, _, region, service, _, _ = m.groups()
    secs = calendar.timegm(time.strptime(date, "%Y%m%dT%H%M%SZ"))
    case = {
        "method": method,
        "uri": "https://" + headers.get("host", "") + path,
        "headers": [],
        "body": {"kind": "bytes", "hex": ""},
        "access_key_id": akid,
        "secret_access_key": secret,
        "session_token": headers.get("x-ztr-security-token"),
        "region": region,
        "service": service,
        "time": secs,
        "settings": {"location": "headers", "normalize": True, "percent_encoding": "double",
                     "checksum": False, "excluded": sigv4_reference.DEFAULT_EXCLUDED,
                     "token_mode": "include", "token_name": None, "expires_in": None},
    }
    try:
        expected = sigv4_reference.sign_case(case)
    except sigv4_reference.SignError:
        return False
    wanted = dict((h[0], h[1]) for h in expected["headers"])
    return wanted.get("authorization") == auth
