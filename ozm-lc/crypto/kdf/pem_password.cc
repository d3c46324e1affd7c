// The pass-phrase prompt: echo off, optionally a second entry to confirm.
// A failed read or confirmation leaves no pass phrase in the caller's buffer.

#include <string.h>

#include "ozm_lc/console.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/pem.h"

namespace ozm_lc {

// Prompts on the console for a pass phrase and can ask for it a second time and compare. The
// console stays locked and open from the first prompt to the last message, and both calls are
// undone on the single path out.
const char *pem_default_prompt(void) {
  return "Enter PEM passphrase:";
}

// Returns 0 on success. Bad arguments, a failed prompt or a mismatch give -1, and a failed read
// passes on console_read_line's nonzero result.
int pem_read_password_verify(char *buf, int min_len, int max_len, const char *prompt, int verify) {
  if (buf == nullptr || min_len < 0 || min_len >= max_len) return -1;
  if (prompt == nullptr) prompt = pem_default_prompt();
  char confirm[1024];
  mem_secure_zero(buf, static_cast<size_t>(max_len));
  mem_secure_zero(confirm, sizeof(confirm));
  console_lock();
  console_open();
  int result = -1;
  if (console_write(prompt)) {
    result = console_read_line(buf, min_len, max_len, 0);
    if (result != 0) {
      mem_secure_zero(buf, static_cast<size_t>(max_len));
      OZM_PUT_ERROR(PEM, OZM_PEM_R_PROBLEMS_GETTING_PASSWORD);
    } else if (verify) {
      // Takes back the first read's 0, so a confirmation prompt that cannot be written does not
      // count as success.
      result = -1;
      if (console_write("Verifying - ") && console_write(prompt)) {
        result = console_read_line(confirm, min_len, static_cast<int>(sizeof(confirm)), 0);
        if (result != 0) {
          mem_secure_zero(buf, static_cast<size_t>(max_len));
          OZM_PUT_ERROR(PEM, OZM_PEM_R_PROBLEMS_GETTING_PASSWORD);
        } else if (strncmp(buf, confirm, static_cast<size_t>(max_len)) != 0) {
          console_write("Verify failure\n");
          mem_secure_zero(buf, static_cast<size_t>(max_len));
          result = -1;
        }
      }
    }
  }
  console_close();
  console_unlock();
  mem_secure_zero(confirm, sizeof(confirm));
  return result;
}

// Sets no minimum length.
int pem_read_password(char *buf, int max_len, const char *prompt, int verify) {
  return pem_read_password_verify(buf, 0, max_len, prompt, verify);
}

}  // namespace ozm_lc
