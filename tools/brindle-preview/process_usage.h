// What a running process has used so far, read from its /proc entries:
// processor time and peak resident size. The tests and benchmarks that hold
// a plug-in to its limits read them between requests. A value that cannot
// be read is 0 (the process has gone, or /proc is not there).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace brindle::host {

// Seconds of processor time, user and system, of all the process's threads.
double processor_seconds(pid_t pid);

// The process's peak resident size (VmHWM) in bytes.
std::uint64_t peak_resident_bytes(pid_t pid);

// Restarts the peak resident size from the present size, so that the next
// peak is that of what follows. False when the kernel refused.
bool reset_peak_resident(pid_t pid);

}  // namespace brindle::host
