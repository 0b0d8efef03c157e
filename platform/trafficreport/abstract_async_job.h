#pragma once

#include <syslog.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/trafficreport/report_exception.h"

namespace vosk::trafficreport {

// Work that runs once, on a thread of its own. One thread starts and destroys the job; any may
// watch, wait for or cancel it. Whatever the work throws comes out as a ReportException.
template <class Param, class Progress, class Result>
class AbstractAsyncJob {
 public:
  enum Status : int { FINISHED = 1, RUNNING = 2, NOT_EXECUTED = 3 };

  virtual ~AbstractAsyncJob() { Join(); }

  virtual Result DoInBackground(Param /*param*/) {
    throw ReportException("override this function.");
  }

  void Execute(Param param) {
    if (status_ != NOT_EXECUTED) throw ReportException("job is executed already");
    status_ = RUNNING;
    try {
      worker_ = std::thread(&AbstractAsyncJob::Work, this, std::move(param));
    } catch (...) {
      status_ = NOT_EXECUTED;
      throw;
    }
  }

  // Blocks until the work has ended, then gives its result or throws its failure.
  Result Get() const {
    while (status_ == RUNNING) {
      Log(LOG_DEBUG, __LINE__, "busy wait for result");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (status_ == NOT_EXECUTED) throw ReportException("job is not executed yet");
    if (error_) throw ReportException(*error_);
    return result_;
  }

  // The same, after asking the work to end early. It need not heed that.
  Result Cancel() {
    cancelled_ = true;
    return Get();
  }

  // The progress, if the work has published one since the last call.
  std::optional<Progress> TakeProgress() {
    if (!progress_updated_.exchange(false)) return std::nullopt;
    return progress_.load();
  }

 protected:
  // The value goes first, so that whoever sees the flag finds it.
  void PublishProgress(Progress progress) {
    progress_ = progress;
    progress_updated_ = true;
  }

  // Blocks until the worker is gone. A subclass calls this in its own destructor: by the time that
  // the base's runs, the object on which the worker makes its virtual calls has ceased to exist.
  void Join() noexcept {
    if (status_ == RUNNING) {
      Log(LOG_WARNING, __LINE__, "Job is still running. Try to cancel it.");
      try {
        Cancel();
      } catch (const std::exception& error) {
        syslog(LOG_WARNING, "%s:%d An exception is caught while job is canceled. [%s]", kHeader,
               __LINE__, error.what());
      }
    }
    if (!worker_.joinable()) return;
    Log(LOG_DEBUG, __LINE__, "Join the background thread");
    worker_.join();
  }

 private:
  static constexpr char kHeader[] = "trafficreport/abstract_async_job.h";

  static void Log(int level, int line, const char* text) {
    syslog(level, "%s:%d %s", kHeader, line, text);
  }

  void Work(Param param) {
    try {
      result_ = DoInBackground(std::move(param));
    } catch (const std::exception& error) {
      error_.emplace(error.what());
    } catch (...) {
      error_.emplace("unknown exception");
    }
    status_ = FINISHED;
  }

  std::thread worker_;
  std::atomic<Status> status_ = NOT_EXECUTED;
  // These two are the worker's until the status is FINISHED.
  std::optional<ReportException> error_;
  Result result_{};
  std::atomic<bool> cancelled_ = false;
  std::atomic<bool> progress_updated_ = false;
  std::atomic<Progress> progress_{};
};

}  // namespace vosk::trafficreport
