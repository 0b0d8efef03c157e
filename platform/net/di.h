#pragma once

#include <memory>

namespace vosk::net {

// Makes one of the library's configuration objects: DI<Lan>::Make().
template <class T>
struct DI {
  static std::shared_ptr<T> Make() { return std::make_shared<T>(); }
};

}  // namespace vosk::net
