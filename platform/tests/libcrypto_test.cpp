// The platform's digests in a child process, once with the process's
// default library context as OpenSSL sets it up and once with a
// configuration file that leaves only the null provider in it.
#include <gtest/gtest.h>

#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kNullOnly =
    "openssl_conf = openssl_init\n"
    "\n"
    "[openssl_init]\n"
    "providers = provider_sect\n"
    "\n"
    "[provider_sect]\n"
    "null = null_sect\n"
    "\n"
    "[null_sect]\n"
    "activate = 1\n";

// SHA-1 and SHA-256 of "abc" (FIPS 180-2), HMAC-SHA256 of RFC 4231's
// second case, SHA-256 of nothing.
const std::string kDigests =
    "sha1: a9993e364706816aba3e25717850c26c9cd0d89d\n"
    "sha256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "hmac: 5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843\n"
    "sha256 hex: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";

}  // namespace

TEST(LibcryptoDigests, ComeFromTheProgramsOwnLibraryContext) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "null.cnf", kNullOnly);
  const struct {
    const char* name;
    std::string conf;
    const char* default_context;
  } cases[] = {
      {"OpenSSL's own set-up", "", "found"},
      {"only the null provider", (dir.path() / "null.cnf").string(), "missing"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::map<std::string, std::string> env;
    if (!k.conf.empty()) env["OPENSSL_CONF"] = k.conf;
    auto child_env = testsupport::child_environment(env);
    if (k.conf.empty())
      std::erase_if(child_env,
                    [](const std::string& kv) { return kv.starts_with("OPENSSL_CONF="); });
    auto out = testsupport::run_capture({DIGEST_CHILD}, child_env, dir.path() / "out.txt");
    ASSERT_TRUE(out);
    // The first line shows the configuration took hold, so the digests
    // below cannot have come from the default context.
    EXPECT_EQ(*out, std::string("default context sha256: ") + k.default_context + "\n" + kDigests);
  }
}
