// Runs a program to the end and keeps what it wrote: standard output always
// through a pipe, standard error through a pipe or, with
// `stderr_on_terminal`, through a pseudo-terminal (as at a person's
// terminal) of `terminal_size` when given. Standard input is /dev/null.
#pragma once

#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <vector>

namespace brindle::host::testing {

struct ToolRun {
  int exit_status = -1;  // -1: ended by a signal
  std::string out, err;
  double seconds = 0;
};

ToolRun run_tool(const std::vector<std::string>& argv, bool stderr_on_terminal = false,
                 std::optional<winsize> terminal_size = std::nullopt);

}  // namespace brindle::host::testing
