#include "utils/thread_pool.h"

#include <system_error>

#include "include/log.h"

namespace VOSK::Tunvex {
namespace {

class Job : public ThreadPoolTask {
 public:
  explicit Job(std::function<void()> work) : work_(std::move(work)) {}
  void Run() override { work_(); }

 private:
  std::function<void()> work_;
};

}  // namespace

void StartDetachedThread(void (*body)()) {
  try {
    std::thread(body).detach();
  } catch (const std::system_error& error) {
    TUNVEX_ERROR("Failed to start a thread: %s", error.what());
  }
}

bool WorkQueue::AddTask(ThreadPoolTask* task) {
  const std::lock_guard lock(mutex);
  if (finished) return false;
  tasks.push_back(task);
  cond.notify_one();
  return true;
}

ThreadPoolTask* WorkQueue::NextTask() {
  std::unique_lock lock(mutex);
  cond.wait(lock, [this] { return finished || !tasks.empty(); });
  if (tasks.empty()) return nullptr;
  ThreadPoolTask* task = tasks.front();
  tasks.pop_front();
  return task;
}

void WorkQueue::Finish() {
  const std::lock_guard lock(mutex);
  finished = true;
  cond.notify_one();
}

bool WorkQueue::HasWork() {
  const std::lock_guard lock(mutex);
  return !tasks.empty();
}

void WorkQueue::Broadcast() { cond.notify_all(); }

ThreadPool::ThreadPool(int thread_count) {
  for (int i = 0; i < thread_count; ++i) {
    try {
      threads.emplace_back(GetWork, &queue);
    } catch (const std::system_error& error) {
      TUNVEX_ERROR("Failed to start a worker: %s", error.what());
    }
  }
}

// The workers empty the queue before they end, so joining them is all the waiting there is.
ThreadPool::~ThreadPool() {
  queue.Finish();
  queue.Broadcast();
  for (std::thread& thread : threads) thread.join();
  while (ThreadPoolTask* never_run = queue.NextTask()) delete never_run;
}

bool ThreadPool::AddJob(std::function<void()> job) {
  auto* const task = new Job(std::move(job));
  if (queue.AddTask(task)) return true;
  delete task;
  return false;
}

void* ThreadPool::GetWork(void* work_queue) {
  auto& tasks = *static_cast<WorkQueue*>(work_queue);
  while (const std::unique_ptr<ThreadPoolTask> task{tasks.NextTask()}) task->Run();
  return nullptr;
}

}  // namespace VOSK::Tunvex
