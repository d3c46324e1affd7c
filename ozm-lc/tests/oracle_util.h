// The tests' outside answers: a script over pinned packages
// (tests/oracle, installed by scripts/setup), one process per call.
#ifndef OZM_LC_ORACLE_UTIL_H
#define OZM_LC_ORACLE_UTIL_H

#include <map>
#include <string>
#include <vector>

namespace ozm_lc_test {

using OracleRecord = std::map<std::string, std::string>;

// Empty when the oracle can run with |package| installed, else why not (for
// GTEST_SKIP).
std::string oracle_unavailable(const std::string &package = "@noble/post-quantum");
// |requests| is a JSON array of objects; the answers come back in order,
// each a flat object of strings (byte strings in hex) and booleans ("true",
// "false"); a request the oracle refused has an "error" member.
std::vector<OracleRecord> run_oracle(const std::string &requests);
// The same through tools/pq_python_oracle.py under the first python3 on the
// PATH where its cryptography package answers every request; else (Debian
// 12's is too old) through the script above, which answers the same
// requests. Record 0 names the oracle and its version, or says why neither
// is available ("unavailable"); the answers follow.
std::vector<OracleRecord> run_second_oracle(const std::string &requests);

}  // namespace ozm_lc_test

#endif  // OZM_LC_ORACLE_UTIL_H
