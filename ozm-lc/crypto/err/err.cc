// The per-thread error queue and the texts of error codes.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../internal.h"

namespace ozm_lc {

namespace {

#include "err_data.inc"

// Keeps a bounded queue of errors for each thread and turns their packed codes into readable text.
// A push adds the newest entry, and texts or marks are then attached to that entry, so they must
// follow the push on the same thread. Reads go through err_fetch, which either peeks at one end or
// removes the oldest entry. Whole queues can be copied out and put back, and the printing
// functions drain the queue as they go. Text lookup uses static tables and does not touch the
// queue.
struct ErrEntry {
  const char *file;
  // Owned by the entry and released with free, so it must come from malloc or be null.
  char *data;
  uint32_t packed;
  uint16_t line;
  // Bit 0 is set by err_set_mark and taken off by err_pop_to_mark.
  uint8_t mark;
};

// A ring whose live entries run from bottom + 1 up to top. Equal indices mean an empty queue, so
// one slot stays unused and at most OZM_ERR_NUM_ERRORS - 1 errors are held.
struct ErrState {
  ErrEntry errors[OZM_ERR_NUM_ERRORS];
  unsigned top;
  unsigned bottom;
  // Text of the last error removed together with its data. Holding it here keeps the caller's
  // pointer valid until the next such removal or a clear.
  char *to_free;
};

void err_entry_clear(ErrEntry *e) {
  free(e->data);
  memset(e, 0, sizeof(*e));
}

// Registered with the thread-local slot as its destructor, hence the void pointer argument.
void err_state_free(void *arg) {
  ErrState *state = static_cast<ErrState *>(arg);
  if (state == nullptr) return;
  for (unsigned i = 0; i < OZM_ERR_NUM_ERRORS; i++) err_entry_clear(&state->errors[i]);
  free(state->to_free);
  free(state);
}

// Creates the state on a thread's first use. Callers must handle null, which means that allocating
// or registering it failed; calloc leaves top and bottom equal, an empty queue.
ErrState *err_thread_state(void) {
  ErrState *state = static_cast<ErrState *>(thread_local_get(THREAD_LOCAL_ERR));
  if (state == nullptr) {
    state = static_cast<ErrState *>(calloc(1, sizeof(ErrState)));
    if (state == nullptr) return nullptr;
    if (!thread_local_set(THREAD_LOCAL_ERR, state, err_state_free)) return nullptr;
  }
  return state;
}

char *err_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(malloc(n));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

// Duplicates the text so that both entries can be cleared independently. The file pointer is
// shared, and the mark is not carried over. If the duplicate cannot be allocated, the entry simply
// has no text.
void err_entry_copy(ErrEntry *dst, const ErrEntry *src) {
  err_entry_clear(dst);
  dst->file = src->file;
  dst->data = err_strdup(src->data);
  dst->packed = src->packed;
  dst->line = src->line;
}

// Returns 0 for an empty queue and then leaves the outputs unset, so callers must test the code
// before using them. With inc the oldest entry is removed; with top the newest is read. The two
// cannot be combined, because removal works by advancing bottom.
uint32_t err_fetch(int inc, int top, const char **file, int *line, const char **data, int *flags) {
  ErrState *state = err_thread_state();
  if (state == nullptr || state->bottom == state->top) return 0;
  assert(!(inc && top) && "!inc" && "!top");
  unsigned i = top ? state->top : (state->bottom + 1) % OZM_ERR_NUM_ERRORS;
  ErrEntry *e = &state->errors[i];
  uint32_t code = e->packed;
  // The location is written only when both pointers are given.
  if (file != nullptr && line != nullptr) {
    if (e->file == nullptr) {
      *file = "NA";
      *line = 0;
    } else {
      *file = e->file;
      *line = e->line;
    }
  }
  if (data != nullptr) {
    if (e->data == nullptr) {
      *data = "";
      if (flags != nullptr) *flags = 0;
    } else {
      *data = e->data;
      // Bits 1 and 2 are the same ones that err_set_error_text tests: the data is a text, and it
      // is heap allocated.
      if (flags != nullptr) *flags = 3;
      if (inc) {
        // Ownership moves to to_free before the entry is cleared below; otherwise err_entry_clear
        // would free the text just handed to the caller.
        free(state->to_free);
        state->to_free = e->data;
        e->data = nullptr;
      }
    }
  }
  if (inc) {
    err_entry_clear(e);
    state->bottom = i;
  }
  return code;
}

CRYPTO_STATIC_MUTEX g_library_number_lock = CRYPTO_STATIC_MUTEX_INIT;
int g_next_library_number = OZM_ERR_NUM_LIBS;

}  // namespace

struct ErrSavedState {
  ErrEntry *errors;
  size_t num_errors;
};

void err_queue_push(int library, int, int reason, const char *file, unsigned line) {
  ErrState *state = err_thread_state();
  if (state == nullptr) return;
  // A system error without a reason takes the current errno, so errno must not be disturbed
  // between the failing call and the push.
  if (library == OZM_ERR_LIB_SYS && reason == 0) reason = errno;
  state->top = (state->top + 1) % OZM_ERR_NUM_ERRORS;
  // A full ring drops its oldest error. With four slots, bottom 0 and top 3, the next push puts
  // top at 0 and bottom at 1, leaving slots 2, 3 and 0 live.
  if (state->top == state->bottom) state->bottom = (state->bottom + 1) % OZM_ERR_NUM_ERRORS;
  ErrEntry *e = &state->errors[state->top];
  err_entry_clear(e);
  e->file = file;
  e->line = static_cast<uint16_t>(line);
  // The library takes the top 8 bits and the reason the low 12; library 2 with reason 100 packs to
  // 0x02000064.
  e->packed =
      (static_cast<uint32_t>(library) & 0xFF) << 24 | (static_cast<uint32_t>(reason) & 0xFFF);
}

uint32_t err_code_library(uint32_t code) {
  return code >> 24;
}
uint32_t err_code_reason(uint32_t code) {
  return code & 0xFFF;
}
uint32_t err_code_lib(uint32_t code) {
  return err_code_library(code);
}
uint32_t err_code_reason_low12(uint32_t code) {
  return err_code_reason(code);
}

uint32_t err_get_error(void) {
  return err_fetch(1, 0, nullptr, nullptr, nullptr, nullptr);
}
uint32_t err_get_error_line(const char **file, int *line) {
  return err_fetch(1, 0, file, line, nullptr, nullptr);
}
uint32_t err_get_error_line_data(const char **file, int *line, const char **data, int *flags) {
  return err_fetch(1, 0, file, line, data, flags);
}
uint32_t err_peek_oldest(void) {
  return err_fetch(0, 0, nullptr, nullptr, nullptr, nullptr);
}
uint32_t err_peek_oldest_line(const char **file, int *line) {
  return err_fetch(0, 0, file, line, nullptr, nullptr);
}
uint32_t err_peek_oldest_line_data(const char **file, int *line, const char **data, int *flags) {
  return err_fetch(0, 0, file, line, data, flags);
}
uint32_t err_peek_newest(void) {
  return err_fetch(0, 1, nullptr, nullptr, nullptr, nullptr);
}
uint32_t err_peek_newest_line(const char **file, int *line) {
  return err_fetch(0, 1, file, line, nullptr, nullptr);
}
uint32_t err_peek_newest_line_data(const char **file, int *line, const char **data, int *flags) {
  return err_fetch(0, 1, file, line, data, flags);
}

void err_queue_clear(void) {
  ErrState *state = err_thread_state();
  if (state == nullptr) return;
  for (unsigned i = 0; i < OZM_ERR_NUM_ERRORS; i++) err_entry_clear(&state->errors[i]);
  free(state->to_free);
  state->to_free = nullptr;
  state->top = state->bottom = 0;
}

// The argument is ignored: the calling thread's queue is emptied, while its state block stays
// allocated for later errors.
void err_remove_state(unsigned long) {
  err_queue_clear();
}

void err_remove_thread_state(const void *thread) {
  if (thread != nullptr) abort();  // only the calling thread's state can be removed
  err_queue_clear();
}

// Marks the newest error and returns 0 on an empty queue, since there is no entry to carry the
// mark.
int err_set_mark(void) {
  ErrState *state = err_thread_state();
  if (state == nullptr || state->bottom == state->top) return 0;
  state->errors[state->top].mark |= 1;
  return 1;
}

// Discards errors from the newest backwards until a marked one, which stays queued with its mark
// removed. Without a mark the whole queue is emptied and 0 returned.
int err_pop_to_mark(void) {
  ErrState *state = err_thread_state();
  if (state == nullptr) return 0;
  while (state->bottom != state->top) {
    ErrEntry *e = &state->errors[state->top];
    if (e->mark & 1) {
      e->mark &= static_cast<uint8_t>(~1u);
      return 1;
    }
    err_entry_clear(e);
    state->top = state->top == 0 ? OZM_ERR_NUM_ERRORS - 1 : state->top - 1;
  }
  return 0;
}

// Takes ownership of text in every case, freeing it when there is no error to attach it to. An
// earlier text on the newest error is replaced.
void err_attach_text(char *text) {
  ErrState *state = err_thread_state();
  if (state == nullptr || state->bottom == state->top) {
    free(text);
    return;
  }
  ErrEntry *e = &state->errors[state->top];
  free(e->data);
  e->data = text;
}

// Attaches a copy; the original is released with mem_free when bit 2 of flags is set and otherwise
// remains the caller's.
void err_set_error_text(char *text, int flags) {
  if (!(flags & 1)) abort();  // only texts are attached
  char *copy = err_strdup(text);
  if (flags & 2) mem_free(text);
  if (copy != nullptr) err_attach_text(copy);
}

void err_add_error_vtexts(unsigned count, va_list args) {
  size_t total = 0;
  char *joined = nullptr;
  va_list copy;
  // The arguments are walked twice, first to measure and then to join, and a va_list cannot be
  // rewound, so the measuring pass uses a copy.
  va_copy(copy, args);
  for (unsigned i = 0; i < count; i++) {
    const char *t = va_arg(copy, const char *);
    if (t == nullptr) continue;
    size_t n = strlen(t);
    // Stops before total + 1 could wrap and make the buffer too small.
    if (n >= SIZE_MAX - total) {
      va_end(copy);
      return;
    }
    total += n;
  }
  va_end(copy);
  joined = static_cast<char *>(malloc(total + 1));
  if (joined == nullptr) return;
  joined[0] = '\0';
  for (unsigned i = 0; i < count; i++) {
    const char *t = va_arg(args, const char *);
    if (t != nullptr) mem_strlcat(joined, t, total + 1);
  }
  err_attach_text(joined);
}

void err_add_error_texts(unsigned count, ...) {
  va_list args;
  va_start(args, count);
  err_add_error_vtexts(count, args);
  va_end(args);
}

void err_add_error_text_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  int r = mem_vasprintf_internal(&text, format, args, 1);
  va_end(args);
  if (r >= 0) err_attach_text(text);
}

// Null stands for an empty queue as well as for a failed allocation, and err_restore_state treats
// null as a request to clear.
ErrSavedState *err_save_state(void) {
  ErrState *state = err_thread_state();
  if (state == nullptr || state->bottom == state->top) return nullptr;
  ErrSavedState *saved = static_cast<ErrSavedState *>(malloc(sizeof(ErrSavedState)));
  if (saved == nullptr) return nullptr;
  // When top has wrapped below bottom the ring size is added: with four slots, bottom 3 and top 1
  // the count is 2, for slots 0 and 1.
  size_t count = state->top >= state->bottom ? state->top - state->bottom
                                             : state->top + OZM_ERR_NUM_ERRORS - state->bottom;
  assert(count < OZM_ERR_NUM_ERRORS && "num_errors < OZM_ERR_NUM_ERRORS");
  saved->errors = static_cast<ErrEntry *>(calloc(count, sizeof(ErrEntry)));
  if (saved->errors == nullptr) {
    free(saved);
    return nullptr;
  }
  for (size_t i = 0; i < count; i++) {
    err_entry_copy(&saved->errors[i], &state->errors[(state->bottom + 1 + i) % OZM_ERR_NUM_ERRORS]);
  }
  saved->num_errors = count;
  return saved;
}

// Replaces the current queue with copies, so the saved state can be restored again and must still
// be freed by its owner.
void err_restore_state(const ErrSavedState *saved) {
  if (saved == nullptr || saved->num_errors == 0) {
    err_queue_clear();
    return;
  }
  if (saved->num_errors >= OZM_ERR_NUM_ERRORS) abort();
  ErrState *state = err_thread_state();
  if (state == nullptr) return;
  for (size_t i = 0; i < saved->num_errors; i++) {
    err_entry_copy(&state->errors[i], &saved->errors[i]);
  }
  // Entries now fill slots from 0. Putting bottom on the last slot makes bottom + 1 wrap to 0, and
  // the size check above keeps top from meeting it.
  state->top = static_cast<unsigned>(saved->num_errors - 1);
  state->bottom = OZM_ERR_NUM_ERRORS - 1;
}

void err_saved_state_free(ErrSavedState *saved) {
  if (saved == nullptr) return;
  for (size_t i = 0; i < saved->num_errors; i++) err_entry_clear(&saved->errors[i]);
  free(saved->errors);
  free(saved);
}

int err_next_library_number(void) {
  static_mutex_lock_write(&g_library_number_lock);
  int n = g_next_library_number++;
  static_mutex_unlock_write(&g_library_number_lock);
  return n;
}

void err_clear_system_error(void) {
  errno = 0;
}

// Texts.

const char *err_library_name(uint32_t code) {
  uint32_t lib = err_code_library(code);
  return lib < OZM_ERR_NUM_LIBS ? kLibraryTexts[lib] : nullptr;
}

// Binary search over rows that must be sorted ascending by key. A row holds the library in 6 bits,
// the reason in 11 and an offset into pool in the low 15. Library 2 with reason 100 gives the key
// 2 * 2048 + 100 = 4196.
const char *err_reason_table_lookup(uint32_t library, uint32_t reason, const uint32_t *rows,
                                    size_t num_rows, const char *pool) {
  // Larger values do not fit their bit fields and would spill into another key.
  if (library >= 64 || reason >= 2048) return nullptr;
  uint32_t key = (library << 26 | reason << 15) >> 15;
  size_t lo = 0, hi = num_rows;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    uint32_t k = rows[mid] >> 15;
    if (k == key) return pool + (rows[mid] & 0x7FFF);
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

const char *err_reason_text(uint32_t code) {
  uint32_t lib = err_code_library(code);
  uint32_t reason = err_code_reason(code);
  if (lib == OZM_ERR_LIB_SYS) return reason < 127 ? strerror(static_cast<int>(reason)) : nullptr;
  // Reasons below the library count name the library an error was passed up from, so they are
  // resolved with the library texts.
  if (reason < OZM_ERR_NUM_LIBS) return kLibraryTexts[reason];
  switch (reason) {
    case OZM_ERR_R_MALLOC_FAILURE:
      return "malloc failure";
    case OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED:
      return "function should not have been called";
    case OZM_ERR_R_PASSED_NULL_PARAMETER:
      return "passed a null parameter";
    case OZM_ERR_R_INTERNAL_ERROR:
      return "internal error";
    case OZM_ERR_R_OVERFLOW:
      return "overflow";
    default:
      break;
  }
  if (reason < 100) return nullptr;
  return err_reason_table_lookup(lib, reason, kReasonRows,
                                 sizeof(kReasonRows) / sizeof(kReasonRows[0]), kReasonPool);
}

const char *err_library_text(uint32_t code) {
  const char *t = err_library_name(code);
  return t != nullptr ? t : "unknown library";
}

const char *err_reason_text_or_unknown(uint32_t code) {
  const char *t = err_reason_text(code);
  return t != nullptr ? t : "unknown error";
}

const char *err_function_text(uint32_t) {
  return "OPENSSL_internal";
}

// Writes at most len bytes with the terminator. Codes without a known text are shown as numbers,
// and a cut-off result is patched so that its four colons survive.
char *err_code_to_text(uint32_t code, char *buf, size_t len) {
  if (len == 0) return nullptr;
  char lib_buf[32], reason_buf[32];
  const char *lib = err_library_name(code);
  if (lib == nullptr) {
    snprintf(lib_buf, sizeof(lib_buf), "lib(%u)", err_code_library(code));
    lib = lib_buf;
  }
  const char *reason = err_reason_text(code);
  if (reason == nullptr) {
    snprintf(reason_buf, sizeof(reason_buf), "reason(%u)", err_code_reason(code));
    reason = reason_buf;
  }
  int r = snprintf(buf, len, "error:%08x:%s:OPENSSL_internal:%s", code, lib, reason);
  if (r < 0 || static_cast<size_t>(r) < len) return buf;
  if (len <= 4) return buf;
  // Truncated: keep the four separators, the last ones at the very end.
  char *cursor = buf;
  for (size_t i = 0; i < 4; i++) {
    char *colon = strchr(cursor, ':');
    // Colon i may sit no later than len - 5 + i, which leaves room for those after it. With len 10
    // the first is fine at 5, the second is missing, so 6 to 8 are filled and the result is
    // "error::::".
    if (colon == nullptr || colon > buf + (len - 5 + i)) {
      for (size_t j = len - 5 + i; j < len - 1; j++) buf[j] = ':';
      break;
    }
    cursor = colon + 1;
  }
  return buf;
}

// A buffer passed in must hold 120 bytes, all of which are zeroed first. With null the text lives
// in one shared buffer and lasts until the next such call.
char *err_code_to_text_static(uint32_t code, char *buf) {
  static char shared[120];
  if (buf == nullptr) buf = shared;
  memset(buf, 0, 120);
  return err_code_to_text(code, buf, 120);
}

// Removes each error before passing it to cb. A result of 0 or less stops the loop, and the errors
// not yet fetched stay queued.
void err_print_errors_cb(int (*cb)(const char *msg, size_t msg_len, void *ctx), void *ctx) {
  // The number printed as the thread comes from the low 32 bits of the address of its error state.
  unsigned long thread_id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(err_thread_state()));
  for (;;) {
    const char *file, *data;
    int line, flags;
    uint32_t code = err_get_error_line_data(&file, &line, &data, &flags);
    if (code == 0) break;
    char text[120];
    err_code_to_text(code, text, sizeof(text));
    char msg[1024];
    snprintf(msg, sizeof(msg), "%lu:%s:%s:%d:%s\n", thread_id, text, file, line,
             (flags & 1) ? data : "");
    if (cb(msg, strlen(msg), ctx) <= 0) break;
  }
}

namespace {
int err_print_to_file_line(const char *msg, size_t msg_len, void *ctx) {
  assert(msg[msg_len] == '\0');
  (void)msg_len;
  return fputs(msg, static_cast<FILE *>(ctx)) >= 0;
}
}  // namespace

void err_print_errors_to_file(FILE *file) {
  err_print_errors_cb(err_print_to_file_line, file);
}

}  // namespace ozm_lc
