/*
 * Computes the authorization value for a GET without a body, using libcrypto alone. Setup fetches
 * the digest and prepares the contexts once, and each signature then reuses them. A signature
 * hashes the canonical request, puts that hash into the string to sign, derives a key through
 * chained HMACs and signs the string with it. The contexts and the text buffer change on every
 * signature, so two threads must not share one anchor. The define has to precede the headers,
 * which then declare gmtime_r and explicit_bzero.
 */
#define _GNU_SOURCE
#include "sign_anchor.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct sign_anchor {
  EVP_MD* sha256;
  EVP_MD_CTX* md;
  EVP_MAC_CTX* mac;
  /* Holds the canonical request between calls and is replaced only when a longer one needs more
     room; calloc starts it as null with size 0. */
  char* canonical;
  size_t canonical_size;
};

struct sign_anchor* sign_anchor_new(void) {
  struct sign_anchor* a = calloc(1, sizeof *a);
  if (!a) return NULL;
  a->sha256 = EVP_MD_fetch(NULL, "SHA256", NULL);
  a->md = EVP_MD_CTX_new();
  EVP_MAC* hmac = EVP_MAC_fetch(NULL, "HMAC", NULL);
  a->mac = hmac ? EVP_MAC_CTX_new(hmac) : NULL;
  /* The MAC context keeps its own reference to the algorithm, so this one can go at once. */
  EVP_MAC_free(hmac);
  char digest[] = "SHA256";
  /* Length 0 makes OpenSSL measure the string itself. The digest stays set on the context, so
     later runs pass only a key. */
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  /* A half-built anchor can go to sign_anchor_free, since calloc cleared the fields and the
     OpenSSL free functions accept null. */
  if (!a->sha256 || !a->md || !a->mac || EVP_MAC_CTX_set_params(a->mac, params) != 1) {
    sign_anchor_free(a);
    return NULL;
  }
  return a;
}

void sign_anchor_free(struct sign_anchor* a) {
  if (!a) return;
  EVP_MD_free(a->sha256);
  EVP_MD_CTX_free(a->md);
  EVP_MAC_CTX_free(a->mac);
  free(a->canonical);
  free(a);
}

/* Needs 2n + 1 bytes in out: the byte 0xa7 becomes 'a' from its high four bits and '7' from its
   low four, and a zero ends the text. */
static void hex(const unsigned char* in, size_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[in[i] >> 4];
    out[2 * i + 1] = digits[in[i] & 15];
  }
  out[2 * n] = 0;
}

static int sha256_hex(struct sign_anchor* a, const char* data, size_t n, char out[65]) {
  unsigned char d[32];
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(a->md, a->sha256, NULL) != 1 || EVP_DigestUpdate(a->md, data, n) != 1 ||
      EVP_DigestFinal_ex(a->md, d, &len) != 1 || len != 32)
    return -1;
  hex(d, 32, out);
  return 0;
}

/* out may be the same array as key, because init has taken the key in before final writes the
   result. The key derivation depends on this. */
static int hmac(struct sign_anchor* a, const unsigned char* key, size_t key_len, const char* data,
                size_t n, unsigned char out[32]) {
  size_t len = 0;
  if (EVP_MAC_init(a->mac, key, key_len, NULL) != 1 ||
      EVP_MAC_update(a->mac, (const unsigned char*)data, n) != 1 ||
      EVP_MAC_final(a->mac, out, &len, 32) != 1 || len != 32)
    return -1;
  return 0;
}

int sign_anchor_get(struct sign_anchor* a, const char* url, const char* akid, const char* secret,
                    const char* token, const char* region, const char* service, time_t when,
                    char* out, size_t out_size) {
  const char* host = strstr(url, "://");
  if (!host) return -1;
  host += 3;
  const char* path = strchr(host, '/');
  if (!path) return -1;
  size_t host_len = (size_t)(path - host);
  size_t path_len = strcspn(path, "?#");

  struct tm tm;
  gmtime_r(&when, &tm);
  /* The full form, such as 20260102T030000Z, has 16 characters and a terminator; its first 8 are
     the date used in the scope. */
  char date_time[17], date[9];
  strftime(date_time, sizeof date_time, "%Y%m%dT%H%M%SZ", &tm);
  memcpy(date, date_time, 8);
  date[8] = 0;

  char empty_hash[65];
  if (sha256_hex(a, "", 0, empty_hash) != 0) return -1;
  /* The 256 covers what the three lengths leave out: 84 characters of fixed text, 16 of date, 64
     of hash and the terminator, 165 in all. */
  size_t need = path_len + host_len + strlen(token) + 256;
  if (need > a->canonical_size) {
    free(a->canonical);
    a->canonical = malloc(need);
    if (!a->canonical) return -1;
    a->canonical_size = need;
  }
  int n = snprintf(a->canonical, a->canonical_size,
                   "GET\n%.*s\n\nhost:%.*s\nx-ztr-date:%s\nx-ztr-security-token:%s\n\n"
                   "host;x-ztr-date;x-ztr-security-token\n%s",
                   (int)path_len, path, (int)host_len, host, date_time, token, empty_hash);
  if (n < 0 || (size_t)n >= a->canonical_size) return -1;
  char canonical_hash[65];
  if (sha256_hex(a, a->canonical, (size_t)n, canonical_hash) != 0) return -1;

  char to_sign[256];
  int m = snprintf(to_sign, sizeof to_sign, "OZM4-HMAC-SHA256\n%s\n%s/%s/%s/ozm4_request\n%s",
                   date_time, date, region, service, canonical_hash);
  if (m < 0 || (size_t)m >= sizeof to_sign) return -1;

  char first[128];
  int k = snprintf(first, sizeof first, "OZM4%s", secret);
  if (k < 0 || (size_t)k >= sizeof first) return -1;
  unsigned char key[32], signature[32];
  /* Each result is the key of the next run: the prefixed secret signs the date, then region,
     service and the closing word follow, and the last key signs the string. The chain stops at the
     first failure. */
  int failed = hmac(a, (const unsigned char*)first, (size_t)k, date, 8, key) ||
               hmac(a, key, 32, region, strlen(region), key) ||
               hmac(a, key, 32, service, strlen(service), key) ||
               hmac(a, key, 32, "ozm4_request", 12, key) ||
               hmac(a, key, 32, to_sign, (size_t)m, signature);
  /* A plain memset on arrays about to go out of scope may be optimised away. Clearing comes before
     the check so that a failed chain clears them too. */
  explicit_bzero(first, sizeof first);
  explicit_bzero(key, sizeof key);
  if (failed) return -1;
  char signature_hex[65];
  hex(signature, 32, signature_hex);
  int w = snprintf(out, out_size,
                   "OZM4-HMAC-SHA256 Credential=%s/%s/%s/%s/ozm4_request, "
                   "SignedHeaders=host;x-ztr-date;x-ztr-security-token, Signature=%s",
                   akid, date, region, service, signature_hex);
  /* Output cut short by out_size counts as a failure. */
  return w < 0 || (size_t)w >= out_size ? -1 : 0;
}
