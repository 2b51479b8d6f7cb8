// The one-line elapsed-time indicator shown while a request runs long: once
// a request has waited SHOW_AFTER, "brindle-preview: LABEL… 2.4 s" is
// written to the terminal and rewritten in place as time passes; clear()
// (or destruction) wipes the line once the answer has come. Nothing is ever
// written unless the descriptor is a terminal, so pipes and files (and a
// factory capturing standard error) never see it.
//
// The object writes to the descriptor it is given and owns nothing.
#pragma once

#include <chrono>
#include <string>

namespace brindle::host {

class ElapsedLine {
 public:
  static constexpr std::chrono::milliseconds SHOW_AFTER{1000};

  ElapsedLine(int fd, std::string label);
  ElapsedLine(const ElapsedLine&) = delete;
  ElapsedLine& operator=(const ElapsedLine&) = delete;
  ~ElapsedLine() { clear(); }

  // Shows (or updates) the line for `waited`; does nothing before
  // SHOW_AFTER or off a terminal. Always true, so it can serve as a wait
  // hook that never gives up.
  bool update(std::chrono::milliseconds waited);
  // Wipes the line if it was shown.
  void clear();

 private:
  int fd_;
  std::string label_;
  bool terminal_ = false;
  bool shown_ = false;
};

}  // namespace brindle::host
