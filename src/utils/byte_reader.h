#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace VOSK::Tunvex {

using Bytes = std::span<const uint8_t>;

// Reads bytes from outside front to back, and never past their end: a read that does not fit gives
// nothing and consumes nothing.
class ByteReader {
 public:
  explicit ByteReader(Bytes bytes) : rest_(bytes) {}

  [[nodiscard]] Bytes Rest() const { return rest_; }

  [[nodiscard]] std::optional<Bytes> Take(uint64_t count) {
    if (count > rest_.size()) return std::nullopt;
    const Bytes taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }

  // The next bytes as they lie, whatever their alignment.
  template <class T>
  [[nodiscard]] std::optional<T> Read() {
    static_assert(std::is_trivially_copyable_v<T>);
    const std::optional<Bytes> bytes = Take(sizeof(T));
    if (!bytes) return std::nullopt;
    T value;
    memcpy(&value, bytes->data(), sizeof value);
    return value;
  }

 private:
  Bytes rest_;
};

}  // namespace VOSK::Tunvex
