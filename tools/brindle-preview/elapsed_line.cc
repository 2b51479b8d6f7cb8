#include "elapsed_line.h"

#include <unistd.h>

#include <cstdio>

namespace brindle::host {
namespace {

// Carriage return, then erase to the end of the line.
constexpr char WIPE[] = "\r\033[K";

void write_text(int fd, const std::string& text) {
  // Best effort: a terminal that cannot be written to is not worth failing
  // the request for.
  (void)!::write(fd, text.data(), text.size());
}

}  // namespace

ElapsedLine::ElapsedLine(int fd, std::string label) : fd_(fd), label_(std::move(label)), terminal_(::isatty(fd) == 1) {}

bool ElapsedLine::update(std::chrono::milliseconds waited) {
  if (!terminal_ || waited < SHOW_AFTER) return true;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(waited.count()) / 1000.0);
  write_text(fd_, WIPE + ("brindle-preview: " + label_ + "… " + seconds));
  shown_ = true;
  return true;
}

void ElapsedLine::clear() {
  if (!shown_) return;
  write_text(fd_, WIPE);
  shown_ = false;
}

}  // namespace brindle::host
