// The channel record, its I/O protocol, chains and the method builder.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../internal.h"
#include "ozm_lc/bio.h"

namespace ozm_lc {

namespace {

// Implements reference-counted I/O channels whose behaviour comes from a BioMethod table of
// function pointers. Reads, writes and line reads share one path: bio_io_prologue checks the call
// and asks the observer, the method does the work, and bio_io_result updates the counters and lets
// the observer see or change the result. Control commands take a similar path of their own in
// bio_control. Channels link through next_bio into chains that bio_release walks. Helpers on top
// handle size_t lengths, whole-buffer writes and reading one DER element, and a builder lets
// callers assemble their own method tables.
ExDataClass g_ex_data_class = EX_DATA_CLASS_INIT_WITH_APP_DATA;

// Serves a channel that has only the legacy observer.
long callback_fn_wrap_ex(Bio *bio, int oper, const char *argp, size_t len, int argi, long argl,
                         int bio_ret, size_t *processed) {
  // The same observer is called before and after an operation; the return bit marks the second
  // call and is stripped here to find the operation itself.
  int base = oper & ~OZM_BIO_CB_RETURN;
  if (base == OZM_BIO_CB_READ || base == OZM_BIO_CB_WRITE || base == OZM_BIO_CB_GETS) {
    // The legacy observer takes the length as an int in argi, so a length that doesn't fit fails
    // the call instead of being truncated.
    if (len > INT_MAX) return -1;
    argi = static_cast<int>(len);
  }
  long ret = bio_ret;
  int after_io = (oper & OZM_BIO_CB_RETURN) && base != OZM_BIO_CB_CTRL;
  // The extended form reports success as 1 with the count in *processed, while the legacy form
  // expects the count itself. If a read yields 100 bytes, the observer is passed 100; should it
  // answer 60, *processed becomes 60 and 1 is returned, so bio_read reports 60.
  if (after_io && bio_ret > 0) {
    if (*processed > INT_MAX) return -1;
    ret = static_cast<long>(*processed);
  }
  ret = bio->callback(bio, oper, argp, argi, argl, ret);
  if (after_io && ret > 0) {
    *processed = static_cast<size_t>(ret);
    return 1;
  }
  return ret;
}

BIO_callback_fn_ex *get_callback(const Bio *bio) {
  // The extended observer wins when both are set; the legacy one is then not called.
  if (bio->callback_ex != nullptr) return bio->callback_ex;
  if (bio->callback != nullptr) return callback_fn_wrap_ex;
  return nullptr;
}

// Post-processing of one I/O result r of operation |oper|.
int bio_io_result(Bio *bio, int oper, const char *buf, size_t len, int r, int is_read) {
  size_t processed = 0;
  long ret = r;
  // The counters record what the method moved, before the observer can alter the result. Zero and
  // negative results leave them alone.
  if (r > 0) {
    if (is_read) {
      bio->num_read += static_cast<uint64_t>(r);
    } else {
      bio->num_write += static_cast<uint64_t>(r);
    }
    // Success is split into a status of 1 and a byte count, the form observers work with. A result
    // of 0 or less stays in ret, with processed at 0.
    processed = static_cast<size_t>(r);
    ret = 1;
  }
  BIO_callback_fn_ex *cb = get_callback(bio);
  if (cb != nullptr) {
    long answer =
        cb(bio, oper | OZM_BIO_CB_RETURN, buf, len, 0, 0, static_cast<int>(ret), &processed);
    // A long can be wider than int, so an answer outside the int range becomes -1 rather than
    // wrapping into a false success.
    ret = (answer > INT_MAX || answer < INT_MIN) ? -1 : answer;
  }
  if (ret <= 0) return static_cast<int>(ret);
  if (processed > INT_MAX) return -1;
  return static_cast<int>(processed);
}

// Steps 1 to 4 of the I/O protocol; 1 to go on, else *out holds the result.
int bio_io_prologue(Bio *bio, int oper, bool has_op, const char *buf, int len, bool has_len,
                    int *out) {
  // has_op is worked out by the caller, which must test bio and method for null itself because the
  // argument is evaluated before this check runs.
  if (bio == nullptr || bio->method == nullptr || !has_op) {
    OZM_PUT_ERROR(BIO, OZM_BIO_R_UNSUPPORTED_METHOD);
    *out = -2;
    return 0;
  }
  // An empty or negative length ends the call with 0 before the observer or the method hears of
  // it. Text writes pass has_len as false and skip this test, so an empty string goes on to the
  // later steps.
  if (has_len && len <= 0) {
    *out = 0;
    return 0;
  }
  // The observer is asked before the init check, so it also sees attempts on a channel that isn't
  // ready. An answer of 0 or less stops the operation and becomes the caller's result.
  BIO_callback_fn_ex *cb = get_callback(bio);
  if (cb != nullptr) {
    long r = cb(bio, oper, buf, has_len ? static_cast<size_t>(len) : 0, 0, 0, 1, nullptr);
    if (r <= 0) {
      *out = static_cast<int>(r);
      return 0;
    }
  }
  if (!bio->init) {
    OZM_PUT_ERROR(BIO, OZM_BIO_R_UNINITIALIZED);
    *out = -2;
    return 0;
  }
  return 1;
}

}  // namespace

// Returns a channel holding one reference, or null on failure. The method pointer is stored, not
// copied, so the table must outlive the channel.
Bio *bio_create(const BioMethod *method) {
  Bio *bio = static_cast<Bio *>(mem_zalloc(sizeof(Bio)));
  if (bio == nullptr) return nullptr;
  bio->method = method;
  bio->shutdown = 1;
  bio->references = 1;
  ex_data_init(&bio->ex_data);
  // The create hook runs last so that it finds the defaults in place and can override them. A hook
  // that returns 0 must clean up after itself, because destroy isn't called on this path.
  if (method->create != nullptr && !method->create(bio)) {
    mem_free(bio);
    return nullptr;
  }
  return bio;
}

// Drops one reference and, if it was the last, tears the channel down and goes on to the next in
// the chain. The walk stops with 0 at the first channel that someone else still holds; that
// channel and those after it stay linked. Null returns 1.
int bio_release(Bio *bio) {
  while (bio != nullptr) {
    if (!refcount_decrement_is_zero(&bio->references)) return 0;
    // The link is taken before the channel is freed, since it can't be read afterwards. The
    // destroy hook therefore sees a channel already cut off from its chain.
    Bio *next = bio_detach_next(bio);
    if (bio->method != nullptr && bio->method->destroy != nullptr) bio->method->destroy(bio);
    BIO_callback_fn_ex *cb = get_callback(bio);
    if (cb != nullptr) {
      long r = cb(bio, OZM_BIO_CB_FREE, nullptr, 0, 0, 0, 1, nullptr);
      if (r <= 0) return static_cast<int>(r);
    }
    ex_data_free_all(&g_ex_data_class, bio, &bio->ex_data);
    mem_free(bio);
    bio = next;
  }
  return 1;
}

void bio_release_quiet(Bio *bio) {
  bio_release(bio);
}
int bio_release_all(Bio *bio) {
  return bio_release(bio);
}

int bio_add_ref(Bio *bio) {
  refcount_increment(&bio->references);
  return 1;
}

// Links tail after the last channel of the chain without adding a reference. Releasing the chain
// later drops a reference on tail too, so the caller hands over its own. With a null bio, tail is
// not attached and stays with the caller.
Bio *bio_append(Bio *bio, Bio *tail) {
  if (bio == nullptr) return bio;
  Bio *last = bio;
  while (last->next_bio != nullptr) last = last->next_bio;
  last->next_bio = tail;
  return bio;
}

// Cuts the chain after bio and returns the rest. No reference changes, so the caller becomes
// responsible for releasing the returned part.
Bio *bio_detach_next(Bio *bio) {
  if (bio == nullptr) return nullptr;
  Bio *next = bio->next_bio;
  bio->next_bio = nullptr;
  return next;
}

Bio *bio_next(Bio *bio) {
  return bio == nullptr ? nullptr : bio->next_bio;
}

// A type with a non-zero low byte names one exact kind and must match in full. With a low byte of
// 0 it is a mask, and the first channel sharing any of its bits is returned. Each channel in the
// chain must have a method.
Bio *bio_find_by_type(Bio *bio, int type) {
  int kind = type & 0xFF;
  for (; bio != nullptr; bio = bio->next_bio) {
    int t = bio->method->type;
    if (kind != 0 ? t == type : (t & type) != 0) return bio;
  }
  return nullptr;
}

// Returns the number of bytes read, or 0 or a negative value as given by the checks, the method or
// the observer. A short read is normal; callers needing an exact amount have to loop.
int bio_read(Bio *bio, void *buf, int len) {
  int r;
  if (!bio_io_prologue(bio, OZM_BIO_CB_READ,
                       bio != nullptr && bio->method != nullptr && bio->method->bread != nullptr,
                       static_cast<const char *>(buf), len, true, &r)) {
    return r;
  }
  r = bio->method->bread(bio, static_cast<char *>(buf), len);
  return bio_io_result(bio, OZM_BIO_CB_READ, static_cast<const char *>(buf), len, r, 1);
}

int bio_read_line(Bio *bio, char *buf, int size) {
  int r;
  if (!bio_io_prologue(bio, OZM_BIO_CB_GETS,
                       bio != nullptr && bio->method != nullptr && bio->method->bgets != nullptr,
                       buf, size, true, &r)) {
    return r;
  }
  r = bio->method->bgets(bio, buf, size);
  return bio_io_result(bio, OZM_BIO_CB_GETS, buf, size, r, 1);
}

int bio_write(Bio *bio, const void *data, int len) {
  int r;
  if (!bio_io_prologue(bio, OZM_BIO_CB_WRITE,
                       bio != nullptr && bio->method != nullptr && bio->method->bwrite != nullptr,
                       static_cast<const char *>(data), len, true, &r)) {
    return r;
  }
  r = bio->method->bwrite(bio, static_cast<const char *>(data), len);
  return bio_io_result(bio, OZM_BIO_CB_WRITE, static_cast<const char *>(data), len, r, 0);
}

// Uses the method's text hook if there is one and otherwise its plain write hook. Either one is
// enough for the operation to count as supported.
int bio_write_text(Bio *bio, const char *text) {
  int r;
  if (!bio_io_prologue(bio, OZM_BIO_CB_PUTS,
                       bio != nullptr && bio->method != nullptr &&
                           (bio->method->bputs != nullptr || bio->method->bwrite != nullptr),
                       text, 0, false, &r)) {
    return r;
  }
  if (bio->method->bputs != nullptr) {
    r = bio->method->bputs(bio, text);
  } else {
    // The write hook is called directly, not through bio_write, so the observer sees a single text
    // operation and the bytes are counted once.
    size_t n = strlen(text);
    if (n > INT_MAX) {
      OZM_PUT_ERROR(BIO, OZM_ERR_R_OVERFLOW);
      return -1;
    }
    r = bio->method->bwrite(bio, text, static_cast<int>(n));
  }
  return bio_io_result(bio, OZM_BIO_CB_PUTS, text, 0, r, 0);
}

int bio_read_sized(Bio *bio, void *buf, size_t len, size_t *read_bytes) {
  if (bio == nullptr || read_bytes == nullptr) {
    OZM_PUT_ERROR(BIO, OZM_BIO_R_NULL_PARAMETER);
    return 0;
  }
  // Lengths above INT_MAX are cut to it, so a large request may be served only in part. The caller
  // must go by *read_bytes; errors and end of data both give 0 there.
  int r = bio_read(bio, buf, len > INT_MAX ? INT_MAX : static_cast<int>(len));
  *read_bytes = r > 0 ? static_cast<size_t>(r) : 0;
  return r > 0;
}

int bio_write_sized(Bio *bio, const void *data, size_t len, size_t *written) {
  if (bio == nullptr) {
    OZM_PUT_ERROR(BIO, OZM_BIO_R_NULL_PARAMETER);
    return 0;
  }
  int r = bio_write(bio, data, len > INT_MAX ? INT_MAX : static_cast<int>(len));
  if (written != nullptr) *written = r > 0 ? static_cast<size_t>(r) : 0;
  return r > 0;
}

// Loops until all bytes are accepted, since one bio_write may take fewer. On failure, part of the
// data may already have gone out, and the caller isn't told how much. A zero len succeeds without
// touching the channel.
int bio_write_all(Bio *bio, const void *data, size_t len) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (len > 0) {
    int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    int r = bio_write(bio, p, chunk);
    // A result of 0 is treated as failure as well; carrying on would risk looping without
    // progress.
    if (r <= 0) {
      OZM_PUT_ERROR(ASN1, OZM_ASN1_R_BUFFER_TOO_SMALL);
      return 0;
    }
    assert(r <= chunk);
    p += r;
    len -= static_cast<size_t>(r);
  }
  return 1;
}

// Makes a single attempt: a partial write is reported as -1, not retried. An empty string gives 0,
// because bio_write returns 0 for a zero length.
int bio_write_cstr(Bio *bio, const char *text) {
  size_t n = strlen(text);
  if (n > INT_MAX) {
    OZM_PUT_ERROR(ASN1, OZM_ERR_R_OVERFLOW);
    return -1;
  }
  int r = bio_write(bio, text, static_cast<int>(n));
  return r == static_cast<int>(n) ? r : -1;
}

// Passes a command to the method, with the observer asked before and told after. The init flag
// isn't checked, because commands such as attaching a stream are what make a channel ready. The
// meaning of the result depends on the command.
long bio_control(Bio *bio, int cmd, long larg, void *parg) {
  if (bio == nullptr) return 0;
  if (bio->method == nullptr || bio->method->ctrl == nullptr) {
    OZM_PUT_ERROR(BIO, OZM_BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  BIO_callback_fn_ex *cb = get_callback(bio);
  if (cb != nullptr) {
    // An answer of 0 or less is returned as the result and the method never sees the command.
    long r = cb(bio, OZM_BIO_CB_CTRL, static_cast<const char *>(parg), 0, cmd, larg, 1, nullptr);
    if (r <= 0) return r;
  }
  long ret = bio->method->ctrl(bio, cmd, larg, parg);
  if (cb != nullptr) {
    ret = cb(bio, OZM_BIO_CB_CTRL | OZM_BIO_CB_RETURN, static_cast<const char *>(parg), 0, cmd,
             larg, static_cast<int>(ret), nullptr);
  }
  return ret;
}

// For commands that store a pointer through parg. The result counts only if the command reports
// more than 0, so a failed command can't hand back a half-set value.
char *bio_control_ptr(Bio *bio, int cmd, long larg) {
  char *p = nullptr;
  if (bio_control(bio, cmd, larg, &p) <= 0) return nullptr;
  return p;
}

// The method receives the address of a local copy: it must read the value during the call, and
// changes to it don't reach the caller.
long bio_control_int(Bio *bio, int cmd, long larg, int iarg) {
  return bio_control(bio, cmd, larg, &iarg);
}

// A function pointer can't portably travel through a void pointer, hence a separate hook. The
// observer isn't consulted on this path.
long bio_control_callback(Bio *bio, int cmd, void (*fp)(void)) {
  if (bio == nullptr) return 0;
  if (bio->method == nullptr || bio->method->callback_ctrl == nullptr) {
    OZM_PUT_ERROR(BIO, OZM_BIO_R_UNSUPPORTED_METHOD);
    return 0;
  }
  return bio->method->callback_ctrl(bio, cmd, fp);
}

int bio_reset(Bio *bio) {
  return static_cast<int>(bio_control(bio, OZM_BIO_CTRL_RESET, 0, nullptr));
}
int bio_at_end(Bio *bio) {
  return static_cast<int>(bio_control(bio, OZM_BIO_CTRL_EOF, 0, nullptr));
}
int bio_flush(Bio *bio) {
  return static_cast<int>(bio_control(bio, OZM_BIO_CTRL_FLUSH, 0, nullptr));
}
int bio_get_close(Bio *bio) {
  return static_cast<int>(bio_control(bio, OZM_BIO_CTRL_GET_CLOSE, 0, nullptr));
}
int bio_set_close(Bio *bio, int close_flag) {
  return static_cast<int>(bio_control(bio, OZM_BIO_CTRL_SET_CLOSE, close_flag, nullptr));
}
size_t bio_pending(Bio *bio) {
  long r = bio_control(bio, OZM_BIO_CTRL_PENDING, 0, nullptr);
  assert(r >= 0);
  return r < 0 ? 0 : static_cast<size_t>(r);
}
size_t bio_pending_count(Bio *bio) {
  return bio_pending(bio);
}
size_t bio_write_pending(Bio *bio) {
  long r = bio_control(bio, OZM_BIO_CTRL_WPENDING, 0, nullptr);
  assert(r >= 0);
  return r < 0 ? 0 : static_cast<size_t>(r);
}

// Returns the whole flag word after the change, not just the bits passed in.
int bio_set_flags(Bio *bio, int flags) {
  return bio->flags |= flags;
}
int bio_clear_flags(Bio *bio, int flags) {
  return bio->flags &= ~flags;
}
// Returns the matching bits themselves, so compare with 0 rather than 1.
int bio_test_flags(const Bio *bio, int flags) {
  return bio->flags & flags;
}
int bio_should_read(const Bio *bio) {
  return bio->flags & OZM_BIO_FLAGS_READ;
}
int bio_should_write(const Bio *bio) {
  return bio->flags & OZM_BIO_FLAGS_WRITE;
}
int bio_should_io_special(const Bio *bio) {
  return bio->flags & OZM_BIO_FLAGS_IO_SPECIAL;
}
int bio_should_retry(const Bio *bio) {
  return bio->flags & OZM_BIO_FLAGS_SHOULD_RETRY;
}
void bio_set_retry_read(Bio *bio) {
  bio->flags |= OZM_BIO_FLAGS_READ | OZM_BIO_FLAGS_SHOULD_RETRY;
}
void bio_set_retry_write(Bio *bio) {
  bio->flags |= OZM_BIO_FLAGS_WRITE | OZM_BIO_FLAGS_SHOULD_RETRY;
}
void bio_set_retry_special(Bio *bio) {
  bio->flags |= OZM_BIO_FLAGS_READ | OZM_BIO_FLAGS_IO_SPECIAL;
}
int bio_get_retry_flags(const Bio *bio) {
  return bio->flags & (OZM_BIO_FLAGS_RWS | OZM_BIO_FLAGS_SHOULD_RETRY);
}
// The reason goes with the flags; clearing both keeps an old reason from being read alongside a
// later retry.
void bio_clear_retry_flags(Bio *bio) {
  bio->flags &= ~(OZM_BIO_FLAGS_RWS | OZM_BIO_FLAGS_SHOULD_RETRY);
  bio->retry_reason = 0;
}
// Lets a filtering channel show its caller the retry state of the channel below. The old state is
// cleared first, because bio_set_flags only adds bits. The channel must have a next one.
void bio_copy_next_retry(Bio *bio) {
  bio_clear_retry_flags(bio);
  bio_set_flags(bio, bio_get_retry_flags(bio->next_bio));
  bio->retry_reason = bio->next_bio->retry_reason;
}
int bio_get_retry_reason(const Bio *bio) {
  return bio->retry_reason;
}
void bio_set_retry_reason(Bio *bio, int reason) {
  bio->retry_reason = reason;
}
int bio_method_type(const Bio *bio) {
  return bio->method->type;
}
const char *bio_method_name(const Bio *bio) {
  return bio->method->name;
}
uint64_t bio_bytes_read(const Bio *bio) {
  return bio->num_read;
}
uint64_t bio_bytes_written(const Bio *bio) {
  return bio->num_write;
}
void bio_set_observer_ex(Bio *bio, BIO_callback_fn_ex *cb) {
  bio->callback_ex = cb;
}
// Takes effect only while no extended observer is set, as get_callback prefers that one.
void bio_set_observer(Bio *bio, BIO_callback_fn *cb) {
  bio->callback = cb;
}
void bio_set_observer_arg(Bio *bio, char *arg) {
  bio->cb_arg = arg;
}
char *bio_get_observer_arg(const Bio *bio) {
  return bio->cb_arg;
}
void bio_set_data(Bio *bio, void *ptr) {
  bio->ptr = ptr;
}
void *bio_get_data(Bio *bio) {
  return bio->ptr;
}
void bio_set_init(Bio *bio, int init) {
  bio->init = init;
}
int bio_get_init(Bio *bio) {
  return bio->init;
}
void bio_set_shutdown(Bio *bio, int shutdown) {
  bio->shutdown = shutdown;
}
int bio_get_shutdown(Bio *bio) {
  return bio->shutdown;
}
int bio_buffer_size_noop(Bio *, int) {
  return 0;
}

// Indexes belong to the class shared by all channels, not to one channel. Returns -1 if none can
// be allotted.
int bio_extra_data_new_index(long argl, void *argp, CRYPTO_EX_free *free_func) {
  int index;
  if (!ex_data_new_index(&g_ex_data_class, &index, argl, argp, free_func)) return -1;
  return index;
}
int bio_extra_data_set(Bio *bio, int index, void *arg) {
  return ex_data_set(&bio->ex_data, index, arg);
}
void *bio_extra_data_get(const Bio *bio, int index) {
  return ex_data_get(&bio->ex_data, index);
}

namespace {
// Guards g_next_kind_number, so two threads can't be given the same number.
CRYPTO_STATIC_MUTEX g_kind_number_lock = CRYPTO_STATIC_MUTEX_INIT;
int g_next_kind_number = 128;
}  // namespace

int bio_new_kind_number(void) {
  static_mutex_lock_write(&g_kind_number_lock);
  int ret = -1;
  // Numbers run from 128 to 255, keeping within the low byte that bio_find_by_type compares. After
  // 128 calls the supply is used up and -1 is returned; numbers are not reused.
  if (g_next_kind_number <= 255) ret = g_next_kind_number++;
  static_mutex_unlock_write(&g_kind_number_lock);
  return ret;
}

// The name pointer is stored as given, so the string must live as long as the method. Hooks not
// set afterwards remain null, and the matching operations then report an unsupported method or use
// a fallback.
BioMethod *bio_method_create(int type, const char *name) {
  BioMethod *m = static_cast<BioMethod *>(mem_zalloc(sizeof(BioMethod)));
  if (m == nullptr) return nullptr;
  m->type = type;
  m->name = name;
  return m;
}
// Channels keep a bare pointer to their method, so release them before the table.
void bio_method_release(BioMethod *method) {
  mem_free(method);
}
int bio_method_set_write(BioMethod *m, int (*f)(Bio *, const char *, int)) {
  m->bwrite = f;
  return 1;
}
int bio_method_set_read(BioMethod *m, int (*f)(Bio *, char *, int)) {
  m->bread = f;
  return 1;
}
int bio_method_set_write_text(BioMethod *m, int (*f)(Bio *, const char *)) {
  m->bputs = f;
  return 1;
}
int bio_method_set_read_line(BioMethod *m, int (*f)(Bio *, char *, int)) {
  m->bgets = f;
  return 1;
}
int bio_method_set_control(BioMethod *m, long (*f)(Bio *, int, long, void *)) {
  m->ctrl = f;
  return 1;
}
int bio_method_set_create(BioMethod *m, int (*f)(Bio *)) {
  m->create = f;
  return 1;
}
int bio_method_set_destroy(BioMethod *m, int (*f)(Bio *)) {
  m->destroy = f;
  return 1;
}
int bio_method_set_control_callback(BioMethod *m, long (*f)(Bio *, int, void (*)(void))) {
  m->callback_ctrl = f;
  return 1;
}
int (*bio_method_get_write_text(const BioMethod *m))(Bio *, const char *) {
  return m->bputs;
}
int (*bio_method_get_read_line(const BioMethod *m))(Bio *, char *, int) {
  return m->bgets;
}
long (*bio_method_get_control(const BioMethod *m))(Bio *, int, long, void *) {
  return m->ctrl;
}
int (*bio_method_get_create(const BioMethod *m))(Bio *) {
  return m->create;
}
int (*bio_method_get_destroy(const BioMethod *m))(Bio *) {
  return m->destroy;
}
long (*bio_method_get_control_callback(const BioMethod *m))(Bio *, int, void (*)(void)) {
  return m->callback_ctrl;
}

// Writes one space per call up to the smaller of the two limits. An indent of 10 with a maximum of
// 4 writes 4 spaces; 0 writes none and succeeds.
int bio_indent(Bio *bio, unsigned indent, unsigned max_indent) {
  if (indent > max_indent) indent = max_indent;
  while (indent-- > 0) {
    if (bio_write_text(bio, " ") != 1) return 0;
  }
  return 1;
}

namespace {
// Adapts bio_write_all to the error printer's callback; ctx carries the channel.
int print_errors_line(const char *msg, size_t msg_len, void *ctx) {
  return bio_write_all(static_cast<Bio *>(ctx), msg, msg_len);
}
}  // namespace

void bio_print_errors(Bio *bio) {
  err_print_errors_cb(print_errors_line, bio);
}

namespace {

// Reads exactly len bytes, looping over short reads, or returns 0. A zero len succeeds without
// reading.
int bio_read_exact(Bio *bio, uint8_t *out, int *out_eof_on_first_read, size_t len) {
  int first = 1;
  while (len > 0) {
    int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    int r = bio_read(bio, out, chunk);
    if (r < 1) {
      // Set only when the very first read returns 0, which separates a stream that had already
      // ended from one that broke off midway.
      if (out_eof_on_first_read != nullptr) *out_eof_on_first_read = first && r == 0;
      return 0;
    }
    first = 0;
    out += r;
    len -= static_cast<size_t>(r);
  }
  return 1;
}

int bio_read_to_end(Bio *bio, uint8_t **out, size_t *out_len, const uint8_t *prefix,
                    size_t prefix_len, size_t max_len) {
  const size_t kChunk = 4096;
  // Starts with room for the prefix plus one chunk, capped at max_len. The next line rejects a
  // limit too small for the prefix and also catches a sum that wrapped around.
  size_t cap = prefix_len + kChunk < max_len ? prefix_len + kChunk : max_len;
  if (cap < prefix_len) return 0;
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(cap));
  if (buf == nullptr) return 0;
  memcpy_safe(buf, prefix, prefix_len);
  size_t done = prefix_len;
  for (;;) {
    if (done == cap) {
      mem_free(buf);  // the limit was reached before the end of the stream
      return 0;
    }
    size_t want = cap - done;
    int r = bio_read(bio, buf + done, want > INT_MAX ? INT_MAX : static_cast<int>(want));
    // Only a result of 0 ends the stream successfully. Ownership of the buffer then passes to the
    // caller; on the failure paths it is freed here and the outputs aren't set.
    if (r == 0) {
      *out = buf;
      *out_len = done;
      return 1;
    }
    if (r < 0) {
      mem_free(buf);
      return 0;
    }
    done += static_cast<size_t>(r);
    // Grows while fewer than 2048 bytes are spare. With a 2-byte prefix cap starts at 4098; once
    // done reaches 2051, 2047 bytes are left and cap becomes 8194, if max_len allows.
    if (cap < max_len && cap - done < 2048) {
      size_t new_cap = cap + kChunk < cap ? max_len : cap + kChunk;
      if (new_cap > max_len) new_cap = max_len;
      uint8_t *grown = static_cast<uint8_t *>(mem_realloc(buf, new_cap));
      if (grown == nullptr) {
        mem_free(buf);
        return 0;
      }
      buf = grown;
      cap = new_cap;
    }
  }
}

}  // namespace

// Reads one tag-length-value element, header included, into a new buffer that the caller must
// free. It reads no further than the element's end, except for the indefinite form. max_len limits
// header and contents together.
int bio_read_der_element(Bio *bio, uint8_t **out, size_t *out_len, size_t max_len) {
  uint8_t header[6];
  int eof = 0;
  // Two bytes are the smallest possible header. The eof flag lets callers tell a stream with
  // nothing left from a truncated element by the error code.
  if (!bio_read_exact(bio, header, &eof, 2)) {
    if (eof) {
      OZM_PUT_ERROR(ASN1, OZM_ASN1_R_HEADER_TOO_LONG);
    } else {
      OZM_PUT_ERROR(ASN1, OZM_ASN1_R_NOT_ENOUGH_DATA);
    }
    return 0;
  }
  uint8_t tag = header[0], length_byte = header[1];
  // All five low bits set announces a tag number continued in further bytes, which isn't supported
  // here.
  if ((tag & 0x1F) == 0x1F) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_DECODE_ERROR);
    return 0;
  }
  size_t header_len, len;
  if ((length_byte & 0x80) == 0) {
    len = length_byte;
    header_len = 2;
  } else {
    size_t n = length_byte & 0x7F;
    // A length byte of 0x80 on a constructed tag means indefinite length. The end can't be known
    // without parsing the contents, so the rest of the stream is taken, with the two header bytes
    // as prefix.
    if (n == 0 && (tag & 0x20) != 0) {
      if (!bio_read_to_end(bio, out, out_len, header, 2, max_len)) {
        OZM_PUT_ERROR(ASN1, OZM_ASN1_R_NOT_ENOUGH_DATA);
        return 0;
      }
      return 1;
    }
    // Four length bytes at most, which is also what fits in header after the first two.
    if (n == 0 || n > 4) {
      OZM_PUT_ERROR(ASN1, OZM_ASN1_R_DECODE_ERROR);
      return 0;
    }
    if (!bio_read_exact(bio, header + 2, nullptr, n)) {
      OZM_PUT_ERROR(ASN1, OZM_ASN1_R_NOT_ENOUGH_DATA);
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) v = (v << 8) | header[2 + i];
    // DER demands the shortest length encoding: values below 128 belong in the single-byte form,
    // and a leading zero byte is superfluous. The header 30 82 01 00 passes with n = 2, v = 256
    // and header_len = 4.
    if (v < 128 || header[2] == 0) {
      OZM_PUT_ERROR(ASN1, OZM_ASN1_R_DECODE_ERROR);
      return 0;
    }
    len = static_cast<size_t>(v);
    header_len = 2 + n;
  }
  // The first test catches wrap-around where size_t is 32 bits. All of these come before the
  // allocation, so an oversized claimed length costs no memory.
  if (header_len + len < len || header_len + len > max_len || len > INT_MAX) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_TOO_LONG);
    return 0;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(header_len + len));
  if (buf == nullptr) return 0;
  memcpy(buf, header, header_len);
  if (!bio_read_exact(bio, buf + header_len, nullptr, len)) {
    OZM_PUT_ERROR(ASN1, OZM_ASN1_R_NOT_ENOUGH_DATA);
    mem_free(buf);
    return 0;
  }
  *out = buf;
  *out_len = header_len + len;
  return 1;
}

}  // namespace ozm_lc
