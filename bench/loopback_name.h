// A name of 127.0.0.1 in the hosts file other than localhost (the machine's
// own, as a rule), so that a row's client asks the system's resolver as the
// program's downloads do, and still reaches only loopback.
//
//   std::string host = benchsupport::loopback_name();   // "" where there is none
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace benchsupport {

inline std::string loopback_name() {
  std::ifstream hosts("/etc/hosts");
  for (std::string line; std::getline(hosts, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(words >> address) || address != "127.0.0.1") continue;
    while (words >> name)
      if (name != "localhost" && !name.ends_with(".localhost")) return name;
  }
  return "";
}

}  // namespace benchsupport
