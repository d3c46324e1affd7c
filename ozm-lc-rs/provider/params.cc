/*
 * Reads and writes OSSL_PARAM entries for the rest of the provider, checking type, width and range
 * before a value passes. Integers go through a 64-bit magnitude and a sign, so one reader and one
 * writer serve every accepted width, and the typed getters and setters only add their own limits.
 * Strings and octets are read as views into the caller's memory, so they last no longer than the
 * parameter's data. Setters treat a null buffer as a size query and answer in return_size.
 */
#include <cstring>
#include <limits>

#include "internal.h"

namespace ozm_lc_rs::provider {
namespace {

// The integer in |p| widened to 64 bits; |negative| tells a signed value
// below zero.
bool read_integer(const OSSL_PARAM* p, std::uint64_t* magnitude, bool* negative) {
  if (p == nullptr || p->data == nullptr) return false;
  bool is_signed = p->data_type == OSSL_PARAM_INTEGER;
  if (!is_signed && p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return false;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  // Each width is copied out with memcpy, as the data need not be aligned. Both readings are kept:
  // the byte 0xff is 255 in u and -1 in s, and the parameter's type picks one below.
  switch (p->data_size) {
    case 1: {
      std::uint8_t v;
      std::memcpy(&v, p->data, 1);
      u = v;
      s = static_cast<std::int8_t>(v);
      break;
    }
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p->data, 2);
      u = v;
      s = static_cast<std::int16_t>(v);
      break;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, p->data, 4);
      u = v;
      s = static_cast<std::int32_t>(v);
      break;
    }
    case 8: {
      std::uint64_t v;
      std::memcpy(&v, p->data, 8);
      u = v;
      s = static_cast<std::int64_t>(v);
      break;
    }
    default:
      return false;
  }
  // Adding 1 before negating avoids overflow at the minimum: for -2^63 it negates -2^63 + 1,
  // giving 2^63 - 1, and the last 1 is added unsigned. For -5 it gives 4 + 1 = 5.
  if (is_signed && s < 0) {
    *negative = true;
    *magnitude = static_cast<std::uint64_t>(-(s + 1)) + 1;
  } else {
    *negative = false;
    *magnitude = is_signed ? static_cast<std::uint64_t>(s) : u;
  }
  return true;
}

template <class T>
bool get_unsigned(const OSSL_PARAM* p, T* out) {
  std::uint64_t m;
  bool negative;
  // Out is written only on success. A 64-bit parameter holding 4294967296 is refused for a 32-bit
  // target, not cut to 0.
  if (!read_integer(p, &m, &negative) || negative || m > std::numeric_limits<T>::max())
    return false;
  *out = static_cast<T>(m);
  return true;
}

// Writes |magnitude| (negated when |negative|) into the integer parameter
// |p| of whatever width it has, when it fits.
bool write_integer(OSSL_PARAM* p, std::uint64_t magnitude, bool negative) {
  if (p == nullptr) return false;
  bool is_signed = p->data_type == OSSL_PARAM_INTEGER;
  if (!is_signed && p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return false;
  if (negative && !is_signed) return false;
  std::size_t size = p->data_size;
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    // A size query with no buffer: the natural width of the value.
    if (p->data != nullptr || size != 0) return false;
    // Data is null on this path, so the function returns before the copy; 8 serves only for the
    // range check and return_size.
    size = 8;
  }
  // One signed byte has a limit of 128, so -128 fits and +128 does not. For unsigned values 300 >>
  // 8 is 1 and is refused, while 255 passes; the test for fewer than 64 bits comes first because
  // shifting a 64-bit value by 64 is undefined.
  unsigned bits = static_cast<unsigned>(size * 8);
  if (is_signed) {
    std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // |min|; max is limit - 1
    if (negative ? magnitude > limit : magnitude >= limit) return false;
  } else if (bits < 64 && magnitude >> bits != 0) {
    return false;
  }
  // Set before the null check so that a size query gets its answer, but after the range check, so
  // a refused value leaves it unchanged.
  p->return_size = size;
  if (p->data == nullptr) return true;
  // Two's complement in 64 bits: magnitude 5 negated becomes 0xfffffffffffffffb, and the one-byte
  // case keeps 0xfb, which is -5.
  std::uint64_t raw = negative ? ~magnitude + 1 : magnitude;
  switch (size) {
    case 1: {
      auto v = static_cast<std::uint8_t>(raw);
      std::memcpy(p->data, &v, 1);
      break;
    }
    case 2: {
      auto v = static_cast<std::uint16_t>(raw);
      std::memcpy(p->data, &v, 2);
      break;
    }
    case 4: {
      auto v = static_cast<std::uint32_t>(raw);
      std::memcpy(p->data, &v, 4);
      break;
    }
    default:
      std::memcpy(p->data, &raw, 8);
      break;
  }
  return true;
}

// One template serves both the const and the writable overload. The array must end with a null
// key; of duplicate keys the first wins.
template <class P>
P* find(P* params, const char* key) {
  if (params == nullptr || key == nullptr) return nullptr;
  for (P* p = params; p->key != nullptr; ++p)
    if (std::strcmp(p->key, key) == 0) return p;
  return nullptr;
}

bool set_bytes(OSSL_PARAM* p, unsigned type, const void* data, std::size_t len) {
  if (p == nullptr || p->data_type != type) return false;
  // Set before the room check, so a caller whose buffer is too small still learns the length
  // needed.
  p->return_size = len;
  if (p->data == nullptr) return true;
  if (p->data_size < len) return false;
  if (len != 0) std::memcpy(p->data, data, len);
  return true;
}

}  // namespace

const OSSL_PARAM* param_find(const OSSL_PARAM* params, const char* key) {
  return find(params, key);
}

OSSL_PARAM* param_find(OSSL_PARAM* params, const char* key) {
  return find(params, key);
}

bool param_get_int(const OSSL_PARAM* p, int* out) {
  std::uint64_t m;
  bool negative;
  if (!read_integer(p, &m, &negative)) return false;
  // The negative side reaches one further: with a 32-bit int, magnitude 2147483648 is accepted
  // only as a negative. Negating in 64 bits keeps that case from overflowing.
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  if (negative ? m > max + 1 : m > max) return false;
  *out = negative ? static_cast<int>(-static_cast<std::int64_t>(m)) : static_cast<int>(m);
  return true;
}

bool param_get_uint(const OSSL_PARAM* p, unsigned* out) {
  return get_unsigned(p, out);
}

bool param_get_size_t(const OSSL_PARAM* p, std::size_t* out) {
  return get_unsigned(p, out);
}

bool param_get_uint64(const OSSL_PARAM* p, std::uint64_t* out) {
  return get_unsigned(p, out);
}

bool param_get_octets(const OSSL_PARAM* p, std::span<const std::uint8_t>* out) {
  if (p == nullptr) return false;
  const void* data = nullptr;
  std::size_t len = 0;
  if (p->data_type == OSSL_PARAM_OCTET_STRING) {
    data = p->data;
    len = p->data_size;
  } else if (p->data_type == OSSL_PARAM_OCTET_PTR) {
    // |data| holds the pointer; |data_size| is the length it points at.
    if (p->data == nullptr) return false;
    std::memcpy(&data, p->data, sizeof(void*));
    len = p->data_size;
  } else {
    return false;
  }
  // A null pointer with length 0 is a valid empty value; with any other length it is refused.
  if (data == nullptr && len != 0) return false;
  *out = {static_cast<const std::uint8_t*>(data), len};
  return true;
}

bool param_get_utf8(const OSSL_PARAM* p, std::string_view* out) {
  if (p == nullptr) return false;
  const char* data = nullptr;
  std::size_t len = 0;
  if (p->data_type == OSSL_PARAM_UTF8_STRING) {
    data = static_cast<const char*>(p->data);
    // The size may or may not count a terminator, so the view is cut at the first NUL: seven bytes
    // holding "SHA256" and its NUL give length 6. The view itself need not be NUL-terminated, so
    // print it with its length.
    len = p->data_size;
  } else if (p->data_type == OSSL_PARAM_UTF8_PTR) {
    if (p->data == nullptr) return false;
    std::memcpy(&data, p->data, sizeof(char*));
    len = data == nullptr ? 0 : std::strlen(data);
  } else {
    return false;
  }
  if (data == nullptr) return false;
  const void* nul = len == 0 ? nullptr : std::memchr(data, '\0', len);
  if (nul != nullptr) len = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
  *out = {data, len};
  return true;
}

bool param_set_int(OSSL_PARAM* p, int value) {
  bool negative = value < 0;
  // Widened before negating, because the lowest int has no positive counterpart in int.
  std::uint64_t m = negative ? static_cast<std::uint64_t>(-(static_cast<std::int64_t>(value)))
                             : static_cast<std::uint64_t>(value);
  return write_integer(p, m, negative);
}

bool param_set_uint(OSSL_PARAM* p, unsigned value) {
  return write_integer(p, value, false);
}

bool param_set_size_t(OSSL_PARAM* p, std::size_t value) {
  return write_integer(p, value, false);
}

bool param_set_octets(OSSL_PARAM* p, std::span<const std::uint8_t> value) {
  return set_bytes(p, OSSL_PARAM_OCTET_STRING, value.data(), value.size());
}

bool param_set_utf8(OSSL_PARAM* p, std::string_view value) {
  // The length reported leaves out the terminator, which is added only when there is room: a
  // 5-byte text fills a 5-byte buffer without one and gets one in a 6-byte buffer.
  if (!set_bytes(p, OSSL_PARAM_UTF8_STRING, value.data(), value.size())) return false;
  if (p->data != nullptr && p->data_size > value.size())
    static_cast<char*>(p->data)[value.size()] = '\0';
  return true;
}

bool name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale, so "SHA2-256" equals "sha2-256".
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ozm_lc_rs::provider
