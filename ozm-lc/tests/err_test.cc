/*
 * Exercises the error queue from outside: tests push entries, attach texts, then read or peek them
 * back and compare packed codes. A code carries the library in its top 8 bits and the reason in
 * its low 12 bits, and the local helper code() builds the expected values. The queue belongs to
 * the calling thread and outlives a single test, so the fixture empties it before and after.
 * Further tests cover marks, saved states, threads, the text form of codes and the printers, which
 * consume what they print.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc::err_test {
namespace {

class ErrTest : public ::testing::Test {
 protected:
  void SetUp() override { err_queue_clear(); }
  void TearDown() override { err_queue_clear(); }
};

// The cast comes before the shift so that library numbers of 128 and more do not shift into the
// sign bit. The reason is not masked here, so callers must pass one that fits 12 bits: code(4,
// 102) is 0x04000066.
uint32_t code(int lib, int reason) {
  return static_cast<uint32_t>(lib) << 24 | reason;
}

TEST_F(ErrTest, RingKeepsTheFifteenNewest) {
  // Sixteen pushes carry reasons 101 to 116, one more than the ring holds, so 101 falls out and
  // the first read gives 102.
  for (int i = 1; i <= 16; i++) err_queue_push(OZM_ERR_LIB_RSA, 0, 100 + i, "f.cc", i);
  EXPECT_EQ(err_get_error(), code(4, 102));  // the first push was dropped
  // Counting starts at 1 because the read above already took an entry; the loop then takes 103 to
  // 116, which makes 15.
  int n = 1;
  while (err_get_error() != 0) n++;
  EXPECT_EQ(n, 15);
  EXPECT_EQ(err_get_error(), 0u);
}

TEST_F(ErrTest, PackingAndAccessors) {
  // The reason 0x1234 is wider than 12 bits and is cut to 0x234, so it cannot spill into the bits
  // above.
  err_queue_push(OZM_ERR_LIB_RSA, 0, 0x1234, "x.cc", 1);
  uint32_t c = err_peek_newest();
  EXPECT_EQ(c, 0x4000234u);
  EXPECT_EQ(err_code_library(c), 4u);
  EXPECT_EQ(err_code_reason(c), 0x234u);
  EXPECT_EQ(err_code_lib(c), err_code_library(c));
  EXPECT_EQ(err_code_reason_low12(c), err_code_reason(c));
  err_queue_push(0x1FF, 0, 5, "x.cc", 1);  // library masked to 8 bits
  EXPECT_EQ(err_peek_newest(), 0xFF000005u);
}

TEST_F(ErrTest, SystemLibraryTakesErrnoForReasonZero) {
  // errno must be set directly before the push, because the push reads it when the system library
  // comes with reason 0.
  errno = ENOENT;
  err_queue_push(OZM_ERR_LIB_SYS, 0, 0, "s.cc", 3);
  EXPECT_EQ(err_get_error(), code(2, ENOENT));
  // errno holds ENOENT again so that there is a value to ignore: a nonzero reason, here 9, is
  // queued as given.
  errno = ENOENT;
  err_queue_push(OZM_ERR_LIB_SYS, 0, 9, "s.cc", 3);
  EXPECT_EQ(err_get_error(), code(2, 9));
}

TEST_F(ErrTest, PositionsAndTexts) {
  // Without a file name the position as a whole is dropped: the file reads as "NA" and the line as
  // 0, although 77 was passed.
  err_queue_push(OZM_ERR_LIB_EVP, 0, 101, nullptr, 77);
  const char *file = nullptr, *data = nullptr;
  int line = -1, flags = -1;
  EXPECT_EQ(err_peek_oldest_line_data(&file, &line, &data, &flags), code(6, 101));
  EXPECT_STREQ(file, "NA");
  EXPECT_EQ(line, 0);
  EXPECT_STREQ(data, "");
  EXPECT_EQ(flags, 0);
  err_queue_clear();

  OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
  // This must stay on the line right below the macro, since it recovers the line number the macro
  // recorded.
  int put_line = __LINE__ - 1;
  // The count of 3 includes the null argument, which is skipped rather than ending the list, so
  // "alpha" and "-beta" are joined.
  err_add_error_texts(3, "alpha", nullptr, "-beta");
  EXPECT_EQ(err_get_error_line_data(&file, &line, &data, &flags), code(6, 102));
  EXPECT_NE(strstr(file, "err_test.cc"), nullptr);
  EXPECT_EQ(line, put_line);
  EXPECT_STREQ(data, "alpha-beta");
  EXPECT_EQ(flags, 3);
  // The handed-out text survives peeks, and lives until the next removing read.
  err_queue_push(OZM_ERR_LIB_EVP, 0, 103, "e.cc", 1);
  EXPECT_EQ(err_peek_oldest(), code(6, 103));
  EXPECT_STREQ(data, "alpha-beta");
}

TEST_F(ErrTest, AttachingGoesToTheNewestOrIsDropped) {
  err_attach_text(strdup("lost"));  // empty queue: freed, nothing queued
  EXPECT_EQ(err_peek_oldest(), 0u);
  err_queue_push(OZM_ERR_LIB_BN, 0, 100, "a.cc", 1);
  err_queue_push(OZM_ERR_LIB_BN, 0, 101, "a.cc", 2);
  // This text goes to entry 101, the newest, and is replaced by the one set below it.
  err_add_error_text_format("value=%d", 42);
  char *lib_text = mem_strdup("from the library allocator");
  err_set_error_text(lib_text, 3);  // copied, then released with mem_free
  const char *data;
  int flags;
  EXPECT_EQ(err_peek_newest_line_data(nullptr, nullptr, &data, &flags), code(3, 101));
  EXPECT_STREQ(data, "from the library allocator");
  // Entry 100 was never the newest while a text was being attached, so it still has no flags.
  EXPECT_EQ(err_peek_oldest_line_data(nullptr, nullptr, &data, &flags), code(3, 100));
  EXPECT_EQ(flags, 0);
}

TEST_F(ErrTest, MarksPopBackToTheMarkedEntry) {
  err_queue_push(OZM_ERR_LIB_BN, 0, 100, "a", 1);  // A
  EXPECT_EQ(err_set_mark(), 1);
  err_queue_push(OZM_ERR_LIB_BN, 0, 101, "a", 1);  // B
  err_queue_push(OZM_ERR_LIB_BN, 0, 102, "a", 1);  // C
  // Popping removes C and B and stops at A, which stays queued while its mark is used up. The next
  // pop therefore finds no mark and empties the queue, and a mark cannot be set on an empty queue,
  // hence the 0 below.
  EXPECT_EQ(err_pop_to_mark(), 1);
  EXPECT_EQ(err_peek_newest(), code(3, 100));
  EXPECT_EQ(err_peek_oldest(), code(3, 100));
  EXPECT_EQ(err_pop_to_mark(), 0);  // the mark was cleared: A goes too
  EXPECT_EQ(err_peek_oldest(), 0u);
  EXPECT_EQ(err_set_mark(), 0);
}

TEST_F(ErrTest, SaveAndRestoreKeepOrderWithoutMarks) {
  EXPECT_EQ(err_save_state(), nullptr);
  // Wrap the ring first so the live range straddles the end of the array.
  for (int i = 0; i < 14; i++) err_queue_push(OZM_ERR_LIB_BN, 0, 100, "w", 1);
  err_queue_clear();
  // Entries are read as soon as they are pushed, so the queue is empty again when the three RSA
  // entries go in.
  for (int i = 0; i < 12; i++) {
    err_queue_push(OZM_ERR_LIB_BN, 0, 100, "w", 1);
    err_get_error();
  }
  err_queue_push(OZM_ERR_LIB_RSA, 0, 100, "r", 1);
  err_add_error_texts(1, "first");
  err_queue_push(OZM_ERR_LIB_RSA, 0, 101, "r", 2);
  // The mark sits on entry 101, in the middle of the saved range, so a restore that kept it would
  // make the later pop return 1.
  err_set_mark();
  err_queue_push(OZM_ERR_LIB_RSA, 0, 102, "r", 3);
  ErrSavedState *saved = err_save_state();
  ASSERT_NE(saved, nullptr);
  err_queue_clear();
  err_restore_state(saved);
  // Restoring does not consume the saved state; the caller still owns it and frees it afterwards.
  err_saved_state_free(saved);
  const char *data;
  int flags;
  EXPECT_EQ(err_get_error_line_data(nullptr, nullptr, &data, &flags), code(4, 100));
  EXPECT_STREQ(data, "first");
  EXPECT_EQ(err_pop_to_mark(), 0);  // marks are not saved
  EXPECT_EQ(err_peek_oldest(), 0u);
  err_restore_state(nullptr);
  EXPECT_EQ(err_peek_oldest(), 0u);
  err_saved_state_free(nullptr);
}

TEST_F(ErrTest, QueuesArePerThreadAndReleasedAtThreadEnd) {
  err_queue_push(OZM_ERR_LIB_BN, 0, 100, "main", 1);
  std::vector<std::thread> threads;
  // Threads write to their own element of this vector and it is read after the joins, so no lock
  // is needed.
  std::vector<uint32_t> seen(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &seen] {
      EXPECT_EQ(err_peek_oldest(), 0u);
      // Twenty pushes overflow this thread's ring as well, and the main thread's single entry must
      // still be there afterwards.
      for (int i = 0; i < 20; i++) err_queue_push(OZM_ERR_LIB_RSA, 0, 100 + t, "t", i);
      err_add_error_texts(1, "text owned by the thread");  // freed at thread end
      seen[t] = err_peek_newest();
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(seen[t], code(4, 100 + t));
  EXPECT_EQ(err_get_error(), code(3, 100));
}

TEST_F(ErrTest, LibraryNumbersAreHandedOutOnce) {
  int first = err_next_library_number();
  EXPECT_GE(first, 34);
  // Thread t fills the 50 slots from t * 50 on, so the threads share the vector without
  // overlapping.
  std::vector<int> got(4 * 50);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, &got] {
      for (int i = 0; i < 50; i++) got[t * 50 + i] = err_next_library_number();
    });
  }
  for (auto &th : threads) th.join();
  std::sort(got.begin(), got.end());
  // After sorting, the 200 numbers must follow first without a gap or a repeat: if first is 34,
  // they run from 35 to 234. This also relies on nothing else asking for a number meanwhile.
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], first + 1 + static_cast<int>(i));
}

TEST_F(ErrTest, ClearSystemError) {
  errno = EINVAL;
  err_clear_system_error();
  EXPECT_EQ(errno, 0);
}

struct TextCase {
  uint32_t code;
  const char *text;
};

TEST_F(ErrTest, CodeTexts) {
  // The rows pair known and unknown parts. A library without a name prints as lib(40), a reason
  // without one as reason(501), and the same reason 501 has a text under library 6 but not under
  // 4. Reason 7 under library 4 yields a library's name, and reason 0 has its own wording.
  const TextCase cases[] = {
      {code(4, 135), "error:04000087:RSA routines:OPENSSL_internal:OUTPUT_BUFFER_TOO_SMALL"},
      {code(14, 65), "error:0e000041:common libcrypto routines:OPENSSL_internal:malloc failure"},
      {code(40, 100), "error:28000064:lib(40):OPENSSL_internal:reason(100)"},
      {code(4, 7), "error:04000007:RSA routines:OPENSSL_internal:memory buffer routines"},
      {code(4, 501), "error:040001f5:RSA routines:OPENSSL_internal:reason(501)"},
      {code(6, 501), "error:060001f5:public key routines:OPENSSL_internal:INVALID_PSS_SALT_LEN"},
      {code(4, 248), "error:040000f8:RSA routines:OPENSSL_internal:MISMATCHED_SIGNATURE"},
      {code(16, 1122),
       "error:10000462:SSL routines:OPENSSL_internal:SERIALIZATION_INVALID_SERDE_VERSION"},
      {code(3, 0), "error:03000000:bignum routines:OPENSSL_internal:invalid library (0)"},
      {code(3, 50), "error:03000032:bignum routines:OPENSSL_internal:reason(50)"},
      {code(2, 200), "error:020000c8:system library:OPENSSL_internal:reason(200)"},
  };
  for (const auto &c : cases) {
    char buf[120];
    EXPECT_STREQ(err_code_to_text(c.code, buf, sizeof(buf)), c.text);
  }
  char buf[120];
  // The reason text for system errors comes from strerror, which differs between platforms, so the
  // expected string is built at run time.
  EXPECT_EQ(std::string(err_code_to_text(code(2, ENOENT), buf, sizeof(buf))),
            std::string("error:02000002:system library:OPENSSL_internal:") + strerror(ENOENT));
  // Two styles of lookup are compared here: some functions return a fallback text for an unknown
  // code, the others return null, which callers must check.
  EXPECT_STREQ(err_library_text(code(50, 1)), "unknown library");
  EXPECT_EQ(err_library_name(code(34, 1)), nullptr);
  EXPECT_STREQ(err_reason_text_or_unknown(code(4, 99)), "unknown error");
  EXPECT_STREQ(err_function_text(code(4, 100)), "OPENSSL_internal");
  EXPECT_STREQ(err_reason_text(code(12, 196)), "INVALID_INTEGER");
  EXPECT_STREQ(err_reason_text(code(23, 115)), "SERVER_RESPONSE_PARSE_ERROR");
  EXPECT_EQ(err_reason_text(code(23, 116)), nullptr);
}

TEST_F(ErrTest, TruncatedTextsKeepFourSeparators) {
  char buf[20];
  // Filling the buffer first shows that the terminator at index 19 was written by the call. The
  // result is "error:04000087:RS::", where the last two characters are given up for the separators
  // that would otherwise be cut off.
  memset(buf, 'q', sizeof(buf));
  err_code_to_text(code(4, 135), buf, sizeof(buf));
  EXPECT_EQ(strlen(buf), 19u);
  EXPECT_EQ(std::count(buf, buf + 19, ':'), 4);
  EXPECT_EQ(buf[17], ':');
  EXPECT_EQ(buf[18], ':');
  char tiny[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(err_code_to_text(code(4, 135), tiny, 0), nullptr);
  EXPECT_EQ(tiny[0], 'a');
  err_code_to_text(code(4, 135), tiny, 4);
  EXPECT_STREQ(tiny, "err");
  // A size of 5 is the smallest that can hold four colons and the terminator. The whole text has
  // 68 characters, so sizes from 69 up also check the untruncated case.
  for (size_t len = 5; len < 80; len++) {
    std::vector<char> b(len);
    err_code_to_text(code(4, 135), b.data(), len);
    EXPECT_EQ(std::count(b.data(), b.data() + strlen(b.data()), ':'), 4) << len;
  }
  char mine[120];
  EXPECT_EQ(err_code_to_text_static(code(14, 69), mine), mine);
  EXPECT_STREQ(mine, "error:0e000045:common libcrypto routines:OPENSSL_internal:overflow");
  EXPECT_STREQ(err_code_to_text_static(code(14, 69), nullptr), mine);
}

TEST_F(ErrTest, ReasonTableLookupBounds) {
  // A row packs the library from bit 26 up, the reason in the 11 bits from bit 15, and an offset
  // into the pool in the low 15 bits. "A" starts at offset 0 and "B" at 2, after the first
  // terminator.
  const uint32_t rows[] = {(4u << 26) | (100u << 15) | 0, (4u << 26) | (102u << 15) | 2};
  const char pool[] = "A\0B";
  EXPECT_STREQ(err_reason_table_lookup(4, 100, rows, 2, pool), "A");
  EXPECT_STREQ(err_reason_table_lookup(4, 102, rows, 2, pool), "B");
  EXPECT_EQ(err_reason_table_lookup(4, 101, rows, 2, pool), nullptr);
  // Library 64 needs a seventh bit and reason 2148 a twelfth. Both must be refused before packing:
  // 2148 cut to 11 bits is 100, which would wrongly find "A".
  EXPECT_EQ(err_reason_table_lookup(64, 100, rows, 2, pool), nullptr);
  EXPECT_EQ(err_reason_table_lookup(4, 2048 + 100, rows, 2, pool), nullptr);
}

TEST_F(ErrTest, PrintingEmptiesTheQueueWhileTheCallbackAgrees) {
  err_queue_push(OZM_ERR_LIB_RSA, 0, 135, "rsa.cc", 12);
  err_add_error_texts(1, "detail");
  err_queue_push(OZM_ERR_LIB_CRYPTO, 0, 65, "mem.cc", 9);
  err_queue_push(OZM_ERR_LIB_CRYPTO, 0, 69, "mem.cc", 10);
  std::vector<std::string> lines;
  // The lambda captures nothing so that it can be passed as a plain function pointer; the vector
  // travels through ctx. Returning 0 asks the printer to stop after this entry.
  auto stop_after_one = [](const char *msg, size_t len, void *ctx) {
    static_cast<std::vector<std::string> *>(ctx)->emplace_back(msg, len);
    return 0;
  };
  err_print_errors_cb(stop_after_one, &lines);
  ASSERT_EQ(lines.size(), 1u);
  std::string tail =
      ":error:04000087:RSA routines:OPENSSL_internal:OUTPUT_BUFFER_TOO_SMALL:rsa.cc:12:detail\n";
  ASSERT_GT(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  // The printed line starts with a number that varies, so the test requires digits alone up to the
  // point where the fixed tail begins.
  EXPECT_EQ(lines[0].find_first_not_of("0123456789"), lines[0].size() - tail.size());
  // The entry handed to the callback has been removed even though the callback refused to go on,
  // so the next one is now the oldest.
  EXPECT_EQ(err_peek_oldest(), code(14, 65));

  FILE *f = tmpfile();
  err_print_errors_to_file(f);
  EXPECT_EQ(err_peek_oldest(), 0u);
  // The stream was just written, and must be repositioned before it can be read.
  rewind(f);
  // A printed line has to fit in this buffer, since fgets would return a longer one in pieces and
  // the count would be too high.
  char line[256];
  int n = 0;
  while (fgets(line, sizeof(line), f) != nullptr) n++;
  fclose(f);
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace ozm_lc::err_test
