// The per-thread error queue.
//
// A failing operation returns 0 (or -1, or null) and records why:
//
//   if (len > max) {
//     OZM_PUT_ERROR(CIPHER, OZM_CIPHER_R_TOO_LARGE);
//     return 0;
//   }
//
// and a caller reads or drops what was recorded:
//
//   uint32_t code = ozm_lc::err_get_error();      // oldest, removed; 0 = none
//   ozm_lc::err_code_library(code);                // 30
//   ozm_lc::err_code_reason(code);                 // 117
//   ozm_lc::err_queue_clear();
//
// A packed code is library << 24 | (reason & 0xFFF). Each thread keeps the 15
// newest errors; its queue is released when the thread ends. Library and
// reason numbers are in ozm_lc/err_reasons.h (generated from err/reasons.txt).
#ifndef OZM_LC_ERR_H
#define OZM_LC_ERR_H

#include <stdarg.h>
#include <stdio.h>

#include "ozm_lc/base.h"
#include "ozm_lc/err_reasons.h"

#define OZM_ERR_NUM_ERRORS 16

// Records |reason| of library OZM_ERR_LIB_<lib> with this source position.
#define OZM_PUT_ERROR(lib, reason) \
  ::ozm_lc::err_queue_push(::ozm_lc::OZM_ERR_LIB_##lib, 0, (reason), __FILE__, __LINE__)

namespace ozm_lc {

struct ErrSavedState;

void err_queue_push(int library, int unused, int reason, const char *file, unsigned line)
    OZM_LC_SYMBOL(err_queue_push);

uint32_t err_code_library(uint32_t code) OZM_LC_SYMBOL(err_code_library);
uint32_t err_code_reason(uint32_t code) OZM_LC_SYMBOL(err_code_reason);
// Other names of the same two accessors.
uint32_t err_code_lib(uint32_t code) OZM_LC_SYMBOL(err_code_lib);
uint32_t err_code_reason_low12(uint32_t code) OZM_LC_SYMBOL(err_code_reason_low12);

// Removing reads of the oldest error.
uint32_t err_get_error(void) OZM_LC_SYMBOL(err_get_error);
uint32_t err_get_error_line(const char **file, int *line) OZM_LC_SYMBOL(err_get_error_line);
// The text handed out stays valid until the next removing read or clear.
uint32_t err_get_error_line_data(const char **file, int *line, const char **data, int *flags)
    OZM_LC_SYMBOL(err_get_error_line_data);
uint32_t err_peek_oldest(void) OZM_LC_SYMBOL(err_peek_oldest);
uint32_t err_peek_oldest_line(const char **file, int *line) OZM_LC_SYMBOL(err_peek_oldest_line);
uint32_t err_peek_oldest_line_data(const char **file, int *line, const char **data, int *flags)
    OZM_LC_SYMBOL(err_peek_oldest_line_data);
uint32_t err_peek_newest(void) OZM_LC_SYMBOL(err_peek_newest);
uint32_t err_peek_newest_line(const char **file, int *line) OZM_LC_SYMBOL(err_peek_newest_line);
uint32_t err_peek_newest_line_data(const char **file, int *line, const char **data, int *flags)
    OZM_LC_SYMBOL(err_peek_newest_line_data);

void err_queue_clear(void) OZM_LC_SYMBOL(err_queue_clear);
void err_remove_state(unsigned long unused) OZM_LC_SYMBOL(err_remove_state);
void err_remove_thread_state(const void *thread) OZM_LC_SYMBOL(err_remove_thread_state);

int err_set_mark(void) OZM_LC_SYMBOL(err_set_mark);
int err_pop_to_mark(void) OZM_LC_SYMBOL(err_pop_to_mark);

// Texts go to the newest error; on an empty queue they are dropped.
// err_attach_text takes a malloc() text and owns it.
void err_attach_text(char *text) OZM_LC_SYMBOL(err_attach_text);
// Flags bit 0 must be set; bit 1 releases |text| with mem_free afterwards.
void err_set_error_text(char *text, int flags) OZM_LC_SYMBOL(err_set_error_text);
void err_add_error_texts(unsigned count, ...) OZM_LC_SYMBOL(err_add_error_texts);
void err_add_error_vtexts(unsigned count, va_list args) OZM_LC_SYMBOL(err_add_error_vtexts);
void err_add_error_text_format(const char *format, ...) OZM_LC_SYMBOL(err_add_error_text_format)
    __attribute__((format(printf, 1, 2)));

ErrSavedState *err_save_state(void) OZM_LC_SYMBOL(err_save_state);
void err_restore_state(const ErrSavedState *state) OZM_LC_SYMBOL(err_restore_state);
void err_saved_state_free(ErrSavedState *state) OZM_LC_SYMBOL(err_saved_state_free);

int err_next_library_number(void) OZM_LC_SYMBOL(err_next_library_number);
void err_clear_system_error(void) OZM_LC_SYMBOL(err_clear_system_error);

// Texts of codes.
const char *err_library_name(uint32_t code) OZM_LC_SYMBOL(err_library_name);
const char *err_reason_text(uint32_t code) OZM_LC_SYMBOL(err_reason_text);
const char *err_library_text(uint32_t code) OZM_LC_SYMBOL(err_library_text);
const char *err_reason_text_or_unknown(uint32_t code) OZM_LC_SYMBOL(err_reason_text_or_unknown);
const char *err_function_text(uint32_t code) OZM_LC_SYMBOL(err_function_text);
// "error:%08x:<library>:OPENSSL_internal:<reason>", truncated to |len| with
// its four ':' kept; null (and nothing written) for len 0.
char *err_code_to_text(uint32_t code, char *buf, size_t len) OZM_LC_SYMBOL(err_code_to_text);
// Into a 120-byte buffer, or a shared static one when |buf| is null.
char *err_code_to_text_static(uint32_t code, char *buf) OZM_LC_SYMBOL(err_code_to_text_static);
const char *err_reason_table_lookup(uint32_t library, uint32_t reason, const uint32_t *rows,
                                    size_t num_rows, const char *pool)
    OZM_LC_SYMBOL(err_reason_table_lookup);
// Empties the queue oldest first, one line per error, while |cb| returns > 0.
void err_print_errors_cb(int (*cb)(const char *msg, size_t msg_len, void *ctx), void *ctx)
    OZM_LC_SYMBOL(err_print_errors_cb);
void err_print_errors_to_file(FILE *file) OZM_LC_SYMBOL(err_print_errors_to_file);

}  // namespace ozm_lc

#endif  // OZM_LC_ERR_H
