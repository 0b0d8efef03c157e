#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VOSK::Tunvex {

// Runs the body on a thread of its own that nobody joins. A failure to start it is only logged.
void StartDetachedThread(void (*body)());

class ThreadPoolTask {
 public:
  virtual ~ThreadPoolTask() = default;

  // Must let no exception escape.
  virtual void Run() {}
};

// First in, first out. It holds tasks for the workers, and never deletes one itself.
class WorkQueue {
 public:
  virtual ~WorkQueue() = default;

  // Once the queue is finished, the task is not taken (false) and stays the caller's.
  bool AddTask(ThreadPoolTask* task);
  // Blocks until there is a task. Null when the queue is finished and empty.
  ThreadPoolTask* NextTask();
  void Finish();
  bool HasWork();
  void Broadcast();

  std::atomic<bool> finished = false;

 private:
  std::deque<ThreadPoolTask*> tasks;
  std::mutex mutex;
  std::condition_variable cond;
};

// A fixed number of workers, each of which runs a task and then deletes it. The destructor blocks
// until every queued task has run.
class ThreadPool {
 public:
  explicit ThreadPool(int thread_count);
  virtual ~ThreadPool();

  // Takes over a task made with `new`.
  void AddTask(ThreadPoolTask* task) { queue.AddTask(task); }
  // The same for a function, which must let no exception escape. False when the queue is finished.
  bool AddJob(std::function<void()> job);
  // A worker's body; its argument is the WorkQueue.
  static void* GetWork(void* work_queue);

  WorkQueue queue;

 private:
  std::vector<std::thread> threads;
};

}  // namespace VOSK::Tunvex
