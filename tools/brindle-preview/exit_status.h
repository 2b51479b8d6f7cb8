// brindle-preview's exit statuses, the one place a failure's kind becomes a
// number a shell sees: 0 success, 1 the plug-in answered with an error
// (it refused the file, found it damaged or too large), 2 bad arguments, an
// input or output that cannot be used, or no plug-in for the file, 3 the
// plug-in failed (could not be started, died, broke the protocol, or did
// not answer within the time limit).
#pragma once

#include "plugin_host/outcome.h"

namespace brindle::host {

inline constexpr int EXIT_PLUGIN_ERROR = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_PLUGIN_FAILED = 3;

constexpr int exit_status_for(FailureKind kind) {
  switch (kind) {
    case FailureKind::refused:
    case FailureKind::damaged:
    case FailureKind::too_large:
      return EXIT_PLUGIN_ERROR;
    case FailureKind::bad_input:
    case FailureKind::no_plugin:
    case FailureKind::output_failed:
      return EXIT_USAGE;
    case FailureKind::timed_out:
    case FailureKind::plugin_failed:
      return EXIT_PLUGIN_FAILED;
  }
  return EXIT_PLUGIN_FAILED;
}

}  // namespace brindle::host
