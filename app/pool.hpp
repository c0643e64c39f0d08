#pragma once
// The blocking pool: runs the bodies of the asynchronous commands and the task
// worker. A job never waits for a free thread while the pool is below its cap:
// a new thread is started whenever no idle one is available, so a long task
// never starves planning or probing. Threads that stay idle end by themselves.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tovalin::app {

class BlockingPool {
 public:
  static constexpr size_t kDefaultMaxThreads = 64;
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10000};

  explicit BlockingPool(size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout);
  // Runs every job already submitted, then joins all threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job. False if the pool is shutting down (the job is dropped).
  bool submit(std::function<void()> job);

  size_t thread_count() const;

 private:
  void worker_loop(std::list<std::thread>::iterator self);
  void reap_finished_locked(std::vector<std::thread>& out);

  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> finished_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tovalin::app
