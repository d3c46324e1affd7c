// Pass-phrase prompts on the controlling terminal.
//
//   console_lock();
//   console_open();
//   console_write("Enter pass phrase:");
//   char buf[1024];
//   int r = console_read_line(buf, 4, sizeof(buf), /*echo=*/0);  // 0, -1 or -2
//   console_close();
//   console_unlock();
//
// The terminal is /dev/tty when standard input is a terminal, else standard
// input and standard error; OZMLC_CONSOLE_NO_TTY_DETECT (any value) forces
// the standard streams. Every operation but the lock requires the lock held.
#ifndef OZM_LC_CONSOLE_H
#define OZM_LC_CONSOLE_H

#include "ozm_lc/base.h"

namespace ozm_lc {

void console_lock(void) OZM_LC_SYMBOL(console_lock);
void console_unlock(void) OZM_LC_SYMBOL(console_unlock);
int console_open(void) OZM_LC_SYMBOL(console_open);
int console_close(void) OZM_LC_SYMBOL(console_close);
int console_write(const char *text) OZM_LC_SYMBOL(console_write);
// 0 success, -1 failure (too short, longer than 1,024 bytes, end of input),
// -2 interrupted (SIGINT). |buf| holds |max| bytes.
int console_read_line(char *buf, int min, int max, int echo) OZM_LC_SYMBOL(console_read_line);

}  // namespace ozm_lc

#endif  // OZM_LC_CONSOLE_H
