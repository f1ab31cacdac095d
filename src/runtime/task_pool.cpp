#include "runtime/task_pool.hpp"

namespace kalvex::runtime {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    queue_.clear();
  }
  stop_.request_stop();
  work_ready_.notify_all();
  threads_.clear();  // joins
}

void TaskPool::spawn(Task task) {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return;
  queue_.push_back(std::move(task));
  if (idle_workers_ < queue_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { worker_loop(); });
  } else {
    work_ready_.notify_one();
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

bool TaskPool::stop_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  shutting_down_ = true;
  queue_.clear();
  stop_.request_stop();
  work_ready_.notify_all();
  return idle_.wait_for(lock, limit, [&] { return running_ == 0; });
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(lock, [&] { return shutting_down_ || !queue_.empty(); });
    --idle_workers_;
    if (shutting_down_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task(stop_.get_token());
    } catch (...) {
      // Nothing can be reported from a detached task; the program goes on.
    }
    task = nullptr;  // release what the task captured outside the lock
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace kalvex::runtime
