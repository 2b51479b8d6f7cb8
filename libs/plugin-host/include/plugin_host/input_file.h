// The file a host is asked to show, as the host itself looks at it: only a
// regular file is ever read (a folder, a FIFO or a device such as
// /dev/zero could block a reader or never end), and reading it for a
// shared-memory render is bounded by the file's own size, by a cap and by
// the caller's time limit.
//
// Failures are one line: "not a regular file: PATH", "cannot read PATH:
// reason", "PATH is larger than N bytes", or, when `in_time` says the time
// is up, "no answer after N ms" with `timed_out` set.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace brindle::host {

// Larger inputs are not copied into memory for a render through shared
// memory (the plug-ins read larger files by path).
inline constexpr std::uint64_t INPUT_BYTES_CAP = 1ull << 30;

struct InputError {
  std::string message;
  bool timed_out = false;
};

// Fails when `path` (links followed) is something other than a regular
// file; one that cannot be looked at is left to the plug-in to report.
std::expected<void, InputError> check_regular_input(const std::string& path);

// Asked between chunks with the time spent reading so far; false gives up.
using InTime = std::function<bool(std::chrono::milliseconds spent)>;

// The bytes of the regular file at `path`: at most the size it had when
// opened (a file that grows is read to that size, one that shrinks to its
// new end), and no more than `cap`.
std::expected<std::vector<std::uint8_t>, InputError> read_input_file(const std::string& path,
                                                                     std::uint64_t cap = INPUT_BYTES_CAP,
                                                                     const InTime& in_time = {});

}  // namespace brindle::host
