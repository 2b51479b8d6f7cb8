// One thread that runs tasks one after another, for as long as the object
// lives. The window opens files on it: a plug-in asks the kernel to kill it
// when the thread that started it ends (PR_SET_PDEATHSIG follows the
// thread, not the process), so a plug-in started for a file must be started
// on a thread that outlives its use. Destruction runs no task still
// waiting, waits for the running one and joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brindle::view {

class TaskThread {
 public:
  TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  ~TaskThread();

  void post(std::function<void()> task);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace brindle::view
