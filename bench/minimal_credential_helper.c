#define _GNU_SOURCE
/* The floor for a credential_process answer: what a minimal helper does.
 * It reads the stored record, finds its five fields, refuses it when the
 * expiry has passed, and prints the compact record. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The string value of "key" in the flat object `text`, or NULL. */
static const char* field(const char* text, const char* key, size_t* len) {
  char quoted[64];
  int n = snprintf(quoted, sizeof quoted, "\"%s\"", key);
  const char* p = strstr(text, quoted);
  if (!p) return NULL;
  p += n;
  while (*p == ' ' || *p == ':') ++p;
  if (*p != '"') {
    *len = strspn(p, "0123456789");
    return *len ? p : NULL;
  }
  const char* end = strchr(++p, '"');
  if (!end) return NULL;
  *len = (size_t)(end - p);
  return p;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  char text[8192];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 1;
  text[n] = 0;

  static const char* const keys[] = {"Version", "AccessKeyId", "SecretAccessKey", "SessionToken",
                                     "Expiration"};
  const char* value[5];
  size_t len[5];
  for (int i = 0; i < 5; ++i)
    if (!(value[i] = field(text, keys[i], &len[i]))) {
      fputs("unknown profile\n", stderr);
      return 1;
    }

  struct tm tm = {0};
  char stamp[32];
  if (len[4] >= sizeof stamp) return 1;
  memcpy(stamp, value[4], len[4]);
  stamp[len[4]] = 0;
  const char* rest = strptime(stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest || (*rest != 'Z' && *rest != '.')) return 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (timegm(&tm) < now.tv_sec) {
    fputs("expired\n", stderr);
    return 1;
  }

  char out[8192];
  int m = snprintf(out, sizeof out,
                   "{\"Version\":%.*s,\"AccessKeyId\":\"%.*s\",\"SecretAccessKey\":\"%.*s\","
                   "\"SessionToken\":\"%.*s\",\"Expiration\":\"%.*s\"}\n",
                   (int)len[0], value[0], (int)len[1], value[1], (int)len[2], value[2], (int)len[3],
                   value[3], (int)len[4], value[4]);
  if (m < 0 || (size_t)m >= sizeof out || write(1, out, (size_t)m) != m) return 1;
  return 0;
}
