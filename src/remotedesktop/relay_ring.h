#pragma once

#include <atomic>
#include <span>
#include <vector>

namespace VOSK::Tunvex {

// guacd's output on its way to the browser. One thread fills slots and one other empties them; a
// slot belongs to one of the two at a time, so neither takes a lock and no byte is copied.
class RelayRing {
 public:
  // In front of every slot, for the websocket's frame header.
  static constexpr size_t kHeadRoom = 256;

  bool Empty() const { return read_slot_ == write_slot_; }
  bool Full() const { return After(write_slot_) == read_slot_; }

  // For the thread that fills, unless the ring is full.
  std::span<char> Space() { return {slots_[write_slot_].bytes + kHeadRoom, kPayload}; }
  void Push(size_t length) {
    slots_[write_slot_].length = length;
    write_slot_ = After(write_slot_);
  }

  // For the thread that empties, unless the ring is empty.
  std::span<char> Front() {
    Slot& slot = slots_[read_slot_];
    return {slot.bytes + kHeadRoom, slot.length};
  }
  void Pop() { read_slot_ = After(read_slot_); }

 private:
  static constexpr size_t kSlots = 10;
  static constexpr size_t kPayload = 57088;

  struct Slot {
    char bytes[kHeadRoom + kPayload];
    size_t length;
  };

  static size_t After(size_t slot) { return (slot + 1) % kSlots; }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::atomic<size_t> read_slot_ = 0;
  std::atomic<size_t> write_slot_ = 0;
};

}  // namespace VOSK::Tunvex
