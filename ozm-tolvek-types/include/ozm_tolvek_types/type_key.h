// A 128-bit identity of a type, computed at compile time from the type's full
// name, with the name kept beside it.
//
//   constexpr TypeKey k = type_key<Endpoint>();
//   std::string_view n = type_name<Endpoint>();   // "ozm_tolvek_types::Endpoint"
//
// Names are unique only for types with linkage: a type in an anonymous
// namespace, a local class or a lambda is refused at compile time, since two
// such types in different files can print the same. Put stored types in a
// named namespace.
#pragma once

#include <cstdint>
#include <string_view>

namespace ozm_tolvek_types {

struct TypeKey {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  friend constexpr bool operator==(const TypeKey&, const TypeKey&) = default;
};

// The keys are hashes already: maps use `lo` as their hash unchanged.
struct TypeKeyHash {
  std::size_t operator()(const TypeKey& k) const noexcept { return k.lo; }
};

namespace detail {

template <typename T>
constexpr std::string_view raw_type_name() {
  std::string_view p = __PRETTY_FUNCTION__;
  auto start = p.find("T = ") + 4;
  auto end = p.find_first_of(";]", start);
  return p.substr(start, end - start);
}

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

constexpr std::uint64_t fnv1a(std::string_view s, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return mix64(h);
}

constexpr bool name_is_unique(std::string_view n) {
  return n.find("(anonymous namespace)") == std::string_view::npos &&
         n.find(")::") == std::string_view::npos && n.find("<lambda") == std::string_view::npos;
}

}  // namespace detail

template <typename T>
constexpr std::string_view type_name() {
  constexpr std::string_view n = detail::raw_type_name<T>();
  static_assert(detail::name_is_unique(n),
                "a type without linkage has no unique name: move it into a named namespace");
  return n;
}

template <typename T>
constexpr TypeKey type_key() {
  constexpr std::string_view n = type_name<T>();
  return TypeKey{detail::fnv1a(n, 0xcbf29ce484222325ULL), detail::fnv1a(n, 0x84222325cbf29ce4ULL)};
}

}  // namespace ozm_tolvek_types
