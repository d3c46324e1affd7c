/*
 * Gets reference answers from scripts run as separate processes. The requests go into a temporary
 * file that becomes the script's standard input, and its printed JSON is cut into records of plain
 * strings. The second oracle tries Python first and falls back to the Node.js one when Python
 * gives no answer or reports an error. Callers can ask oracle_unavailable beforehand, since a run
 * that produced nothing just yields an empty list.
 */
#include "oracle_util.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>

#include "test_util.h"

namespace ozm_lc_test {

namespace {

std::string oracle_dir() {
#ifdef OZM_LC_ORACLE_DIR
  return OZM_LC_ORACLE_DIR;
#else
  return "";
#endif
}

}  // namespace

std::string oracle_unavailable(const std::string &package) {
  if (oracle_dir().empty()) return "the test oracle folder is not configured";
  int status = 0;
  std::string version = run_command("node --version 2>/dev/null", &status);
  if (status != 0) return "node is not installed";
  // The oracle packages need Node.js 20.19 or later (scripts/setup).
  int major = 0, minor = 0;
  // The minor number matters for major 20 alone: v20.18 is refused, v20.19 and v22.0 pass. Text
  // that does not parse is refused too.
  if (sscanf(version.c_str(), "v%d.%d", &major, &minor) != 2 || major < 20 ||
      (major == 20 && minor < 19)) {
    return "node " + version.substr(0, version.find('\n')) +
           " is older than the oracle packages need (20.19; run scripts/setup)";
  }
  if (access((oracle_dir() + "/node_modules/" + package).c_str(), R_OK) != 0) {
    return "the oracle packages are not installed (run scripts/setup)";
  }
  return "";
}

namespace {

std::vector<OracleRecord> run_json_command(const std::string &command,
                                           const std::string &requests) {
  char path[] = "/tmp/ozm_lc_oracle_XXXXXX";
  int fd = mkstemp(path);
  std::vector<OracleRecord> out;
  if (fd < 0) return out;
  ssize_t written = write(fd, requests.data(), requests.size());
  close(fd);
  if (written != static_cast<ssize_t>(requests.size())) return out;
  std::string text = run_command(command + " < " + path);
  unlink(path);
  // A flat array of flat objects: {"key":"value","flag":true},...
  size_t i = 0;
  // A plain text scan, not a JSON parser: it relies on strings that hold no braces and no escaped
  // quotes.
  while ((i = text.find('{', i)) != std::string::npos) {
    size_t end = text.find('}', i);
    if (end == std::string::npos) break;
    OracleRecord rec;
    size_t p = i + 1;
    while (p < end) {
      size_t k0 = text.find('"', p);
      if (k0 == std::string::npos || k0 > end) break;
      size_t k1 = text.find('"', k0 + 1);
      std::string key = text.substr(k0 + 1, k1 - k0 - 1);
      size_t v0 = text.find_first_not_of(' ', text.find(':', k1) + 1);
      std::string value;
      if (text[v0] == '"') {
        size_t v1 = text.find('"', v0 + 1);
        value = text.substr(v0 + 1, v1 - v0 - 1);
        p = v1 + 1;
      } else {
        // A bare value such as true ends at the comma or the brace and is kept as its text.
        size_t v1 = text.find_first_of(",}", v0);
        value = text.substr(v0, v1 - v0);
        p = v1;
      }
      rec[key] = value;
    }
    out.push_back(rec);
    i = end + 1;
  }
  return out;
}

}  // namespace

std::vector<OracleRecord> run_oracle(const std::string &requests) {
  // Runs from inside the oracle folder, so that the relative script name resolves there.
  return run_json_command("cd '" + oracle_dir() + "' && node oracle.mjs", requests);
}

std::vector<OracleRecord> run_second_oracle([[maybe_unused]] const std::string &requests) {
#ifdef OZM_LC_TEST_TOOLS
  std::vector<OracleRecord> out = run_json_command(
      std::string("python3 '") + OZM_LC_TEST_TOOLS + "/pq_python_oracle.py'", requests);
#else
  std::vector<OracleRecord> out;
#endif
  std::string python = out.empty()                   ? "no python3 answered"
                       : out[0].count("unavailable") ? out[0]["unavailable"]
                                                     : "";
  // Record 0 describes the interpreter, so answers start at 1. One refused request is enough to
  // drop the Python answers, and the same requests then go to the other oracle as a whole.
  for (size_t i = 1; python.empty() && i < out.size(); i++)
    if (out[i].count("error")) python = out[0]["interpreter"] + ": " + out[i]["error"];
  if (python.empty()) return out;
  if (std::string node = oracle_unavailable(); !node.empty())
    return {{{"unavailable", "python: " + python + "; node oracle: " + node}}};
  out = run_oracle(requests);
  // Puts a describing record in front, so that answers start at index 1 whichever oracle gave
  // them.
  out.insert(out.begin(), {{"interpreter", "node oracle (python: " + python + ")"},
                           {"version", "@noble/post-quantum"}});
  return out;
}

}  // namespace ozm_lc_test
