// Runs a program as a filter: one file as its standard input, another as its
// standard output, and waits for its end. For reference implementations of
// other language runtimes that tests compare against.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_capture.h"

namespace testsupport {

// argv[0] is looked up on PATH; throws when the child cannot start or fails.
inline void run_filter(std::vector<std::string> argv, const std::filesystem::path& in,
                       const std::filesystem::path& out) {
  std::ifstream from(in, std::ios::binary);
  std::stringstream input;
  input << from.rdbuf();
  std::string program = argv.empty() ? std::string() : argv[0];
  auto r = run({.argv = std::move(argv), .input = input.str(), .show_err = true});
  if (!r.status) throw std::runtime_error("cannot start " + program + ": " + r.error);
  std::ofstream(out, std::ios::binary) << r.out;
  if (!r.exited(0)) throw std::runtime_error(program + " failed: " + r.describe());
}

}  // namespace testsupport
