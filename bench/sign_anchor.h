/* The update check's signature done in plain C with the libcrypto calls the
 * program makes (two SHA-256 digests, five HMAC-SHA256 runs on reused
 * contexts): the floor for what the signer adds. */
#pragma once

#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sign_anchor;

struct sign_anchor* sign_anchor_new(void);
void sign_anchor_free(struct sign_anchor* a);

/* Writes the authorization header value for a GET of `url` with no body and
 * the date and security-token headers into `out`; 0 on success. */
int sign_anchor_get(struct sign_anchor* a, const char* url, const char* akid, const char* secret,
                    const char* token, const char* region, const char* service, time_t when,
                    char* out, size_t out_size);

#ifdef __cplusplus
}
#endif
