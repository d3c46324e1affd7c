// One run of a shell command with both output streams collected, on the
// awaiting coroutine's executor: the pipes and the child's exit (a pidfd)
// are waited for by the reactor, never by a thread of their own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

#include "ozm_tolvek_async/time.h"
#include "process_output.h"

namespace ozm_config::detail {

struct ChildRun {
  ChildExit exit;
  std::string out;
  std::string err;
  pid_t pid = 0;
};

struct ChildFailure {
  enum class Kind { System, OutputExceeded, Cancelled } kind = Kind::System;
  std::error_code error;
};

// `/bin/sh -c command` in a process group of its own, our environment,
// folder and standard input, no other descriptor. A stream that passes
// `cap` bytes kills the group. Leaving early (cancelled, or the frame
// destroyed) kills the group and reaps the child.
ozm_tolvek_async::Future<std::expected<ChildRun, ChildFailure>> run_shell_child(std::string command,
                                                                                std::size_t cap);

}  // namespace ozm_config::detail
