// What a running process has used so far, read from its /proc entries:
// processor time and peak resident size. The tests and benchmarks that hold
// a plug-in to its limits read them between requests. A value that cannot
// be read (the process has gone or was never there, /proc is not mounted,
// the entry does not hold the field) is an error naming the entry and why,
// never a zero that would pass any limit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

namespace brindle::host {

// Seconds of processor time, user and system, of all the process's threads.
std::expected<double, std::string> processor_seconds(pid_t pid);

// The process's peak resident size (VmHWM) in bytes. A process that has
// exited and not been reaped has none.
std::expected<std::uint64_t, std::string> peak_resident_bytes(pid_t pid);

// Restarts the peak resident size from the present size, so that the next
// peak is that of what follows.
std::expected<void, std::string> reset_peak_resident(pid_t pid);

}  // namespace brindle::host
