// A temporary home for the installer and submission tests: the data folders,
// a resource folder holding the stand-in client, and a fake package index
// with two wheels made by the test, all over HTTPS on 127.0.0.1.
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pyside_installer.h"
#include "support/fake_files.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"
#include "source_path.h"

namespace testsupport {

class PysideFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    // The stand-in client beside this header, copied as the build would.
    auto standin = testsupport::source_dir(__FILE__) / "morvane-client";
    std::filesystem::create_directories(resources_);
    std::filesystem::copy(standin, resources_ / "morvane-client",
                          std::filesystem::copy_options::recursive);
    TestZip e(dir_.path());
    e.add("PySide6/QtCore.py", "qt core");
    e.add("PySide6_Essentials-6.9.3.dist-info/RECORD", "r", TestZip::Zstd);
    essentials_ = e.bytes();
    write_file(dir_ / "essentials.whl", essentials_);
    TestZip s(dir_.path());
    s.add("shiboken6/__init__.py", "shiboken");
    shiboken_ = s.bytes();
    write_file(dir_ / "shiboken.whl", shiboken_);
  }

  static std::string sha_of(const std::string& bytes) {
    unsigned char md[32];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i)
      hex += "0123456789ABCDEF"[md[i] >> 4], hex += "0123456789ABCDEF"[md[i] & 15];
    return hex;  // upper case: the comparison ignores case
  }

  nlohmann::json index_for(const std::string& file, const std::string& url,
                           const std::string& sha) {
    std::string tag(vorn::pyside::platform_tag());
    return {{"info", {{"name", file}}},
            {"releases",
             {{"6.9.3",
               {{{"filename", file + "-6.9.3.tar.gz"},
                 {"url", "https://files.test/sdist"},
                 {"packagetype", "sdist"}},
                {{"filename", file + "-6.9.3-cp39-abi3-win_amd64.whl"},
                 {"url", "https://files.test/win"},
                 {"packagetype", "bdist_wheel"},
                 {"digests", {{"sha256", sha}}}},
                {{"filename", file + "-6.9.3-cp39-abi3-" + tag + ".whl"},
                 {"url", url},
                 {"packagetype", "bdist_wheel"},
                 {"digests", {{"md5", "x"}, {"sha256", sha}}}}}}}}};
  }

  // `wheel_status`: the status the first package's wheel is answered with.
  std::unique_ptr<FakeFiles> serve_index(const nlohmann::json& essentials_index,
                                         int wheel_status = 200,
                                         const std::string& wheel_file = "essentials.whl") {
    nlohmann::json routes = {
        {"/pypi/PySide6-Essentials/json",
         {{"body", essentials_index.is_string() ? essentials_index.get<std::string>()
                                                : essentials_index.dump()}}},
        {"/pypi/shiboken6/json",
         {{"body",
           index_for("shiboken6", "https://files.test/w/shiboken.whl", sha_of(shiboken_)).dump()}}},
        {"/w/essentials.whl",
         {{"body_file", (dir_ / wheel_file).string()}, {"status", wheel_status}}},
        {"/w/shiboken.whl", {{"body_file", (dir_ / "shiboken.whl").string()}}}};
    auto s = std::make_unique<FakeFiles>(ca_, dir_ / "routes.json", routes);
    std::string port = std::to_string(s->port());
    map_.reset();
    map_.emplace("MORVANE_TEST_HOST_MAP",
                 "pypi.test=127.0.0.1:" + port + ",files.test=127.0.0.1:" + port);
    return s;
  }
  std::unique_ptr<FakeFiles> serve_good_index() {
    return serve_index(index_for("PySide6_Essentials", "https://files.test/w/essentials.whl",
                                 sha_of(essentials_)));
  }

  TempDir dir_;
  // The versioned folder belongs in the roaming folder; the local one is
  // set too, so a fall back to it shows.
  std::filesystem::path roaming_ = dir_ / "roaming";
  std::filesystem::path local_ = dir_ / "local";
  std::filesystem::path resources_ = dir_ / "resources";
  TestCa ca_{dir_.path(), {"pypi.test", "files.test"}};
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv xdg_config_{"XDG_CONFIG_HOME", roaming_.string()};
  ScopedEnv xdg_data_{"XDG_DATA_HOME", local_.string()};
  ScopedEnv res_{"MORVANE_TEST_RESOURCE_DIR", resources_.string()};
  ScopedEnv pypi_{"MORVANE_TEST_PYPI_ENDPOINT", "https://pypi.test"};
  ScopedEnv cert_{"SSL_CERT_FILE", ca_.ca_file().string()};
  std::optional<ScopedEnv> map_;
  std::string essentials_, shiboken_;
};

}  // namespace testsupport
