#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace VOSK::Tunvex {

// What the open sessions together may take of the device: guacd's memory for their displays, and
// the bytes that they upload to it. Each session holds a share, which it gives back as it goes.
// Thread-safe; blocks on nothing but its own short lock.
class GatewayBudget {
 public:
  struct Limits {
    int64_t display_bytes;         // of guacd's memory, for all displays together
    int64_t upload_bytes;          // for all sessions together
    int64_t session_upload_bytes;  // for each session
  };

  enum class Upload { kTaken, kBeyondSession, kBeyondAll };

 private:
  struct State {
    explicit State(const Limits& bounds) : limits(bounds) {}
    std::mutex mutex;
    const Limits limits;
    int64_t display_bytes = 0;
    int64_t upload_bytes = 0;
  };

 public:
  // One session's part. A share of no budget is bounded by nothing.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept { *this = std::move(other); }
    Share& operator=(Share&& other) noexcept;
    ~Share() { Release(); }

    // The display now takes `bytes` in place of what it took. False, with nothing changed, where
    // the other sessions leave less.
    [[nodiscard]] bool ResizeDisplay(int64_t bytes);
    // `bytes` more of an upload, unless that goes beyond either bound.
    [[nodiscard]] Upload AddUpload(int64_t bytes);
    int64_t DisplayBytes() const { return display_bytes_; }
    // Of a share of a budget.
    const Limits& Bounds() const { return state_->limits; }

   private:
    friend class GatewayBudget;
    explicit Share(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void Release();

    std::shared_ptr<State> state_;
    int64_t display_bytes_ = 0;
    int64_t upload_bytes_ = 0;
  };

  explicit GatewayBudget(const Limits& limits) : state_(std::make_shared<State>(limits)) {}

  // A share with `display_bytes` taken; nothing where they are not left.
  [[nodiscard]] std::optional<Share> Admit(int64_t display_bytes);
  const Limits& Bounds() const { return state_->limits; }

 private:
  // Outlives the budget while a share does.
  std::shared_ptr<State> state_;
};

}  // namespace VOSK::Tunvex
