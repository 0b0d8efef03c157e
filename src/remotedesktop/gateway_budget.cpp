/*
 * Counts display memory and upload bytes for all sessions in one State that the shares and the
 * budget own together, under its mutex. Admit makes a share and takes its display's bytes,
 * ResizeDisplay and AddUpload adjust the share's count along with the total, and Release gives
 * back what the share still holds.
 */
#include "remotedesktop/gateway_budget.h"

#include <utility>

namespace VOSK::Tunvex {

GatewayBudget::Share& GatewayBudget::Share::operator=(Share&& other) noexcept {
  if (this == &other) return *this;
  // Before the members are replaced, or the bytes held so far would never go back.
  Release();
  state_ = std::move(other.state_);
  display_bytes_ = std::exchange(other.display_bytes_, 0);
  upload_bytes_ = std::exchange(other.upload_bytes_, 0);
  return *this;
}

bool GatewayBudget::Share::ResizeDisplay(int64_t bytes) {
  if (state_ == nullptr) {
    display_bytes_ = bytes;
    return true;
  }
  const std::lock_guard lock(state_->mutex);
  // With a limit of 100 and 90 taken, 30 of it by this share, growing to 40 gives 100 and passes,
  // while 41 fails; shrinking is not refused.
  const int64_t total = state_->display_bytes - display_bytes_ + bytes;
  if (bytes > display_bytes_ && total > state_->limits.display_bytes) return false;
  state_->display_bytes = total;
  display_bytes_ = bytes;
  return true;
}

GatewayBudget::Upload GatewayBudget::Share::AddUpload(int64_t bytes) {
  if (state_ == nullptr) return Upload::kTaken;
  const std::lock_guard lock(state_->mutex);
  if (upload_bytes_ + bytes > state_->limits.session_upload_bytes) return Upload::kBeyondSession;
  if (state_->upload_bytes + bytes > state_->limits.upload_bytes) return Upload::kBeyondAll;
  upload_bytes_ += bytes;
  state_->upload_bytes += bytes;
  return Upload::kTaken;
}

void GatewayBudget::Share::Release() {
  if (state_ == nullptr) return;
  const std::lock_guard lock(state_->mutex);
  state_->display_bytes -= std::exchange(display_bytes_, 0);
  state_->upload_bytes -= std::exchange(upload_bytes_, 0);
}

std::optional<GatewayBudget::Share> GatewayBudget::Admit(int64_t display_bytes) {
  Share share(state_);
  if (!share.ResizeDisplay(display_bytes)) return std::nullopt;
  return share;
}

}  // namespace VOSK::Tunvex
