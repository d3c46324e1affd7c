// Pass-phrase prompts on the controlling terminal.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "../internal.h"
#include "ozm_lc/console.h"

namespace ozm_lc {

namespace {

constexpr int kMaxLine = 1024;
constexpr int kMaxTerminalRead = 512;  // 511 characters and the terminator
constexpr int kSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM};
constexpr int kNumSignals = sizeof(kSignals) / sizeof(kSignals[0]);

CRYPTO_STATIC_MUTEX console_global_mutex = CRYPTO_STATIC_MUTEX_INIT;

int g_is_console = 0;
FILE *g_in = nullptr;
FILE *g_out = nullptr;
struct termios g_saved_mode;
int g_have_saved_mode = 0;
volatile sig_atomic_t g_intr_signal = 0;
struct sigaction g_saved_handlers[kNumSignals];

void assert_locked() {
  assert(CRYPTO_STATIC_MUTEX_is_write_locked(&console_global_mutex));
}

void record_stream_failure(FILE *stream) {
  OZM_PUT_ERROR(PEM, OZM_PEM_R_PROBLEMS_GETTING_PASSWORD);
  if (stream != nullptr && ferror(stream)) {
    err_add_error_texts(2, "System error: ", strerror(errno));
    clearerr(stream);
  }
}

void catch_signal(int signal) {
  g_intr_signal = signal;
}

void install_signal_handlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = catch_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kNumSignals; i++) sigaction(kSignals[i], &sa, &g_saved_handlers[i]);
}

void restore_signal_handlers() {
  for (int i = 0; i < kNumSignals; i++) sigaction(kSignals[i], &g_saved_handlers[i], nullptr);
}

void echo_console(int on) {
  if (!g_is_console || !g_have_saved_mode) return;
  struct termios mode = g_saved_mode;
  if (!on) mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(fileno(g_in), TCSANOW, &mode);  // failure leaves echo as it was
}

int console_discard_line(FILE *stream) {
  char chunk[4];
  for (;;) {
    if (fgets(chunk, sizeof(chunk), stream) == nullptr) {
      if (ferror(stream)) {
        record_stream_failure(stream);
        return 0;
      }
      return 1;  // end of input
    }
    if (strchr(chunk, '\n') != nullptr) return 1;
  }
}

// Waits until the terminal has a line (1) or SIGINT was caught (0). A ^C
// typed just before the read starts would otherwise leave fgets blocked, so
// SIGINT stays blocked until ppoll restores the caller's mask atomically.
// Only for our own /dev/tty stream: in canonical mode each read takes at
// most one line and the previous call consumed it, so stdio holds nothing
// that poll cannot see.
int wait_for_terminal_line(FILE *stream) {
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &block, &saved) != 0) return 1;
  if (g_intr_signal == SIGINT) {  // caught before it was blocked
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return 0;
  }
  struct pollfd pfd = {fileno(stream), POLLIN, 0};
  int r;
  do {
    r = ppoll(&pfd, 1, nullptr, &saved);
  } while (r < 0 && errno == EINTR && g_intr_signal != SIGINT);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return g_intr_signal == SIGINT ? 0 : 1;
}

}  // namespace

void console_lock(void) {
  static_mutex_lock_write(&console_global_mutex);
}
void console_unlock(void) {
  static_mutex_unlock_write(&console_global_mutex);
}

int console_open(void) {
  assert_locked();
  g_is_console = 1;
  g_have_saved_mode = 0;
  struct termios mode;
  if (getenv("OZMLC_CONSOLE_NO_TTY_DETECT") == nullptr && isatty(STDIN_FILENO) &&
      tcgetattr(STDIN_FILENO, &mode) == 0) {
    g_in = fopen("/dev/tty", "r");
    if (g_in == nullptr) g_in = stdin;
    g_out = fopen("/dev/tty", "w");
    if (g_out == nullptr) g_out = stderr;
    if (tcgetattr(fileno(g_in), &g_saved_mode) == 0) g_have_saved_mode = 1;
    return 1;
  }
  g_in = stdin;
  g_out = stderr;
  g_is_console = 0;
  return 1;
}

int console_close(void) {
  assert_locked();
  if (g_in != nullptr && g_in != stdin) fclose(g_in);
  if (g_out != nullptr && g_out != stderr) fclose(g_out);
  g_in = g_out = nullptr;
  g_is_console = 0;
  return 1;
}

int console_write(const char *text) {
  assert_locked();
  if (fputs(text, g_out) < 0 || fflush(g_out) != 0) {
    record_stream_failure(g_out);
    return 0;
  }
  return 1;
}

int console_read_line(char *buf, int min, int max, int echo) {
  assert_locked();
  g_intr_signal = 0;
  if (buf == nullptr || max < min) return -1;
  install_signal_handlers();
  if (!echo) echo_console(0);

  int ret;
  buf[0] = '\0';
  int size = max;
  if (g_is_console && size > kMaxTerminalRead) size = kMaxTerminalRead;
  bool interrupted = g_is_console && g_in != stdin && size > 0 && !wait_for_terminal_line(g_in);
  char *got = size > 0 && !interrupted ? fgets(buf, size, g_in) : nullptr;
  if (got == nullptr || feof(g_in) || ferror(g_in)) {
    record_stream_failure(g_in);
    buf[0] = '\0';
    ret = -1;
  } else {
    ret = 0;
    char *nl = strchr(buf, '\n');
    if (nl != nullptr) {
      *nl = '\0';
    } else if (!console_discard_line(g_in)) {
      ret = -1;
    } else if (g_is_console) {
      if (size == max) {
        // On the terminal a line that does not fit the caller's buffer
        // counts as nothing read, rather than a cut pass phrase.
        OZM_PUT_ERROR(PEM, OZM_PEM_R_PROBLEMS_GETTING_PASSWORD);
        buf[0] = '\0';
        ret = -1;
      } else {
        // Longer than one terminal read: keep whole characters only.
        size_t len = strlen(buf);
        size_t start = len;
        while (start > 0 && (static_cast<unsigned char>(buf[start - 1]) & 0xC0) == 0x80) start--;
        if (start > 0) {
          unsigned char lead = static_cast<unsigned char>(buf[start - 1]);
          size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
          if (len - (start - 1) < need) buf[start - 1] = '\0';
        }
      }
    }
    size_t len = strlen(buf);
    if (ret == 0 && (len < static_cast<size_t>(min) || len > kMaxLine)) ret = -1;
  }
  if (g_intr_signal == SIGINT) ret = -2;
  if (!echo) {
    fputs("\n", g_out);  // the user's Enter was not echoed
    fflush(g_out);
    echo_console(1);
  }
  restore_signal_handlers();
  return ret;
}

}  // namespace ozm_lc
