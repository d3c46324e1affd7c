/*
 * Drives the channel layer against temporary files and compares return codes, byte counts and
 * queued errors with fixed expectations. The fixture empties the error queue around each test, and
 * err_get_error takes entries off oldest first, so the order of the error checks is part of what
 * is tested. Where a test inspects the bytes, it keeps the FILE handle it gave to the channel,
 * flushes the channel and reads the file back through slurp. The close flag passed with the stream
 * decides whether the test or the channel closes it.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ozm_lc/bio.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "test_util.h"

namespace ozm_lc::bio_test {
namespace {

class BioTest : public ::testing::Test {
 protected:
  void SetUp() override { err_queue_clear(); }
  void TearDown() override { err_queue_clear(); }
  std::string path(const char *name) { return ::testing::TempDir() + "/ozm_lc_bio_" + name; }
};

// Moves the shared stream position to the start and leaves it at the end. A zero count from fread
// ends the loop, and appending by length keeps any zero bytes in the data.
std::string slurp(FILE *f) {
  rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  return s;
}

TEST_F(BioTest, UnsupportedAndUninitialised) {
  BioMethod *m = bio_method_create(0x0480, "bare");
  Bio *bare = bio_create(m);
  char buf[4];
  // A method with no callbacks set gives -2 and reason 0x73. The stream channel further down has
  // callbacks but no file attached, and gives -2 with reason 0x72.
  EXPECT_EQ(bio_read(bare, buf, 4), -2);
  EXPECT_EQ(err_get_error(), 0x11000073u);
  EXPECT_EQ(bio_control(bare, OZM_BIO_CTRL_FLUSH, 0, nullptr), -2);
  EXPECT_EQ(bio_control_callback(bare, 1, nullptr), 0);
  bio_release(bare);
  bio_method_release(m);
  // Drops whatever the control calls above queued, so the next code read belongs to the inert
  // channel.
  err_queue_clear();

  Bio *inert = bio_create(bio_stream_method());
  EXPECT_EQ(bio_read(inert, buf, 4), -2);
  EXPECT_EQ(err_get_error(), 0x11000072u);
  EXPECT_EQ(bio_read(inert, buf, 0), 0);  // a zero length never reaches the method
  EXPECT_EQ(err_get_error(), 0u);
  bio_release(inert);
  EXPECT_EQ(bio_read(nullptr, buf, 4), -2);
}

TEST_F(BioTest, StreamReadWriteAndCounters) {
  FILE *f = tmpfile();
  Bio *bio = bio_from_stream(f, OZM_BIO_NOCLOSE);
  EXPECT_EQ(bio_method_type(bio), 0x402);
  EXPECT_STREQ(bio_method_name(bio), "FILE pointer");
  EXPECT_EQ(bio_write(bio, "hello\n", 6), 6);
  EXPECT_EQ(bio_write_text(bio, "world\n"), 6);
  EXPECT_EQ(bio_write_cstr(bio, "x"), 1);
  EXPECT_EQ(bio_bytes_written(bio), 13u);
  // The same FILE is written and then read. C requires a flush or a reposition between the two
  // directions, which the flush and seek here provide.
  EXPECT_EQ(bio_flush(bio), 1);
  EXPECT_EQ(bio_tell(bio), 13);
  EXPECT_EQ(bio_seek(bio, 0), 0);
  char line[16];
  // The newline is kept and counted, and a terminator follows it: five letters plus the newline
  // give 6.
  EXPECT_EQ(bio_read_line(bio, line, sizeof(line)), 6);
  EXPECT_STREQ(line, "hello\n");
  size_t got = 0;
  char rest[16];
  // A short read counts as success as long as something arrived: 16 bytes are asked for and the 7
  // of "world\nx" come back. At end of stream the same call returns false and sets the count to 0.
  EXPECT_TRUE(bio_read_sized(bio, rest, sizeof(rest), &got));
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(bio_bytes_read(bio), 13u);
  EXPECT_EQ(bio_read(bio, rest, 4), 0);  // end of stream
  EXPECT_EQ(bio_at_end(bio), 1);
  EXPECT_FALSE(bio_read_sized(bio, rest, 4, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(bio_read_line(bio, line, sizeof(line)), 0);
  EXPECT_STREQ(line, "");
  FILE *back = nullptr;
  EXPECT_EQ(bio_get_stream(bio, &back), 1);
  EXPECT_EQ(back, f);
  EXPECT_EQ(bio_get_close(bio), 0);
  // Reset reports success as 0, as the seek does, whereas flush reports it as 1.
  EXPECT_EQ(bio_reset(bio), 0);
  EXPECT_EQ(bio_tell(bio), 0);
  bio_release(bio);
  EXPECT_EQ(slurp(f), "hello\nworld\nx");  // not closed: NOCLOSE
  fclose(f);
}

TEST_F(BioTest, FormatUsesTheStackBufferThenTheHeap) {
  // Lengths 255 and 256 lie on either side of the point where text plus terminator outgrows 256
  // bytes. The returned count leaves the terminator out.
  for (size_t n : {0, 1, 255, 256, 5000}) {
    FILE *f = tmpfile();
    Bio *bio = bio_from_stream(f, OZM_BIO_CLOSE);
    std::string text(n, 'q');
    EXPECT_EQ(bio_format(bio, "%s", text.c_str()), static_cast<int>(n)) << n;
    bio_flush(bio);
    // The read back must come before the release, because the channel was given OZM_BIO_CLOSE and
    // f is gone afterwards.
    EXPECT_EQ(slurp(f), text);
    bio_release(bio);  // closes f
  }
  FILE *f = tmpfile();
  Bio *bio = bio_from_stream(f, OZM_BIO_NOCLOSE);
  EXPECT_EQ(bio_format(bio, "%d-%s-%02x", 42, "x", 10), 7);
  // The second argument is capped by the third: the largest unsigned value gives 128 spaces and
  // the next call gives 2, hence the 130 expected below.
  EXPECT_EQ(bio_indent(bio, static_cast<unsigned>(-1), 128), 1);
  EXPECT_EQ(bio_indent(bio, 3, 2), 1);
  bio_flush(bio);
  EXPECT_EQ(slurp(f), "42-x-0a" + std::string(130, ' '));
  bio_release(bio);
  fclose(f);
}

TEST_F(BioTest, OpeningFiles) {
  std::string p = path("open.txt");
  Bio *w = bio_create(bio_stream_method());
  ASSERT_EQ(bio_write_filename(w, p.c_str()), 1);
  bio_write_text(w, "one\n");
  // Releasing the writer puts its text in the file before the append channel opens the same path.
  bio_release(w);
  Bio *a = bio_create(bio_stream_method());
  ASSERT_EQ(bio_append_filename(a, p.c_str()), 1);  // "ab"
  bio_write_text(a, "two\n");
  char buf[8];
  EXPECT_LT(bio_read(a, buf, 4), 1);  // append only: not readable
  err_queue_clear();
  bio_release(a);
  Bio *r = bio_open_file(p.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  char all[32] = {0};
  // One byte is held back so that the zeroed array stays terminated for the string comparison.
  EXPECT_EQ(bio_read(r, all, sizeof(all) - 1), 8);
  EXPECT_STREQ(all, "one\ntwo\n");
  bio_release(r);
  Bio *rw = bio_create(bio_stream_method());
  ASSERT_EQ(bio_rw_filename(rw, p.c_str()), 1);
  EXPECT_EQ(bio_read(rw, buf, 3), 3);
  bio_release(rw);

  Bio *none = bio_create(bio_stream_method());
  // The close flag comes with no read, write or append mode, so the request is refused before the
  // path matters.
  EXPECT_EQ(bio_control(none, OZM_BIO_C_SET_FILENAME, OZM_BIO_CLOSE, const_cast<char *>(p.c_str())),
            0);
  EXPECT_EQ(err_get_error(), 0x11000064u);
  std::string missing = path("missing/none.txt");
  EXPECT_EQ(bio_read_filename(none, missing.c_str()), 0);
  const char *data;
  int flags;
  // A failed open leaves two entries: first the system error, carrying the attempted fopen call as
  // its text, then the channel layer's own code.
  EXPECT_EQ(err_get_error_line_data(nullptr, nullptr, &data, &flags), 0x02000000u | ENOENT);
  EXPECT_EQ(std::string(data), "fopen('" + missing + "','rb')");
  EXPECT_EQ(err_get_error(), 0x11000002u);
  bio_release(none);

  EXPECT_EQ(bio_open_file(missing.c_str(), "rb"), nullptr);
  EXPECT_EQ(err_get_error(), 0x02000000u | ENOENT);
  // bio_open_file turns ENOENT into a reason of its own, unlike the 0x11000002 that
  // bio_read_filename queued for the same path.
  EXPECT_EQ(err_get_error(), 0x1100006eu);  // NO_SUCH_FILE
  unlink(p.c_str());
}

TEST_F(BioTest, ReadingDerElements) {
  // The refused inputs cover a missing or cut header, a length in a longer form than it needs (81
  // 05, 82 00 90), the multi-byte tag form 1f, an indefinite length on a primitive tag, five
  // length bytes, and a body that ends early.
  struct Case {
    const char *bytes;
    bool ok;
    uint32_t reason;
    const char *element;
  } cases[] = {
      {"", false, 123, nullptr},
      {"30", false, 162, nullptr},
      {"30 81 05 01 02 03 04 05", false, 109, nullptr},
      {"30 82 00 90", false, 109, nullptr},
      {"1f 01 00", false, 109, nullptr},
      {"04 80 00 00", false, 109, nullptr},
      {"30 85 00 00 00 00 01", false, 109, nullptr},
      {"30 03 02 01 05 ff", true, 0, "3003020105"},
      {"30 80 02 01 05 00 00 aa", true, 0, "30800201050000aa"},
      {"04 05 01 02", false, 162, nullptr},
      {"30 82 01", false, 162, nullptr},
      {"04 82 01 00", false, 177, nullptr},  // longer than the limit below
  };
  // A definite length leaves the trailing ff out of the result, while the indefinite form takes
  // all that remains, aa included. The last row declares 0x0100 = 256 content bytes against a
  // limit of 200.
  for (const auto &c : cases) {
    auto bytes = ozm_lc_test::hex(c.bytes);
    FILE *f = tmpfile();
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    // The stream was just written, so it has to be repositioned before the channel may read from
    // it.
    rewind(f);
    Bio *bio = bio_from_stream(f, OZM_BIO_CLOSE);
    uint8_t *out = nullptr;
    size_t len = 0;
    EXPECT_EQ(bio_read_der_element(bio, &out, &len, 200), c.ok ? 1 : 0) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(ozm_lc_test::to_hex(out, len), c.element);
      mem_free(out);
    } else {
      EXPECT_EQ(err_get_error(), 0x0c000000u | c.reason) << c.bytes;
    }
    bio_release(bio);
    err_queue_clear();
  }
  // A long element is read whole; the indefinite form stops at max_len.
  std::vector<uint8_t> big = {0x04, 0x82, 0x10, 0x00};
  // The length bytes 10 00 mean 4096 content bytes, so the whole element is 4100 with its header.
  big.resize(4 + 0x1000, 0x5a);
  FILE *f = tmpfile();
  fwrite(big.data(), 1, big.size(), f);
  rewind(f);
  Bio *bio = bio_from_stream(f, OZM_BIO_CLOSE);
  uint8_t *out;
  size_t len;
  ASSERT_TRUE(bio_read_der_element(bio, &out, &len, 1 << 20));
  EXPECT_EQ(len, big.size());
  mem_free(out);
  bio_release(bio);
  std::vector<uint8_t> indefinite = {0x30, 0x80};
  indefinite.resize(10000, 0x11);
  f = tmpfile();
  fwrite(indefinite.data(), 1, indefinite.size(), f);
  rewind(f);
  bio = bio_from_stream(f, OZM_BIO_CLOSE);
  ASSERT_TRUE(bio_read_der_element(bio, &out, &len, 1 << 20));
  EXPECT_EQ(len, indefinite.size());
  mem_free(out);
  // Repositioning f directly works because the channel reads from this very stream. The second
  // read then meets a limit of 5000 with 10000 bytes waiting.
  rewind(f);
  EXPECT_FALSE(bio_read_der_element(bio, &out, &len, 5000));
  bio_release(bio);
}

TEST_F(BioTest, KindNumbersRunOut) {
  // Runs in a child process because numbers are used up for the whole process. The first call plus
  // 127 more cover 128 to 255, and the next one must give -1.
  EXPECT_EXIT(
      {
        int first = bio_new_kind_number();
        int last = first;
        for (int i = 1; i < 128; i++) last = bio_new_kind_number();
        exit(first == 128 && last == 255 && bio_new_kind_number() == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BioTest, ChainsFlagsAndRelease) {
  FILE *f1 = tmpfile(), *f2 = tmpfile();
  Bio *a = bio_from_stream(f1, OZM_BIO_CLOSE);
  Bio *b = bio_from_stream(f2, OZM_BIO_CLOSE);
  BioMethod *m = bio_method_create(0x0100 | 7, "filter");
  Bio *c = bio_create(m);
  EXPECT_EQ(bio_append(c, a), c);
  bio_append(c, b);
  EXPECT_EQ(bio_next(c), a);
  // A type with a zero low byte matches by class bit, so 0x0400 finds the 0x402 channel; a full
  // type has to match exactly.
  EXPECT_EQ(bio_find_by_type(c, 0x0400), a);
  EXPECT_EQ(bio_find_by_type(c, 0x402), a);
  EXPECT_EQ(bio_find_by_type(b, 0x0100), nullptr);
  EXPECT_EQ(bio_find_by_type(c, 0x0107), c);
  EXPECT_EQ(bio_append(nullptr, a), nullptr);

  bio_set_retry_special(c);
  EXPECT_FALSE(bio_should_retry(c));
  EXPECT_TRUE(bio_should_io_special(c));
  bio_set_retry_read(a);
  bio_set_retry_reason(a, 7);
  // The copy replaces the flags of c with those of its successor a: the special flag goes, and the
  // read flag and reason 7 arrive.
  bio_copy_next_retry(c);
  EXPECT_TRUE(bio_should_retry(c));
  EXPECT_TRUE(bio_should_read(c));
  EXPECT_FALSE(bio_should_io_special(c));
  EXPECT_EQ(bio_get_retry_reason(c), 7);
  bio_clear_retry_flags(c);
  EXPECT_EQ(bio_get_retry_flags(c), 0);
  EXPECT_EQ(bio_set_flags(c, 0x100), 0x100);
  EXPECT_EQ(bio_test_flags(c, 0x1FF), 0x100);
  EXPECT_EQ(bio_clear_flags(c, 0x100), 0);

  // The middle channel is still held elsewhere: release stops there.
  bio_add_ref(a);
  // The result is 0 because the walk ended on a channel that still has a holder; a keeps its link
  // to b.
  EXPECT_EQ(bio_release(c), 0);
  EXPECT_EQ(bio_next(a), b);
  EXPECT_EQ(bio_release(a), 1);  // the last reference: a and b go
  bio_method_release(m);
}

// Observers are plain functions without a context argument, so they log here. Each test step
// clears the log before the calls it wants to check.
std::vector<int> g_ops;
long observe(Bio *, int oper, const char *, size_t, int, long, int ret, size_t *processed) {
  g_ops.push_back(oper);
  // The report made after the operation carries the return bit and may change the byte count the
  // caller sees. Passing ret back unchanged leaves the outcome alone.
  if (oper == (OZM_BIO_CB_WRITE | OZM_BIO_CB_RETURN) && processed != nullptr) *processed = 2;
  return ret;
}
long legacy(Bio *, int oper, const char *, int argi, long, long ret) {
  // Packs both values into one number: a 3-byte write logs 3003 before and 131003 after, since
  // 0x83 is 131.
  g_ops.push_back(oper * 1000 + argi);
  return ret;
}

TEST_F(BioTest, Observers) {
  FILE *f = tmpfile();
  Bio *bio = bio_from_stream(f, OZM_BIO_CLOSE);
  g_ops.clear();
  bio_set_observer_ex(bio, observe);
  EXPECT_EQ(bio_write(bio, "abcd", 4), 2);  // the after-report rewrote the count
  EXPECT_EQ(bio_flush(bio), 1);
  EXPECT_EQ(g_ops, (std::vector<int>{3, 0x83, 6, 0x86}));
  bio_set_observer_ex(bio, nullptr);
  bio_set_observer(bio, legacy);
  g_ops.clear();
  EXPECT_EQ(bio_write(bio, "xyz", 3), 3);
  EXPECT_EQ(g_ops, (std::vector<int>{3 * 1000 + 3, 0x83 * 1000 + 3}));
  g_ops.clear();
  EXPECT_EQ(bio_release(bio), 1);
  // Release reports once, beforehand, as operation 1 with a zero argument; no matching
  // after-report follows.
  EXPECT_EQ(g_ops, (std::vector<int>{1000}));
}

TEST_F(BioTest, ExtraDataAndPrintErrors) {
  int idx = bio_extra_data_new_index(0, nullptr, nullptr);
  EXPECT_GE(idx, 1);  // index 0 is the library's own
  FILE *f = tmpfile();
  Bio *bio = bio_from_stream(f, OZM_BIO_NOCLOSE);
  int v;
  EXPECT_EQ(bio_extra_data_set(bio, idx, &v), 1);
  EXPECT_EQ(bio_extra_data_get(bio, idx), &v);
  err_queue_push(OZM_ERR_LIB_RSA, 0, 135, "rsa.cc", 3);
  bio_print_errors(bio);
  EXPECT_EQ(err_peek_oldest(), 0u);
  bio_flush(bio);
  std::string s = slurp(f);
  // Reason 135 is 0x87, which gives the low digits of 04000087. The search starts at the first
  // colon, so whatever the line has before it is left unchecked.
  EXPECT_NE(
      s.find(":error:04000087:RSA routines:OPENSSL_internal:OUTPUT_BUFFER_TOO_SMALL:rsa.cc:3:\n"),
      std::string::npos)
      << s;
  bio_release(bio);
  fclose(f);
}

}  // namespace
}  // namespace ozm_lc::bio_test
