#pragma once

#include <exception>
#include <string>

namespace vosk::trafficreport {

// How a report job, and the framework around it, fail.
class ReportException : public std::exception {
 public:
  ReportException() = default;
  explicit ReportException(const std::string& message) : message_(message) {}
  // The message becomes "file:line message".
  ReportException(int line, const std::string& file, const std::string& message)
      : message_(file + ":" + std::to_string(line) + " " + message) {}

  const char* what() const noexcept override { return message_.c_str(); }
  virtual std::string GetName() const { return "ReportException"; }
  virtual std::string GetMessage() const { return message_; }

 private:
  std::string message_;
};

}  // namespace vosk::trafficreport
