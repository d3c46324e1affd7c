// What the interface's sources share and its tests look into.
#ifndef OZM_LC_RS_SRC_INTERNAL_H
#define OZM_LC_RS_SRC_INTERNAL_H

#include <cstdint>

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

}  // namespace ozm_lc_rs::internal

#endif  // OZM_LC_RS_SRC_INTERNAL_H
