/*
 * Runs submitted jobs on threads that are started on demand, up to max_threads_, and that end
 * after idling for idle_timeout_. All shared state (queue_, threads_, finished_, idle_, stopping_)
 * is guarded by mu_. Each worker holds its own iterator into the std::list threads_, which stays
 * valid while other nodes are added or erased. A worker that times out pushes that iterator onto
 * finished_ and returns, and the next submit moves the thread object out and joins it.
 */
#include "app/pool.hpp"

#include <vector>

namespace tovalin::app {

// A cap of 0 becomes 1, so a queued job always has a worker that can run it.
BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::list<std::thread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Threads leave once the queue is empty; join them outside the lock.
  std::unique_lock lock(mu_);
  // Finished threads are still in threads_, so the splice gets them too; the iterators in
  // finished_ would now point into `all`, so they are dropped.
  all.splice(all.end(), threads_);
  finished_.clear();
  lock.unlock();
  for (auto& t : all) {
    if (t.joinable()) t.join();
  }
}

// The caller joins the moved-out threads after it releases mu_.
void BlockingPool::reap_finished_locked(std::vector<std::thread>& out) {
  for (auto it : finished_) {
    out.push_back(std::move(*it));
    threads_.erase(it);
  }
  finished_.clear();
}

bool BlockingPool::submit(std::function<void()> job) {
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    reap_finished_locked(to_join);
    queue_.push_back(std::move(job));
    // A new thread is started only when the idle workers cannot cover the queue. For example, with
    // idle_ = 1 and two queued jobs, a thread is started; at the cap, the job waits for a busy
    // worker.
    if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
      cv_.notify_one();
    } else {
      // The thread is assigned to its node while mu_ is held, so no reaping can move the node out
      // before it holds the thread.
      threads_.emplace_back();
      auto self = std::prev(threads_.end());
      *self = std::thread([this, self] { worker_loop(self); });
    }
  }
  for (auto& t : to_join) t.join();
  return true;
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mu_);
  // Threads in finished_ have left their loop but stay in threads_ until they are reaped.
  return threads_.size() - finished_.size();
}

void BlockingPool::worker_loop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    // The queue is checked before stopping_, so the destructor's wake-up still lets workers run
    // every queued job.
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captured state before taking the lock again
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    // The call returns false only when the timeout passed with no job and no stop.
    const bool woke = cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke) {
      // Idle for too long: leave; the next submit (or the destructor) joins us.
      finished_.push_back(self);
      return;
    }
  }
}

}  // namespace tovalin::app
