// Counts the allocations of one header signature: the signer views the
// request, the parameters and the credentials instead of copying them.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "support/counting_new.h"

namespace {

TEST(SignAlloc, AHeaderSignatureCopiesLittle) {
  // A session token as long as real ones, and a path with nothing to
  // normalise or encode.
  sigv4_test::Signer s(std::string(600, 'T'));
  const auto params = s.params();
  auto signable = ozm_sigv4::signable_request_new(
      "GET",
      "https://management.morvane.example/base/applications/morvane-cloud-monitor/version/linux/"
      "x86_64/1.1.7",
      {}, ozm_sigv4::SignableBody::bytes(""));
  ASSERT_TRUE(signable);

  const long before = testsupport::allocations();
  auto out = ozm_sigv4::sign(std::move(*signable), params);
  const long used = testsupport::allocations() - before;

  ASSERT_TRUE(out);
  ASSERT_EQ(out->output.headers.size(), 3u);
  EXPECT_EQ(out->output.headers[2].value, std::string(600, 'T'));
  // The canonical request's computed texts, header map and signed names;
  // one buffer for the canonical text and the string to sign; the
  // instruction list, the date, authorization, token name and token values,
  // and the signature.
  EXPECT_LE(used, 10);
}

}  // namespace
