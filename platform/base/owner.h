#pragma once

#include <memory>

namespace vosk {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};

// Owns an object of a C interface: Owner<DIR, closedir>.
template <class T, auto Release>
using Owner = std::unique_ptr<T, Releaser<Release>>;

}  // namespace vosk
