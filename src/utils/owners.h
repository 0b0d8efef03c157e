#pragma once

#include <utility>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/owner.h"
#include "platform/core/strings.h"

namespace VOSK::Tunvex {

// Owns a list that the platform handed out.
using SzList = vosk::Owner<VKLIBSZLIST, VKLIBCSzListFree>;

// Allocates and owns a platform string hash. Throws OOMException.
class SzHash {
 public:
  SzHash() : hash_(VKLIBCSzHashAlloc(kInitialSize)) {
    if (hash_ == nullptr) TUNVEX_THROW(OOMException(), "Failed to alloc memory");
  }
  SzHash(SzHash&& other) noexcept : hash_(std::exchange(other.hash_, nullptr)) {}
  ~SzHash() { VKLIBCSzHashFree(hash_); }

  [[nodiscard]] VKLIBSZHASH* Get() const { return hash_; }
  // For the calls that fill the hash, which may move it.
  [[nodiscard]] VKLIBSZHASH** Address() { return &hash_; }

 private:
  static constexpr int kInitialSize = 1024;

  VKLIBSZHASH* hash_;
};

}  // namespace VOSK::Tunvex
