#pragma once

// The memory that download bodies hold on their way from the transfer to the disk and the
// digest, shared by every body of one set of writers. A body takes room for each buffer before it
// fills it and the room comes back once the buffer has been written and hashed. A body that
// finds no room takes nothing (its transfer pauses) and is told when room comes back, so the
// bytes held never pass the limits however far the disk falls behind.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tarvin::utils::detail {

class RoomWaiter {
 public:
  virtual ~RoomWaiter() = default;
  // Called once, on the thread that gave room back, with no lock of the room held.
  virtual void room_given_back() = 0;
};

class BodyRoom {
 public:
  BodyRoom(std::size_t limit, std::size_t body_limit) : limit_(limit), body_limit_(body_limit) {}

  // Takes `bytes` for a body that holds `body_held` already. When that would pass the room's
  // limit or the body's, takes nothing and calls `waiter` once some room is given back. The
  // caller must then let go of what it holds unsent, or nothing may ever come back.
  bool take(std::size_t bytes, std::size_t body_held, std::weak_ptr<RoomWaiter> waiter);
  // Takes `bytes` whatever the limits (for a caller that never asked for room).
  void take_anyway(std::size_t bytes);
  void give_back(std::size_t bytes);

  std::size_t limit() const noexcept { return limit_; }
  std::size_t held() const;
  // The most ever held at once.
  std::size_t peak() const;
  // How often a body found no room.
  std::uint64_t refusals() const;

 private:
  void hold(std::size_t bytes);

  const std::size_t limit_;
  const std::size_t body_limit_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  std::uint64_t refusals_ = 0;
  std::vector<std::weak_ptr<RoomWaiter>> waiting_;
};

// What one body holds of its room, kept by each of its buffers.
struct BodyCharge {
  explicit BodyCharge(std::shared_ptr<BodyRoom> body_room) : room(std::move(body_room)) {}
  std::shared_ptr<BodyRoom> room;
  std::atomic<std::size_t> held{0};
};

// A buffer of body bytes with the room it takes (none for an uncharged one), given back when the
// buffer goes. Never let one go while holding a lock a room waiter takes.
class HeldBuffer {
 public:
  HeldBuffer() = default;
  // Room for `capacity` bytes must have been taken from `charge`'s room already.
  HeldBuffer(std::size_t capacity, std::shared_ptr<BodyCharge> charge);
  // A copy of `bytes` that takes no room.
  static HeldBuffer copy_of(std::span<const std::byte> bytes);
  ~HeldBuffer();
  HeldBuffer(HeldBuffer&& other) noexcept;
  HeldBuffer& operator=(HeldBuffer&& other) noexcept;
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;

  std::span<const std::byte> bytes() const noexcept { return bytes_; }
  bool empty() const noexcept { return bytes_.empty(); }
  // What can still be appended without growing the buffer.
  std::size_t spare() const noexcept { return charged_ - bytes_.size(); }
  void append(std::span<const std::byte> block);

 private:
  void give_back() noexcept;

  std::vector<std::byte> bytes_;
  std::size_t charged_ = 0;
  std::shared_ptr<BodyCharge> charge_;
};

}  // namespace tarvin::utils::detail
