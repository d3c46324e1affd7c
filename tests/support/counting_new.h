// Counts every allocation of the process: a program that links
// counting_new.cpp replaces the global operator new and delete with ones
// that count, to show which paths allocate nothing.
//
//   long before = testsupport::allocations();
//   run_the_path();
//   EXPECT_EQ(testsupport::allocations() - before, 0);
//
// The plain forms are replaced, and the array forms call them; the aligned
// forms are not counted. Counts are relaxed atomics: read them on the thread
// that did the work, or after joining it.
#pragma once

namespace testsupport {

// Calls of operator new so far.
long allocations();
// Calls of operator delete with a pointer that was not null, so far.
long frees();

// Watches the block at `p` (one watch at a time): when operator delete
// frees it, whether its first `n` bytes were all zero then.
void watch_free(const void* p, unsigned long n);
// The block operator new handed out last: one a type keeps to itself, just
// made, to watch.
//
//   gather(more);   // grows the private buffer
//   testsupport::watch_free(testsupport::last_allocation(), size);
const void* last_allocation();
enum class Freed { Not, Zeroed, NotZeroed };
Freed watched_free();

// The most that blocks from operator new held at once, beyond what they
// held when the watch began, as the heap counts them (one watch at a time;
// no cost while none is alive). A block made before the watch and freed
// while it is alive lowers the count.
//
//   testsupport::HeldBytes held;
//   read_the_body();
//   EXPECT_LT(held.peak(), body_size + slack);
class HeldBytes {
 public:
  HeldBytes();
  ~HeldBytes();
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  long peak() const;
};

}  // namespace testsupport
