#include "utils/thread_pool.h"

#include <latch>

#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

struct Task : ThreadPoolTask {
  explicit Task(std::function<void()> body) : work(std::move(body)) {}
  void Run() override { work(); }

  std::function<void()> work;
};

TEST(ThreadPool, RunsAsManyTasksAtOnceAsItHasWorkersAndFinishesTheRest) {
  std::atomic<int> started = 0;
  std::latch release(1);
  {
    ThreadPool pool(20);
    for (int i = 0; i < 25; ++i) pool.AddTask(new Task([&] { ++started, release.wait(); }));
    EXPECT_TRUE(Eventually([&] { return started == 20; }));
    EXPECT_TRUE(pool.queue.HasWork());
    release.count_down();
  }
  EXPECT_EQ(started, 25);
}

TEST(ThreadPool, KeepsTheOrderAndTakesNothingOnceFinished) {
  std::vector<int> order;
  Task late([&] { order.push_back(-1); });
  {
    ThreadPool pool(1);
    for (int i = 0; i < 4; ++i) pool.AddTask(new Task([&order, i] { order.push_back(i); }));
    pool.queue.Finish();
    pool.AddTask(&late);
  }
  EXPECT_EQ(order, (std::vector{0, 1, 2, 3}));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
