#include "utils/download/detail/body_room.hpp"

#include <algorithm>
#include <utility>

namespace tarvin::utils::detail {

void BodyRoom::hold(std::size_t bytes) {
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

bool BodyRoom::take(std::size_t bytes, std::size_t body_held, std::weak_ptr<RoomWaiter> waiter) {
  std::lock_guard lock(mutex_);
  // A body's own bytes count here too, so that it is told when those come back. Room is never
  // refused when nothing is held (nothing would come back), however small the limits.
  const bool over_all = held_ > 0 && held_ + bytes > limit_;
  const bool over_body = body_held > 0 && body_held + bytes > body_limit_;
  if (over_all || over_body) {
    ++refusals_;
    waiting_.push_back(std::move(waiter));
    return false;
  }
  hold(bytes);
  return true;
}

void BodyRoom::take_anyway(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  hold(bytes);
}

void BodyRoom::give_back(std::size_t bytes) {
  std::vector<std::weak_ptr<RoomWaiter>> waiting;
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    waiting.swap(waiting_);
  }
  // Each waiter asks again and waits again when there is still too little.
  for (const auto& weak : waiting) {
    if (auto waiter = weak.lock()) waiter->room_given_back();
  }
}

std::size_t BodyRoom::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t BodyRoom::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::uint64_t BodyRoom::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

HeldBuffer::HeldBuffer(std::size_t capacity, std::shared_ptr<BodyCharge> charge)
    : charged_(capacity), charge_(std::move(charge)) {
  bytes_.reserve(capacity);
  charge_->held += capacity;
}

HeldBuffer HeldBuffer::copy_of(std::span<const std::byte> bytes) {
  HeldBuffer buffer;
  buffer.bytes_.assign(bytes.begin(), bytes.end());
  buffer.charged_ = bytes.size();
  return buffer;
}

HeldBuffer::~HeldBuffer() { give_back(); }

HeldBuffer::HeldBuffer(HeldBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      charged_(std::exchange(other.charged_, 0)),
      charge_(std::move(other.charge_)) {
  other.bytes_.clear();
}

HeldBuffer& HeldBuffer::operator=(HeldBuffer&& other) noexcept {
  if (this == &other) return *this;
  give_back();
  bytes_ = std::move(other.bytes_);
  other.bytes_.clear();
  charged_ = std::exchange(other.charged_, 0);
  charge_ = std::move(other.charge_);
  return *this;
}

void HeldBuffer::append(std::span<const std::byte> block) {
  bytes_.insert(bytes_.end(), block.begin(), block.end());
}

void HeldBuffer::give_back() noexcept {
  // The memory goes before the room does, so what the room counts is never less than what is held.
  std::vector<std::byte>().swap(bytes_);
  if (!charge_) return;
  charge_->held -= charged_;
  charge_->room->give_back(charged_);
  charge_.reset();
  charged_ = 0;
}

}  // namespace tarvin::utils::detail
