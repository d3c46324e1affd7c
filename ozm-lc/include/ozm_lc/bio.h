// Bio: the reference-counted input/output channel, and formatted output.
//
//   Bio *out = bio_from_stream(stdout, OZM_BIO_NOCLOSE);
//   bio_format(out, "%s: %d\n", name, value);
//   bio_release(out);
//
//   Bio *in = bio_open_file(path, "rb");
//   uint8_t *der; size_t der_len;
//   if (in != nullptr && bio_read_der_element(in, &der, &der_len, 1 << 20)) ...
//
// I/O results: a positive count, 0 for nothing done or end of stream, -1 for
// failure, -2 for an unsupported or uninitialised operation. Other kinds of
// channel are made with the method builder (bio_method_create and setters).
#ifndef OZM_LC_BIO_H
#define OZM_LC_BIO_H

#include <stdarg.h>
#include <stdio.h>

#include "ozm_lc/base.h"
#include "ozm_lc/ex_data.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// Declared ahead of its definition because BioMethod's function pointers take a Bio while Bio in
// turn points to a BioMethod; a pointer to an incomplete type is enough to break the circle.
struct Bio;

// One table describes a kind of channel, not a single channel. Each Bio keeps a pointer to its
// table rather than a copy, so the table must outlive those channels, and a setter called late
// changes the behaviour of channels that already exist.
struct BioMethod {
  int type;
  const char *name;
  int (*bwrite)(Bio *, const char *, int);
  int (*bread)(Bio *, char *, int);
  int (*bputs)(Bio *, const char *);
  int (*bgets)(Bio *, char *, int);
  // The meaning of the long and of the pointer depends on the command number, so caller and method
  // must agree on both for each command.
  long (*ctrl)(Bio *, int, long, void *);
  int (*create)(Bio *);
  int (*destroy)(Bio *);
  // Kept apart from ctrl because a function pointer cannot portably travel through a void pointer.
  long (*callback_ctrl)(Bio *, int, void (*)(void));
};

// A function type, not a pointer type, which is why the Bio field is declared with a star. The
// size_t length and the |processed| pointer let it describe transfers that an int cannot count.
typedef long BIO_callback_fn_ex(Bio *bio, int oper, const char *argp, size_t len, int argi,
                                long argl, int bio_ret, size_t *processed);
// The older shape: no separate length and no |processed|, and the result so far is a long where
// the extended form has an int. The two are not interchangeable, so a cast from one to the other
// would be undefined behaviour when called.
typedef long BIO_callback_fn(Bio *bio, int oper, const char *argp, int argi, long argl,
                             long bio_ret);

// One link of a chain: |method| supplies the behaviour, |ptr| is the slot for the method's own
// data, and |next_bio| leads to the following channel.
struct Bio {
  const BioMethod *method;
  ExData ex_data;
  BIO_callback_fn_ex *callback_ex;
  BIO_callback_fn *callback;
  char *cb_arg;
  int init;
  int shutdown;
  int flags;
  // Held outside |flags|, since a reason is a number and not a single bit.
  int retry_reason;
  int num;
  CryptoRefcount references;
  void *ptr;
  Bio *next_bio;
  // Running totals need 64 bits: single transfers are counted in int, but their sum can pass 2^31
  // on a long-lived channel.
  uint64_t num_read, num_write;
};

#define OZM_BIO_TYPE_NONE 0
// 2 | 0x0400 gives 0x402. The 0x0400 part is the same bit that stands alone in
// OZM_BIO_TYPE_SOURCE_SINK, so a test for that bit matches both kinds, while a test for equality
// tells them apart.
#define OZM_BIO_TYPE_FILE (2 | 0x0400)
#define OZM_BIO_TYPE_SOURCE_SINK 0x0400

#define OZM_BIO_FLAGS_READ 0x01
#define OZM_BIO_FLAGS_WRITE 0x02
#define OZM_BIO_FLAGS_IO_SPECIAL 0x04
// The mask is 0x07 and leaves out the retry bit 0x08, so the direction can be extracted without
// it. A read to be retried carries 0x01 | 0x08 = 0x09, and masking with RWS yields 0x01.
#define OZM_BIO_FLAGS_RWS (OZM_BIO_FLAGS_READ | OZM_BIO_FLAGS_WRITE | OZM_BIO_FLAGS_IO_SPECIAL)
#define OZM_BIO_FLAGS_SHOULD_RETRY 0x08

// These operation codes are consecutive numbers, not bits: 0x01 | 0x02 equals the write code 0x03.
// Compare them for equality and never combine them with each other.
#define OZM_BIO_CB_FREE 0x01
#define OZM_BIO_CB_READ 0x02
#define OZM_BIO_CB_WRITE 0x03
#define OZM_BIO_CB_PUTS 0x04
#define OZM_BIO_CB_GETS 0x05
#define OZM_BIO_CB_CTRL 0x06
// Unlike the codes above, this is a bit to be added to one of them: a read reported after the fact
// is 0x02 | 0x80 = 0x82. Strip it before comparing the code.
#define OZM_BIO_CB_RETURN 0x80

// The numbers have gaps and form one space shared by the general commands and the OZM_BIO_C_ ones,
// so a new command must take a value not used in either group.
#define OZM_BIO_CTRL_RESET 1
#define OZM_BIO_CTRL_EOF 2
#define OZM_BIO_CTRL_INFO 3
#define OZM_BIO_CTRL_GET_CLOSE 8
#define OZM_BIO_CTRL_SET_CLOSE 9
#define OZM_BIO_CTRL_PENDING 10
#define OZM_BIO_CTRL_FLUSH 11
#define OZM_BIO_CTRL_WPENDING 13
#define OZM_BIO_C_SET_FILE_PTR 106
#define OZM_BIO_C_GET_FILE_PTR 107
#define OZM_BIO_C_SET_FILENAME 108
#define OZM_BIO_C_FILE_SEEK 128
#define OZM_BIO_C_FILE_TELL 133

// Zero, so it cannot be found with a bit test; check that OZM_BIO_CLOSE is absent instead. The
// other values are distinct bits and can be joined, as in OZM_BIO_CLOSE | OZM_BIO_FP_READ = 0x03.
#define OZM_BIO_NOCLOSE 0x00
#define OZM_BIO_CLOSE 0x01
#define OZM_BIO_FP_READ 0x02
#define OZM_BIO_FP_WRITE 0x04
#define OZM_BIO_FP_APPEND 0x08
#define OZM_BIO_FP_TEXT 0x10

Bio *bio_create(const BioMethod *method) OZM_LC_SYMBOL(bio_create);
int bio_release(Bio *bio) OZM_LC_SYMBOL(bio_release);
// Returning nothing, it fits a slot of type void (*)(Bio *), which bio_release with its int result
// does not.
void bio_release_quiet(Bio *bio) OZM_LC_SYMBOL(bio_release_quiet);
int bio_release_all(Bio *bio) OZM_LC_SYMBOL(bio_release_all);
int bio_add_ref(Bio *bio) OZM_LC_SYMBOL(bio_add_ref);
Bio *bio_append(Bio *bio, Bio *tail) OZM_LC_SYMBOL(bio_append);
Bio *bio_detach_next(Bio *bio) OZM_LC_SYMBOL(bio_detach_next);
Bio *bio_next(Bio *bio) OZM_LC_SYMBOL(bio_next);
Bio *bio_find_by_type(Bio *bio, int type) OZM_LC_SYMBOL(bio_find_by_type);

int bio_read(Bio *bio, void *buf, int len) OZM_LC_SYMBOL(bio_read);
int bio_read_line(Bio *bio, char *buf, int size) OZM_LC_SYMBOL(bio_read_line);
int bio_write(Bio *bio, const void *data, int len) OZM_LC_SYMBOL(bio_write);
int bio_write_text(Bio *bio, const char *text) OZM_LC_SYMBOL(bio_write_text);
// The int result could not hold a size_t count, so the number of bytes travels through
// |read_bytes|.
int bio_read_sized(Bio *bio, void *buf, size_t len, size_t *read_bytes)
    OZM_LC_SYMBOL(bio_read_sized);
int bio_write_sized(Bio *bio, const void *data, size_t len, size_t *written)
    OZM_LC_SYMBOL(bio_write_sized);
// No count is handed back, so after a failure the caller cannot learn from this call how much was
// already written.
int bio_write_all(Bio *bio, const void *data, size_t len) OZM_LC_SYMBOL(bio_write_all);
// A text longer than INT_MAX records "overflow"; the length, or -1 when short.
int bio_write_cstr(Bio *bio, const char *text) OZM_LC_SYMBOL(bio_write_cstr);

long bio_control(Bio *bio, int cmd, long larg, void *parg) OZM_LC_SYMBOL(bio_control);
char *bio_control_ptr(Bio *bio, int cmd, long larg) OZM_LC_SYMBOL(bio_control_ptr);
long bio_control_int(Bio *bio, int cmd, long larg, int iarg) OZM_LC_SYMBOL(bio_control_int);
long bio_control_callback(Bio *bio, int cmd, void (*fp)(void)) OZM_LC_SYMBOL(bio_control_callback);
int bio_reset(Bio *bio) OZM_LC_SYMBOL(bio_reset);
int bio_at_end(Bio *bio) OZM_LC_SYMBOL(bio_at_end);
int bio_flush(Bio *bio) OZM_LC_SYMBOL(bio_flush);
int bio_get_close(Bio *bio) OZM_LC_SYMBOL(bio_get_close);
int bio_set_close(Bio *bio, int close_flag) OZM_LC_SYMBOL(bio_set_close);
size_t bio_pending(Bio *bio) OZM_LC_SYMBOL(bio_pending);
size_t bio_pending_count(Bio *bio) OZM_LC_SYMBOL(bio_pending_count);
size_t bio_write_pending(Bio *bio) OZM_LC_SYMBOL(bio_write_pending);

int bio_set_flags(Bio *bio, int flags) OZM_LC_SYMBOL(bio_set_flags);
int bio_clear_flags(Bio *bio, int flags) OZM_LC_SYMBOL(bio_clear_flags);
int bio_test_flags(const Bio *bio, int flags) OZM_LC_SYMBOL(bio_test_flags);
int bio_should_read(const Bio *bio) OZM_LC_SYMBOL(bio_should_read);
int bio_should_write(const Bio *bio) OZM_LC_SYMBOL(bio_should_write);
int bio_should_io_special(const Bio *bio) OZM_LC_SYMBOL(bio_should_io_special);
int bio_should_retry(const Bio *bio) OZM_LC_SYMBOL(bio_should_retry);
void bio_set_retry_read(Bio *bio) OZM_LC_SYMBOL(bio_set_retry_read);
void bio_set_retry_write(Bio *bio) OZM_LC_SYMBOL(bio_set_retry_write);
void bio_set_retry_special(Bio *bio) OZM_LC_SYMBOL(bio_set_retry_special);
int bio_get_retry_flags(const Bio *bio) OZM_LC_SYMBOL(bio_get_retry_flags);
void bio_clear_retry_flags(Bio *bio) OZM_LC_SYMBOL(bio_clear_retry_flags);
void bio_copy_next_retry(Bio *bio) OZM_LC_SYMBOL(bio_copy_next_retry);
int bio_get_retry_reason(const Bio *bio) OZM_LC_SYMBOL(bio_get_retry_reason);
void bio_set_retry_reason(Bio *bio, int reason) OZM_LC_SYMBOL(bio_set_retry_reason);
int bio_method_type(const Bio *bio) OZM_LC_SYMBOL(bio_method_type);
const char *bio_method_name(const Bio *bio) OZM_LC_SYMBOL(bio_method_name);
uint64_t bio_bytes_read(const Bio *bio) OZM_LC_SYMBOL(bio_bytes_read);
uint64_t bio_bytes_written(const Bio *bio) OZM_LC_SYMBOL(bio_bytes_written);
// Bio has a separate slot for each observer form but a single |cb_arg|, so both forms share the
// argument set by bio_set_observer_arg.
void bio_set_observer_ex(Bio *bio, BIO_callback_fn_ex *cb) OZM_LC_SYMBOL(bio_set_observer_ex);
void bio_set_observer(Bio *bio, BIO_callback_fn *cb) OZM_LC_SYMBOL(bio_set_observer);
void bio_set_observer_arg(Bio *bio, char *arg) OZM_LC_SYMBOL(bio_set_observer_arg);
char *bio_get_observer_arg(const Bio *bio) OZM_LC_SYMBOL(bio_get_observer_arg);
void bio_set_data(Bio *bio, void *ptr) OZM_LC_SYMBOL(bio_set_data);
void *bio_get_data(Bio *bio) OZM_LC_SYMBOL(bio_get_data);
void bio_set_init(Bio *bio, int init) OZM_LC_SYMBOL(bio_set_init);
int bio_get_init(Bio *bio) OZM_LC_SYMBOL(bio_get_init);
void bio_set_shutdown(Bio *bio, int shutdown) OZM_LC_SYMBOL(bio_set_shutdown);
int bio_get_shutdown(Bio *bio) OZM_LC_SYMBOL(bio_get_shutdown);
int bio_buffer_size_noop(Bio *bio, int size) OZM_LC_SYMBOL(bio_buffer_size_noop);

// Takes no Bio: the index belongs to the type, and the same number is then used with
// bio_extra_data_set and bio_extra_data_get on individual channels.
int bio_extra_data_new_index(long argl, void *argp, CRYPTO_EX_free *free_func)
    OZM_LC_SYMBOL(bio_extra_data_new_index);
int bio_extra_data_set(Bio *bio, int index, void *arg) OZM_LC_SYMBOL(bio_extra_data_set);
void *bio_extra_data_get(const Bio *bio, int index) OZM_LC_SYMBOL(bio_extra_data_get);

int bio_new_kind_number(void) OZM_LC_SYMBOL(bio_new_kind_number);
BioMethod *bio_method_create(int type, const char *name) OZM_LC_SYMBOL(bio_method_create);
void bio_method_release(BioMethod *method) OZM_LC_SYMBOL(bio_method_release);
int bio_method_set_write(BioMethod *m, int (*f)(Bio *, const char *, int))
    OZM_LC_SYMBOL(bio_method_set_write);
int bio_method_set_read(BioMethod *m, int (*f)(Bio *, char *, int))
    OZM_LC_SYMBOL(bio_method_set_read);
int bio_method_set_write_text(BioMethod *m, int (*f)(Bio *, const char *))
    OZM_LC_SYMBOL(bio_method_set_write_text);
int bio_method_set_read_line(BioMethod *m, int (*f)(Bio *, char *, int))
    OZM_LC_SYMBOL(bio_method_set_read_line);
int bio_method_set_control(BioMethod *m, long (*f)(Bio *, int, long, void *))
    OZM_LC_SYMBOL(bio_method_set_control);
int bio_method_set_create(BioMethod *m, int (*f)(Bio *)) OZM_LC_SYMBOL(bio_method_set_create);
int bio_method_set_destroy(BioMethod *m, int (*f)(Bio *)) OZM_LC_SYMBOL(bio_method_set_destroy);
int bio_method_set_control_callback(BioMethod *m, long (*f)(Bio *, int, void (*)(void)))
    OZM_LC_SYMBOL(bio_method_set_control_callback);
// Reads from the inside out: a function that takes |m| and returns a pointer of the bputs slot's
// type. The getters below follow the same pattern.
int (*bio_method_get_write_text(const BioMethod *m))(Bio *, const char *)
    OZM_LC_SYMBOL(bio_method_get_write_text);
int (*bio_method_get_read_line(const BioMethod *m))(Bio *, char *, int)
    OZM_LC_SYMBOL(bio_method_get_read_line);
long (*bio_method_get_control(const BioMethod *m))(Bio *, int, long, void *)
    OZM_LC_SYMBOL(bio_method_get_control);
int (*bio_method_get_create(const BioMethod *m))(Bio *) OZM_LC_SYMBOL(bio_method_get_create);
int (*bio_method_get_destroy(const BioMethod *m))(Bio *) OZM_LC_SYMBOL(bio_method_get_destroy);
long (*bio_method_get_control_callback(const BioMethod *m))(Bio *, int, void (*)(void))
    OZM_LC_SYMBOL(bio_method_get_control_callback);

int bio_indent(Bio *bio, unsigned indent, unsigned max_indent) OZM_LC_SYMBOL(bio_indent);
void bio_print_errors(Bio *bio) OZM_LC_SYMBOL(bio_print_errors);
// One whole BER/DER element (header included) into a new block (mem_free).
int bio_read_der_element(Bio *bio, uint8_t **out, size_t *out_len, size_t max_len)
    OZM_LC_SYMBOL(bio_read_der_element);
// In the attribute, 2 is the position of the format and 3 that of the first checked argument,
// counting |bio| as 1. The symbol name must stay ahead of the attribute, as the compiler's grammar
// requires.
int bio_format(Bio *bio, const char *format, ...) OZM_LC_SYMBOL(bio_format)
    __attribute__((format(printf, 2, 3)));
// The caller owns |args| and ends it with va_end; its value must not be read again after this
// call, so use va_copy first if a second pass is needed.
int bio_vformat(Bio *bio, const char *format, va_list args) OZM_LC_SYMBOL(bio_vformat);

// The C standard-library stream kind ("FILE pointer", type 0x402).
const BioMethod *bio_stream_method(void) OZM_LC_SYMBOL(bio_stream_method);
Bio *bio_open_file(const char *path, const char *mode) OZM_LC_SYMBOL(bio_open_file);
// Pass OZM_BIO_NOCLOSE for a stream the rest of the process goes on using, such as stdout.
Bio *bio_from_stream(FILE *stream, int close_flag) OZM_LC_SYMBOL(bio_from_stream);
int bio_get_stream(Bio *bio, FILE **out) OZM_LC_SYMBOL(bio_get_stream);
int bio_set_stream(Bio *bio, FILE *stream, int flags) OZM_LC_SYMBOL(bio_set_stream);
int bio_read_filename(Bio *bio, const char *path) OZM_LC_SYMBOL(bio_read_filename);
int bio_write_filename(Bio *bio, const char *path) OZM_LC_SYMBOL(bio_write_filename);
int bio_append_filename(Bio *bio, const char *path) OZM_LC_SYMBOL(bio_append_filename);
int bio_rw_filename(Bio *bio, const char *path) OZM_LC_SYMBOL(bio_rw_filename);
// Positions are of type long, so where long has 32 bits an offset past 2^31 - 1 cannot be
// expressed here or in bio_seek.
long bio_tell(Bio *bio) OZM_LC_SYMBOL(bio_tell);
int bio_seek(Bio *bio, long offset) OZM_LC_SYMBOL(bio_seek);

}  // namespace ozm_lc

#endif  // OZM_LC_BIO_H
