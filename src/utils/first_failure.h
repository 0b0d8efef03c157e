#pragma once

#include <exception>

namespace VOSK::Tunvex {

// For steps that must all be tried, whichever of them fail.
class FirstFailure {
 public:
  template <class Step>
  void Try(Step&& step) {
    try {
      step();
    } catch (const std::exception&) {
      if (!first_) first_ = std::current_exception();
    }
  }

  void Rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

}  // namespace VOSK::Tunvex
