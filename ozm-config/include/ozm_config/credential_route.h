// How requests to the credential endpoints are routed. A plain-http
// credential endpoint on this machine or on the platform's own addresses
// is reached directly, whatever HTTP_PROXY, HTTPS_PROXY and ALL_PROXY say:
// a proxy can never be the route to such an address, and it would receive
// the container's authorization token or the metadata session token. Every
// other request keeps the HTTP client's proxy rules from the environment.
//
//   auto client = credential_http_client({});   // the metadata client
//   auto client = credential_http_client({.resolver = pinned}, "creds.internal");
//   reach_directly(uri, "creds.internal");       // the decision for one request
//
// Direct means at the address the request names, or, for the host name the
// caller checked, at the addresses its resolver hands out (those the check
// approved), never at what a proxy would make of the name.
#pragma once

#include <string>
#include <string_view>

#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_runtime_api/dns.h"
#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_config {

// Loopback (127/8, ::1), link-local (169.254/16, fe80::/10) and the
// platform's fixed unique-local addresses of the container credentials
// endpoint and the metadata service. An IPv4 address written as IPv6 is
// none of these, as the container address check holds.
bool is_local_credential_address(const ozm_tolvek_runtime_api::IpAddr& addr);

// A plain-http request whose host is such an address literal, or is
// `checked_host` (any letter case; empty: none).
bool reach_directly(const ozm_tolvek_runtime_api::Uri& uri, std::string_view checked_host = {});

// A pooled HTTP client (a connector per pair of timeouts) whose connectors
// send each request by `reach_directly` over one of two connectors built
// with `options`: one that never uses a proxy, one with the environment's
// proxy rules (read when it is built). Each is built at its first request,
// so a client that only ever reaches a local endpoint builds one.
ozm_tolvek_runtime_api::SharedHttpClient credential_http_client(
    ozm_tolvek_http_client::client::PooledClientOptions options, std::string checked_host = {});

}  // namespace ozm_config
