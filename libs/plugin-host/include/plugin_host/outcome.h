// How a host's request for a file can end without a result, as a kind the
// caller decides on and a one-line (or, with a plug-in's own words, a few
// lines') text for people. A command turns the kind into its exit status,
// a thumbnailer into a refusal, a window into a line on screen; nothing in
// the library knows which.
#pragma once

#include <string>

#include "plugin_protocol/error_code.h"

namespace brindle::host {

enum class FailureKind {
  refused,        // the plug-in answered that this is not a file it reads
                  // (an error reply "unsupported" or "not_found", or a text
                  // where a picture was asked for)
  damaged,        // the plug-in answered with an error: a file of its kind
                  // that it cannot render (broken, or of a form it lacks)
  too_large,      // the plug-in answered that the request is beyond its limits
  timed_out,      // no answer within the caller's time limit; the plug-in
                  // was stopped
  plugin_failed,  // the plug-in could not be started, died, broke the
                  // protocol or sent what cannot be read
  bad_input,      // the caller's input: a file or URI that cannot be read,
                  // a request that cannot be made
  no_plugin,      // no plug-in claims the file
  output_failed,  // the caller's output (a picture file, standard output)
                  // cannot be written
};

struct Failure {
  FailureKind kind = FailureKind::plugin_failed;
  std::string message;
};

// The kind of an error reply with `code`.
FailureKind kind_of_error_reply(ErrorCode code);

// True for the plug-in's own answers that a file is not one it can show:
// the next plug-in that claims the file may read it.
bool leaves_file_to_next(FailureKind kind);

// "refused", "damaged", ... for logs and tests.
const char* failure_kind_name(FailureKind kind);

}  // namespace brindle::host
