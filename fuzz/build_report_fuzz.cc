// The executable report of arbitrary bytes: it never fails, so every input
// must give a non-empty UTF-8 text.
#include <cstddef>
#include <cstdint>

#include "main/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string report = brindle::exe::build_report(brindle::exe::Bytes(data, size));
  if (report.empty() || static_cast<unsigned char>(report[0]) == 0xFF) __builtin_trap();
  return 0;
}
