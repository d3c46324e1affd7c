// The provider's readers and writers of parameter arrays, against the core's
// own on the same parameters. The input is a list of parameters: a type
// byte, a size byte and that many data bytes each, then eight bytes of a
// value the writers store.
#include <openssl/params.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"

namespace {

using namespace ozm_lc_rs::provider;

[[noreturn]] void differ(const char* what) {
  std::fprintf(stderr, "the provider and the core differ: %s\n", what);
  std::abort();
}

const unsigned kTypes[] = {OSSL_PARAM_INTEGER,     OSSL_PARAM_UNSIGNED_INTEGER,
                           OSSL_PARAM_UTF8_STRING, OSSL_PARAM_OCTET_STRING,
                           OSSL_PARAM_UTF8_PTR,    OSSL_PARAM_OCTET_PTR};
const char* const kKeys[] = {"keylen", "key", "tag", "tlsaad", "digest", "mode"};

// For the two pointer types the parameter's data is the address of the pointer member, not of the
// bytes, so an element must stay where it is once an OSSL_PARAM refers to it.
struct Param {
  unsigned type;
  std::vector<unsigned char> data;  // the bytes, or what a pointer points at
  void* pointer = nullptr;
};

// The integer checks run one way in general: ours may refuse what the core takes, but whatever it
// accepts the core must accept with the same value. Only integers of 1, 2, 4 or 8 bytes must be
// taken by both or by neither; a 3-byte integer may be refused by ours alone.
void check_readers(const OSSL_PARAM& p) {
  // The core reads a parameter without data as if it had some; ours refuse
  // all but an empty octet string.
  if (p.data == nullptr) {
    int i;
    std::span<const std::uint8_t> o;
    std::string_view t;
    if (param_get_int(&p, &i) || param_get_utf8(&p, &t)) differ("no data");
    if (param_get_octets(&p, &o) && !o.empty()) differ("no data, octets");
    return;
  }
  int a = 0, b = 0;
  bool ours = param_get_int(&p, &a);
  bool core = OSSL_PARAM_get_int(&p, &b) == 1;
  if (ours && (!core || a != b)) differ("int");
  bool natural = p.data_size == 1 || p.data_size == 2 || p.data_size == 4 || p.data_size == 8;
  bool integer = p.data_type == OSSL_PARAM_INTEGER || p.data_type == OSSL_PARAM_UNSIGNED_INTEGER;
  if (natural && integer && ours != core) differ("int accepted");

  unsigned ua = 0, ub = 0;
  ours = param_get_uint(&p, &ua);
  core = OSSL_PARAM_get_uint(&p, &ub) == 1;
  if (ours && (!core || ua != ub)) differ("uint");
  if (natural && integer && ours != core) differ("uint accepted");

  std::size_t sa = 0, sb = 0;
  ours = param_get_size_t(&p, &sa);
  core = OSSL_PARAM_get_size_t(&p, &sb) == 1;
  if (ours && (!core || sa != sb)) differ("size_t");
  if (natural && integer && ours != core) differ("size_t accepted");

  std::span<const std::uint8_t> octets;
  if (param_get_octets(&p, &octets)) {
    // Equal addresses, not just equal bytes: the span must view the same storage the core reports,
    // not a copy.
    const void* where = nullptr;
    std::size_t len = 0;
    if (OSSL_PARAM_get_octet_string_ptr(&p, &where, &len) != 1 || where != octets.data() ||
        len != octets.size()) {
      differ("octets");
    }
  }
  std::string_view text;
  if (param_get_utf8(&p, &text)) {
    // A view inside the parameter's own bytes, ending before any NUL.
    if (text.find('\0') != std::string_view::npos) differ("utf8 NUL");
    // The volatile sink keeps these reads from being optimised away, so a view reaching outside
    // its storage is really touched.
    volatile char sink = 0;
    for (char c : text) sink = sink + c;
  }
}

void check_writers(const Param& param, std::uint64_t value) {
  const std::size_t size = param.data.size();
  // The extra byte lies past the size both parameters declare, so a change to it shows an overrun.
  // The shared 0xa5 fill makes bytes that neither writer touches compare equal.
  std::vector<unsigned char> mine(size + 1, 0xa5), theirs(size + 1, 0xa5);
  OSSL_PARAM a = {"n", param.type, mine.data(), size, OSSL_PARAM_UNMODIFIED};
  OSSL_PARAM b = {"n", param.type, theirs.data(), size, OSSL_PARAM_UNMODIFIED};
  bool natural = size == 1 || size == 2 || size == 4 || size == 8;
  bool integer = param.type == OSSL_PARAM_INTEGER || param.type == OSSL_PARAM_UNSIGNED_INTEGER;
  // Both writes have finished before this body runs, as their results are its arguments. The
  // buffers are compared only when both succeed, but the guard byte is checked after a refusal
  // too.
  auto same = [&](bool ours, bool core, const char* what) {
    if (ours != core) differ(what);
    if (ours && (std::memcmp(mine.data(), theirs.data(), size + 1) != 0 ||
                 a.return_size != b.return_size)) {
      differ(what);
    }
    if (mine[size] != 0xa5) differ("wrote past the buffer");
  };
  if (natural && integer) {
    same(param_set_int(&a, static_cast<int>(value)),
         OSSL_PARAM_set_int(&b, static_cast<int>(value)) == 1, "set int");
    same(param_set_uint(&a, static_cast<unsigned>(value)),
         OSSL_PARAM_set_uint(&b, static_cast<unsigned>(value)) == 1, "set uint");
    same(param_set_size_t(&a, value), OSSL_PARAM_set_size_t(&b, value) == 1, "set size_t");
  }
  if (param.type == OSSL_PARAM_OCTET_STRING) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    // A length of 0 to 8 meets a buffer of 0 to 23 bytes, so buffers that are too small come up as
    // well.
    std::size_t len = value % 9;
    same(param_set_octets(&a, {bytes, len}), OSSL_PARAM_set_octet_string(&b, bytes, len) == 1,
         "set octets");
  }
  if (param.type == OSSL_PARAM_UTF8_STRING) {
    // At most 8 letters go in, so the ninth byte stays NUL for the core, which takes a C string
    // where ours takes a length. Using letters alone keeps the two lengths equal: a value of 12
    // gives length 3 and "mgd".
    char text[9] = {};
    std::size_t len = value % 9;
    for (std::size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + (value >> i) % 26);
    same(param_set_utf8(&a, {text, len}), OSSL_PARAM_set_utf8_string(&b, text) == 1, "set utf8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Param> params;
  std::size_t at = 0;
  // Stopping at six parameters keeps the keys in the array distinct, so a lookup has one possible
  // match.
  while (at + 2 <= size && params.size() < 6) {
    Param p;
    p.type = kTypes[data[at] % 6];
    std::size_t len = data[at + 1] % 24;
    at += 2;
    // A parameter cut short is dropped, but its two header bytes stay consumed, so the value below
    // is read from what follows them.
    if (at + len > size) break;
    p.data.assign(data + at, data + at + len);
    at += len;
    params.push_back(std::move(p));
  }
  std::uint64_t value = 0;
  if (at + 8 <= size) std::memcpy(&value, data + at, 8);

  // Filled only once params is complete: growing that vector could move its elements and leave the
  // addresses of their pointer members dangling.
  std::vector<OSSL_PARAM> array;
  for (std::size_t i = 0; i < params.size(); ++i) {
    Param& p = params[i];
    OSSL_PARAM o = {kKeys[i % 6], p.type, p.data.data(), p.data.size(), 0};
    if (p.type == OSSL_PARAM_UTF8_PTR || p.type == OSSL_PARAM_OCTET_PTR) {
      // The pointer's own storage; a UTF-8 pointer needs its terminator.
      if (p.type == OSSL_PARAM_UTF8_PTR) p.data.push_back('\0');
      // Appending the terminator may move the bytes, so their address is taken only afterwards;
      // the size below leaves the terminator out.
      p.pointer = p.data.data();
      o.data = &p.pointer;
      o.data_size = p.data.size() - (p.type == OSSL_PARAM_UTF8_PTR ? 1 : 0);
    }
    array.push_back(o);
  }
  array.push_back({nullptr, 0, nullptr, 0, 0});

  for (std::size_t i = 0; i + 1 < array.size(); ++i) {
    if (param_find(array.data(), array[i].key) != OSSL_PARAM_locate(array.data(), array[i].key))
      differ("find");
    check_readers(array[i]);
    if (params[i].type != OSSL_PARAM_UTF8_PTR && params[i].type != OSSL_PARAM_OCTET_PTR)
      check_writers(params[i], value);
  }
  return 0;
}
