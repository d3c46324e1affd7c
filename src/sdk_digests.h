// The digests the program hands the SDK: libcrypto's, through the lazy
// table of platform/libcrypto.h, so that no SDK library links a crypto
// library and `get-credentials` still starts without one.
//
//   vorn::install_sdk_digests();   // at start, before the first signed request
//
// A digest that cannot be computed (libcrypto missing) goes to the panic
// path with the loader's reason. Installing again is harmless.
//
//   vorn::install_sdk_runtime();   // at start: the blocking pool, the test host map
//
// The SDK's name lookups run on the program's pool for blocking work, which
// starts with the first lookup. While MORVANE_TEST_HOST_MAP is set, the
// SDK's connections go only to the loopback targets it maps and to loopback
// literals, as the program's own HTTP client does.
#pragma once

namespace vorn {

void install_sdk_digests();
void install_sdk_runtime();

}  // namespace vorn
