#!/usr/bin/env python3
"""A second, independent OZM4-HMAC-SHA256 signer for the differential test.

Reads {"cases": [...]} as JSON on stdin and writes {"results": [...]} on
stdout, one result per case: the canonical request, the string to sign, the
signature, the signing headers or query parameters and, for query signing,
the request URI with the parameters appended; or {"error": "<kind>"}.
Only the standard library is used.
"""

import datetime
import hashlib
import hmac
import json
import sys
import urllib.parse

ALGORITHM = "OZM4-HMAC-SHA256"
TOKEN_CHARS = set("abcdefghijklmnopqrstuvwxyz0123456789\"`|!#$%&'*+-.^_~")
DEFAULT_EXCLUDED = ["authorization", "user-agent", "x-ztrn-trace-id", "transfer-encoding"]


class SignError(Exception):
    pass


def value_ok(text):
    for b in text.encode("utf-8"):
        if b == 0x09 or (0x20 <= b <= 0x7E) or b >= 0x80:
            continue
        return False
    return True


def header_name(name):
    lower = name.lower()
    if not 1 <= len(lower.encode("utf-8")) <= 65535:
        raise SignError("FailedToCreateCanonicalRequest/InvalidHeaderName")
    if any(c not in TOKEN_CHARS for c in lower):
        raise SignError("FailedToCreateCanonicalRequest/InvalidHeaderName")
    return lower


def header_value(value):
    value = value.strip(" ")
    while "  " in value:
        value = value.replace("  ", " ")
    if not value_ok(value):
        raise SignError("FailedToCreateCanonicalRequest/InvalidHeaderValue")
    return value


def normalize_path(path):
    if path == "":
        return "/"
    if not path.startswith("/"):
        path = "/" + path
    if "." not in path and "//" not in path:
        return path
    stack = []
    for seg in path.split("/"):
        if seg in ("", "."):
            continue
        if seg == "..":
            if stack:
                stack.pop()
            continue
        stack.append(seg)
    out = "/" + "/".join(stack)
    if (path.endswith("/") or path.endswith("/.") or path.endswith("/..")) and not out.endswith("/"):
        out += "/"
    return out


def enc(text, keep_slash=False):
    return urllib.parse.quote(text.encode("utf-8"), safe="/" if keep_slash else "")


def utc(secs):
    return datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=secs)


def date_text(secs):
    d = utc(secs)
    return "%04d%02d%02d" % (d.year, d.month, d.day)


def date_time_text(secs):
    d = utc(secs)
    return "%04d%02d%02dT%02d%02d%02dZ" % (d.year, d.month, d.day, d.hour, d.minute, d.second)


def split_uri(uri):
    parts = urllib.parse.urlsplit(uri)
    before_fragment = uri.split("#", 1)[0]
    query = parts.query if "?" in before_fragment else None
    rest = before_fragment[len(parts.scheme) + 1:] if parts.scheme else before_fragment
    has_authority = rest.startswith("//")
    authority = parts.netloc if has_authority else None
    host, port = None, None
    if authority is not None:
        hostport = authority.rpartition("@")[2]
        if hostport.startswith("["):
            end = hostport.index("]") + 1
            host, rest = hostport[:end], hostport[end:]
            port = rest[1:] if rest.startswith(":") else None
        elif ":" in hostport:
            host, port = hostport.split(":", 1)
        else:
            host = hostport
    return parts.scheme or None, authority, host, port, parts.path, query


def payload_hash(body):
    kind = body["kind"]
    if kind == "bytes":
        return hashlib.sha256(bytes.fromhex(body["hex"])).hexdigest()
    if kind == "unsigned":
        return "UNSIGNED-PAYLOAD"
    if kind == "precomputed":
        return body["hash"]
    return "STREAMING-UNSIGNED-PAYLOAD-TRAILER"


def sign_case(case):
    s = case["settings"]
    akid, region, service = case["access_key_id"], case["region"], case["service"]
    token = case.get("session_token")
    secs = case["time"]
    query_signing = s["location"] == "query"
    token_header = s.get("token_name") or "x-ztr-security-token"
    token_param = s.get("token_name") or "X-Ztr-Security-Token"

    for text in (akid, region, service):
        if not value_ok(text):
            raise SignError("FailedToCreateCanonicalRequest/InvalidHeaderValue")

    scheme, authority, host, port, path, query = split_uri(case["uri"])
    if authority is None:
        raise SignError("FailedToCreateCanonicalRequest/InvalidUri")

    if path == "":
        path = "/" if scheme else ""
    if s["normalize"]:
        path = normalize_path(path)
    if s["percent_encoding"] == "double":
        path = enc(path, keep_slash=True)

    phash = payload_hash(case["body"])
    dt = date_time_text(secs)
    scope = "%s/%s/%s/ozm4_request" % (date_text(secs), region, service)

    # Header map: lower-case name -> values, in first-appearance order.
    names, values, sensitive = [], {}, set()

    def append(n, v):
        if n not in values:
            names.append(n)
            values[n] = []
        values[n].append(v)

    def insert(n, v):
        if n not in values:
            names.append(n)
        values[n] = [v]

    for n, v in case["headers"]:
        n = header_name(n)
        append(n, header_value(v))
    if "host" not in values:
        default_port = (scheme == "http" and port == "80") or (scheme == "https" and port == "443")
        insert("host", host if (scheme and port is not None and default_port) else authority)
    if not query_signing:
        insert("x-ztr-date", dt)
        if token is not None:
            if not value_ok(token):
                raise SignError("FailedToCreateCanonicalRequest/InvalidHeaderValue")
            insert(token_header, token)
            sensitive.add(token_header)
        if s["checksum"]:
            if not value_ok(phash):
                raise SignError("FailedToCreateCanonicalRequest/InvalidHeaderValue")
            insert("x-ztr-content-sha256", phash)

    excluded = s["excluded"] or []
    signed = []
    for n in names:
        if n in excluded:
            continue
        if s["token_mode"] == "exclude" and n == token_header:
            continue
        if query_signing and n in ("x-ztr-user-agent", "x-ztr-checksum-mode"):
            continue
        signed.append(n)
    signed.sort(key=lambda n: n.encode("utf-8"))
    signed_text = ";".join(signed)
    signed_token = token if s["token_mode"] == "include" else None

    pairs = urllib.parse.parse_qsl(query or "", keep_blank_values=True, encoding="utf-8", errors="replace")
    if query_signing:
        credential = akid + "/" + scope
        expires = str(s["expires_in"])
        pairs += [("X-Ztr-Date", dt), ("X-Ztr-Expires", expires), ("X-Ztr-Algorithm", ALGORITHM),
                  ("X-Ztr-Credential", credential), ("X-Ztr-SignedHeaders", signed_text)]
        if signed_token is not None:
            pairs.append((token_param, signed_token))
    encoded = sorted((enc(n), enc(v)) for n, v in pairs)
    canonical_query = "&".join("%s=%s" % p for p in encoded)

    lines = [case["method"], path, canonical_query]
    for n in signed:
        lines.append(n + ":" + ",".join(values[n]))
    lines += ["", signed_text, phash]
    canonical = "\n".join(lines)

    sts = "\n".join([ALGORITHM, dt, scope, hashlib.sha256(canonical.encode("utf-8")).hexdigest()])
    key = ("OZM4" + case["secret_access_key"]).encode("utf-8")
    for part in (date_text(secs), region, service, "ozm4_request"):
        key = hmac.new(key, part.encode("utf-8"), hashlib.sha256).digest()
    signature = hmac.new(key, sts.encode("utf-8"), hashlib.sha256).hexdigest()

    result = {"canonical_request": canonical, "string_to_sign": sts, "signature": signature,
              "headers": [], "params": []}
    if not query_signing:
        result["headers"].append(["x-ztr-date", dt, False])
        result["headers"].append(["authorization", "%s Credential=%s/%s, SignedHeaders=%s, Signature=%s"
                                  % (ALGORITHM, akid, scope, signed_text, signature), False])
        if s["checksum"]:
            result["headers"].append(["x-ztr-content-sha256", phash, False])
        if token is not None:
            result["headers"].append([token_header, token, True])
    else:
        params = [("X-Ztr-Algorithm", ALGORITHM), ("X-Ztr-Credential", akid + "/" + scope), ("X-Ztr-Date", dt),
                  ("X-Ztr-Expires", str(s["expires_in"])), ("X-Ztr-SignedHeaders", signed_text),
                  ("X-Ztr-Signature", signature)]
        if token is not None:
            params.append((token_param, token))
        result["params"] = [list(p) for p in params]
        uri = case["uri"]
        added = "&".join(enc(n) + "=" + enc(v) for n, v in params)
        if "?" not in uri:
            uri += "?" + added
        elif uri.endswith("?"):
            uri += added
        else:
            uri += "&" + added
        result["applied_uri"] = uri
    return result


def main():
    cases = json.load(sys.stdin)["cases"]
    results = []
    for case in cases:
        try:
            results.append(sign_case(case))
        except SignError as e:
            results.append({"error": str(e)})
    json.dump({"results": results}, sys.stdout)


if __name__ == "__main__":
    main()
