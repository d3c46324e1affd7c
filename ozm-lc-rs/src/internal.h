// What the interface's sources share and its tests look into.
#ifndef OZM_LC_RS_SRC_INTERNAL_H
#define OZM_LC_RS_SRC_INTERNAL_H

#include <cstdint>
#include <optional>

namespace ozm_lc {
struct EcGroup;
}

namespace ozm_lc_rs {
struct AgreementAlgorithm;
}

namespace ozm_lc_rs::internal {

// What a curve number names: its group (null for no curve), and the
// agreement algorithm over it when the interface has one.
struct NamedCurve {
  const ozm_lc::EcGroup* group = nullptr;
  const AgreementAlgorithm* ecdh = nullptr;
};
NamedCurve named_curve(int nid);

// How often the library's initialisation entry has run in this process.
unsigned library_init_runs();

// |absorbed| + |len| when neither the addition overflows nor the total
// passes |max_input_len|. Inline: an out-of-line optional comes back through
// memory on every update.
inline std::optional<std::uint64_t> digest_input_total(std::uint64_t absorbed, std::uint64_t len,
                                                       std::uint64_t max_input_len) {
  std::uint64_t total = 0;
  if (__builtin_add_overflow(absorbed, len, &total) || total > max_input_len) return std::nullopt;
  return total;
}

}  // namespace ozm_lc_rs::internal

#endif  // OZM_LC_RS_SRC_INTERNAL_H
