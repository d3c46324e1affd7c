// Prints the capability record as the library's start-up left it, before any
// code of main ran: "w0 w1 w2 w3" in hex.
#include <stdio.h>

#include "ozm_lc/cpu.h"

int main() {
  const uint32_t *w = ozm_lc::cpu_capabilities();
  printf("%08x %08x %08x %08x\n", w[0], w[1], w[2], w[3]);
  return 0;
}
