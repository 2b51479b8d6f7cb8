/*
 * Classifies plug-in failures: an error reply's code maps to a failure kind, the kind decides
 * whether another plug-in may try the file, and each kind has a short name for messages.
 */
#include "plugin_host/outcome.h"

namespace brindle::host {

FailureKind kind_of_error_reply(ErrorCode code) {
  switch (code) {
    case ErrorCode::unsupported:
    case ErrorCode::not_found:
      return FailureKind::refused;
    case ErrorCode::too_large:
      return FailureKind::too_large;
    default:
      return FailureKind::damaged;
  }
}

bool leaves_file_to_next(FailureKind kind) {
  // Only these three kinds let the caller go on to the next plug-in; any other kind ends the
  // attempt.
  return kind == FailureKind::refused || kind == FailureKind::damaged || kind == FailureKind::too_large;
}

const char* failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::refused: return "refused";
    case FailureKind::damaged: return "damaged";
    case FailureKind::too_large: return "too large";
    case FailureKind::timed_out: return "timed out";
    case FailureKind::plugin_failed: return "plug-in failed";
    case FailureKind::bad_input: return "bad input";
    case FailureKind::no_plugin: return "no plug-in";
    case FailureKind::output_failed: return "output failed";
  }
  // Reached only for a value outside the listed kinds.
  return "unknown";
}

}  // namespace brindle::host
