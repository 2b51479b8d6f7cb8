/*
 * Runs posted tasks in order on one thread that the object owns. post queues a task under the
 * mutex and wakes the thread, which runs tasks outside the lock. Destruction sets quit_, drops the
 * tasks still queued and joins once the running task returns.
 */
#include "task_thread.h"

namespace brindle::view {

TaskThread::TaskThread()
    : thread_([this] {
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            if (quit_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
          }
          task();
        }
      }) {}

TaskThread::~TaskThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TaskThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

}  // namespace brindle::view
