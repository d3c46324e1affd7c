// The environment a test gives the program it starts: this process's own
// (the sandbox's), without the variables that would point the child at
// another home or user type, with the test's own values set over it and
// those it names taken out.
//
//   auto env = testsupport::child_environment({{"HOME", home}, {"MORVANE_TEST_GUI", "headless"}});
//   auto bare = testsupport::child_environment({}, {"HOME"});
//   testsupport::CStrings envp(env);   // envp.data(): a null-ended array
#pragma once

#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace testsupport {

// The program's identifier: the name of its folders under the data and
// configuration homes.
inline constexpr const char* kAppId = "com.zentariozm.morvane.monitor";

inline std::vector<std::string> child_environment(const std::map<std::string, std::string>& set,
                                                  const std::vector<std::string>& unset = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const char* v : {"CONFIG_DIR_OVERRIDE", "HOME_DIR_OVERRIDE", "USER_TYPE"}) env.erase(v);
  for (const auto& [k, v] : set) env[k] = v;
  for (const auto& k : unset) env.erase(k);
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// A null-ended array of pointers into `texts`, which must outlive it.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string>& texts) {
    for (auto& t : texts) ptrs_.push_back(t.data());
    ptrs_.push_back(nullptr);
  }
  char** data() { return ptrs_.data(); }

 private:
  std::vector<char*> ptrs_;
};

}  // namespace testsupport
