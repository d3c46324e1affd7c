// libcurl, loaded on the first request. Linked into the executable it pulls
// some thirty shared libraries (HTTP/2, SSH, Kerberos, LDAP, IDN, TLS) into
// every start, and `get-credentials` runs before each of the cloud tools'
// requests; so the program links none of it and loads it here when a
// request is made. The header gives types and constants only.
//
//   const auto& curl = platform::curl_library();
//   if (!curl) return fail(curl.error());        // "cannot load libcurl.so.4: ..."
//   CURL* e = curl->easy_init();
//   curl->easy_setopt(e, CURLOPT_URL, url.c_str());
//
// In a test build MORVANE_TEST_CURL_LIBRARY names another file to load
// (tests of a missing or broken library; platform/test_hooks.h).
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

namespace platform {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
};

// Loaded once per process and kept; every later call gives the same result.
// The error says which file could not be loaded, or which function it lacks.
const std::expected<CurlLibrary, std::string>& curl_library();

}  // namespace platform
