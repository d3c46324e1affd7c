// Zip archives made by a test, entry by entry, with the compression methods
// wheels may use; the compressed bytes come from the system's gzip, bzip2
// and zstd tools (a tool missing or failing throws, naming it).
//
//   testsupport::TestZip zip(dir.path());
//   zip.add("pkg/__init__.py", "x = 1\n", testsupport::TestZip::Deflate);
//   zip.add_symlink("pkg/link", "/etc/passwd");
//   std::string bytes = zip.bytes();
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/run_capture.h"
#include "support/tls_test_server.h"  // run_quietly

namespace testsupport {

// Builds a zip archive in memory as two growing strings, one of local headers with packed data,
// the other of the matching central directory records. Every add call ends in record(), which
// extends both strings and raises the entry count. bytes() joins the two and appends the end
// records without changing the object, so more entries may follow it. Names go in unchecked, so a
// test can write duplicates or paths that leave the target folder.
class TestZip {
 public:
  // The values are the zip format's own method ids, and record() writes them into both headers
  // unchanged.
  enum Method { Stored = 0, Deflate = 8, Bzip2 = 12, Zstd = 93 };
  explicit TestZip(std::filesystem::path work) : work_(std::move(work)) {}

  void add(const std::string& name, const std::string& data, Method method = Deflate,
           std::uint32_t mode = 0100644) {
    entry(name, data, method, mode);
  }
  void add_folder(const std::string& name) { entry(name, "", Stored, 040755); }
  // The link's target is the entry's data; only the file type bits in the mode, 0120000, mark it
  // as a link.
  void add_symlink(const std::string& name, const std::string& target) {
    entry(name, target, Stored, 0120777);
  }
  // `size` zero bytes (below 4 GiB), deflated by gzip from /dev/zero so
  // that the test never holds them.
  void add_zeros(const std::string& name, std::uint32_t size) {
    auto gz_file = work_ / ("zip-zeros-" + std::to_string(count_) + ".gz");
    run_quietly(
        {"sh", "-c",
         "head -c " + std::to_string(size) + " /dev/zero | gzip -n -9 > " + gz_file.string()});
    std::string gz = read_file(gz_file);
    std::uint32_t crc = 0;
    // The gzip trailer is eight bytes, the CRC and then the length, both low byte first. Going
    // from the fourth CRC byte down to the first puts the high byte on top.
    for (int i = 3; i >= 0; --i)
      crc = crc << 8 | static_cast<unsigned char>(gz[gz.size() - 8 + static_cast<std::size_t>(i)]);
    record(name, gz.substr(10, gz.size() - 18), crc, size, Deflate, 0100644);
  }
  // More than 65535 entries take the zip64 end records, as real tools write them.
  std::string bytes() const {
    std::string out = local_;
    out += central_;
    const bool zip64 = count_ > 0xffff;
    if (zip64) {
      const std::uint64_t at = out.size();
      put32(out, 0x06064b50);
      // This size leaves out the signature and the size field itself: 56 bytes in all, less 12, is
      // 44.
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      put64(out, count_);
      put64(out, count_);
      put64(out, central_.size());
      put64(out, local_.size());
      put32(out, 0x07064b50);
      put32(out, 0);
      // The locator gives the offset of the zip64 record, so `at` is taken before that record is
      // appended.
      put64(out, at);
      put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // 0xffff sends the reader to the zip64 record for the real count.
    put16(out, zip64 ? 0xffff : count_);
    put16(out, zip64 ? 0xffff : count_);
    put32(out, static_cast<std::uint32_t>(central_.size()));
    put32(out, static_cast<std::uint32_t>(local_.size()));
    put16(out, 0);
    return out;
  }

 private:
  static void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
  }
  // Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04, "PK" and then 3 and 4.
  static void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
  }
  static void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
  }
  static std::uint32_t crc32(const std::string& data) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : data) {
      c ^= b;
      // The subtraction gives all ones when the low bit is set and zero otherwise, so the
      // polynomial is applied without a branch. Empty data ends as 0.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
  }
  std::string compress(const std::string& data, Method method) {
    if (method == Stored) return data;
    // The count rises only in record(), so each compressed entry gets a work file name of its own.
    auto in = work_ / ("zip-entry-" + std::to_string(count_));
    write_file(in, data);
    std::string out;
    if (method == Deflate) {
      run_tool({"gzip", "-n", "-k", "-f", in.string()});
      std::string gz = read_file(in.string() + ".gz");
      out = gz.substr(10, gz.size() - 18);  // raw deflate between header and trailer
    } else if (method == Bzip2) {
      run_tool({"bzip2", "-k", "-f", in.string()});
      out = read_file(in.string() + ".bz2");
    } else {
      run_tool({"zstd", "-q", "-f", in.string(), "-o", in.string() + ".zst"});
      out = read_file(in.string() + ".zst");
    }
    return out;
  }
  void entry(const std::string& name, const std::string& data, Method method, std::uint32_t mode) {
    // Checksum and size describe the data before packing, as the headers require.
    record(name, compress(data, method), crc32(data), static_cast<std::uint32_t>(data.size()),
           method, mode);
  }
  void record(const std::string& name, const std::string& packed, std::uint32_t crc,
              std::uint32_t size, Method method, std::uint32_t mode) {
    // Taken before anything is appended, this is where the entry's local header starts. It holds
    // as an archive offset because bytes() puts local_ first.
    std::uint32_t offset = static_cast<std::uint32_t>(local_.size());
    std::uint16_t version = method == Zstd ? 63 : method == Bzip2 ? 46 : 20;
    put32(local_, 0x04034b50);
    put16(local_, version);
    put16(local_, 0);
    put16(local_, method);
    put16(local_, 0);
    put16(local_, 0x21);
    put32(local_, crc);
    put32(local_, static_cast<std::uint32_t>(packed.size()));
    put32(local_, size);
    put16(local_, static_cast<std::uint32_t>(name.size()));
    put16(local_, 0);
    local_ += name;
    local_ += packed;

    put32(central_, 0x02014b50);
    put16(central_, (3u << 8) | version);  // made on Unix: the mode is in the high bits
    put16(central_, version);
    put16(central_, 0);
    put16(central_, method);
    put16(central_, 0);
    put16(central_, 0x21);
    put32(central_, crc);
    put32(central_, static_cast<std::uint32_t>(packed.size()));
    put32(central_, size);
    put16(central_, static_cast<std::uint32_t>(name.size()));
    put16(central_, 0);
    put16(central_, 0);
    put16(central_, 0);
    put16(central_, 0);
    // The Unix mode fills the upper 16 bits: 0100644 is 0x81a4, stored as 0x81a40000.
    put32(central_, mode << 16);
    put32(central_, offset);
    central_ += name;
    ++count_;
  }

  std::filesystem::path work_;
  std::string local_, central_;
  std::uint32_t count_ = 0;
};

}  // namespace testsupport
