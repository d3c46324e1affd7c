// The provider built as a module, loaded by the openssl command-line tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_env.h"
#include "support/run_capture.h"

namespace module_test {

namespace {

// Runs the tool's list command with the module's directory as provider path and gives the captured
// output. A failed run is recorded as a test failure and gives an empty string, so the caller's
// searches fail too instead of reading a missing value.
std::string list(const std::string& what) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "ozmlc-module-test";
  std::filesystem::create_directories(dir);
  auto out = testsupport::run_capture({OZMLC_OPENSSL_PROGRAM, "list", "-provider-path",
                                       OZMLC_MODULE_DIR, "-provider", "ozmlc", what},
                                      testsupport::child_environment({}), dir / "out.txt");
  EXPECT_TRUE(out.has_value()) << "openssl list " << what << " failed";
  return out.value_or("");
}

TEST(ProviderModule, LoadsIntoTheCommandLineTool) {
#if defined(OZMLC_MODULE_SANITIZED)
  GTEST_SKIP() << "a sanitized module does not load into the uninstrumented tool";
#endif
  std::string providers = list("-providers");
  EXPECT_NE(providers.find("OZM-LC provider"), std::string::npos) << providers;
  EXPECT_NE(providers.find("status: active"), std::string::npos) << providers;
  // The part after the @ is the provider an algorithm comes from, so a generator of another
  // provider cannot satisfy this search.
  std::string rands = list("-random-generators");
  EXPECT_NE(rands.find("OZMLC-RAND @ ozmlc"), std::string::npos) << rands;
}

}  // namespace

}  // namespace module_test
