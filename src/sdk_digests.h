// The digests the program hands the SDK: libcrypto's, through the lazy
// table of platform/libcrypto.h, so that no SDK library links a crypto
// library and `get-credentials` still starts without one.
//
//   vorn::install_sdk_digests();   // at start, before the first signed request
//
// A digest that cannot be computed (libcrypto missing) goes to the panic
// path with the loader's reason. Installing again is harmless.
#pragma once

namespace vorn {

void install_sdk_digests();

}  // namespace vorn
