#pragma once
// Worker threads for the asynchronous commands and the session's background tasks.
// Tasks here block (they sleep, wait for the session lock, wait on a channel), so the pool grows
// a thread whenever every worker is busy, up to a ceiling, and keeps idle threads for reuse.
// Every task gets the pool's stop token: destroying the pool asks all tasks to end, wakes their
// sleeps and waits, and joins the threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kalvex::runtime {

class TaskPool {
 public:
  using Task = std::move_only_function<void(std::stop_token)>;

  explicit TaskPool(std::size_t max_threads = 256);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  // Starts `task` on a worker thread and returns at once. An exception that escapes a task is
  // swallowed: a background task must never end the program.
  void spawn(Task task);

  // Blocks until no task is queued or running. For tests and for the command-line driver.
  void wait_idle();

  // Asks every task to end (their sleeps and waits end at once), drops the tasks not yet
  // started and waits at most `limit` for the running ones; true when none is left running.
  // A task stuck where no stop reaches it (a network call) makes this return false.
  bool stop_and_wait(std::chrono::milliseconds limit);

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::vector<std::jthread> threads_;
  std::stop_source stop_;
  std::size_t max_threads_;
  std::size_t idle_workers_ = 0;
  std::size_t running_ = 0;
  bool shutting_down_ = false;
};

}  // namespace kalvex::runtime
