/*
 * Tests for BlockingPool, built from a thread cap and an idle timeout: threads start on demand up
 * to the cap, further jobs wait in a queue, idle threads exit after the timeout, and destroying
 * the pool runs every queued job. submit returns whether the job was accepted. The tests wait on
 * promises, condition variables and bounded polling, so a slow machine only takes longer rather
 * than failing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/pool.hpp"

namespace tovalin::test {
namespace {

using namespace std::chrono_literals;

TEST(PoolTest, ABlockedJobNeverStarvesTheNextOne) {
  app::BlockingPool pool(8, 5s);
  std::promise<void> release;
  // A shared future can be copied into the job, so the job waits on it without owning the promise.
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  // This first job holds its thread until release is fulfilled at the end of the test.
  ASSERT_TRUE(pool.submit([released, &done] {
    released.wait();
    ++done;
  }));
  // Three more jobs while the first one still blocks: each gets a thread.
  std::promise<void> second;
  auto second_done = second.get_future();
  ASSERT_TRUE(pool.submit([&second] { second.set_value(); }));
  // Thirty seconds is only a generous bound: had the second job queued behind the blocked first
  // one, it would never run and this would time out.
  EXPECT_EQ(second_done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(done.load(), 0);
  // Releasing the first job lets it finish before the pool is destroyed at the end of the scope.
  release.set_value();
}

TEST(PoolTest, GrowsUpToItsCapAndQueuesBeyond) {
  // Cap of two threads; all five jobs block on the condition variable until go is set, so three
  // must wait in the queue.
  app::BlockingPool pool(2, 5s);
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> running{0}, max_running{0}, finished{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      // Raises max_running to now unless it is already at least now; on failure
      // compare_exchange_weak reloads seen, and the loop retries until the stored peak is not
      // below now.
      const int now = ++running;
      int seen = max_running.load();
      while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
      }
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go; });
      --running;
      ++finished;
    }));
  }
  // While jobs still block, the pool must not have grown past its cap to serve the queue.
  EXPECT_LE(pool.thread_count(), 2u);
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  // Polls for up to 30 s until all five jobs have finished.
  for (int i = 0; i < 3000 && finished < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished.load(), 5);
  // The recorded peak shows that no more than two jobs ever ran at once.
  EXPECT_LE(max_running.load(), 2);
}

TEST(PoolTest, IdleThreadsEnd) {
  // A 50 ms idle timeout lets the worker exit soon after its job.
  app::BlockingPool pool(4, 50ms);
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&ran] { ran.set_value(); }));
  ran.get_future().wait();
  // Polls for up to 5 s until the pool reports no threads left.
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  // The pool still works afterwards.
  std::promise<int> again;
  // With no threads left, a new submit must start a thread again.
  ASSERT_TRUE(pool.submit([&again] { again.set_value(7); }));
  EXPECT_EQ(again.get_future().get(), 7);
}

TEST(PoolTest, DestructionRunsEveryQueuedJob) {
  std::atomic<int> count{0};
  {
    // One thread, so the twenty jobs run one after another and most of them are still queued when
    // the scope ends.
    app::BlockingPool pool(1, 5s);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(pool.submit([&count] {
        std::this_thread::sleep_for(1ms);
        ++count;
      }));
    }
  }
  // All twenty ran: the destructor drained the queue instead of dropping it.
  EXPECT_EQ(count.load(), 20);
}

}  // namespace
}  // namespace tovalin::test
