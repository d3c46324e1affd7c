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
enum class Freed { Not, Zeroed, NotZeroed };
Freed watched_free();

}  // namespace testsupport
