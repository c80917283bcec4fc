#pragma once

// The state of the launcher's self-update, carried by the UpdateStatus event.

#include <cstdint>
#include <string>
#include <variant>

#include "bridge/kind_tag.hpp"

namespace tarvin::bridge {

namespace update_state {
// The update check is running.
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct Downloading {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0: the size is unknown
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
// No update screen: the self-update is skipped, or the user went on to the launcher.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct UpToDate {
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
// The downloaded launcher is replacing the running one.
struct Applying {
  friend bool operator==(const Applying&, const Applying&) = default;
};
struct Failed {
  bool unreachable = false;  // the update server could not be reached, whatever the message
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The running launcher cannot be replaced: its file system is read-only.
struct ReadOnlyFilesystem {
  friend bool operator==(const ReadOnlyFilesystem&, const ReadOnlyFilesystem&) = default;
};
}  // namespace update_state

// Tags 0 Checking to 6 ReadOnlyFilesystem. Idle and UpToDate show no update screen.
struct UpdateState
    : std::variant<update_state::Checking, update_state::Downloading, update_state::Idle,
                   update_state::UpToDate, update_state::Applying, update_state::Failed,
                   update_state::ReadOnlyFilesystem> {
  using variant::variant;
  using Checking = update_state::Checking;
  using Downloading = update_state::Downloading;
  using Idle = update_state::Idle;
  using UpToDate = update_state::UpToDate;
  using Applying = update_state::Applying;
  using Failed = update_state::Failed;
  using ReadOnlyFilesystem = update_state::ReadOnlyFilesystem;

  friend bool operator==(const UpdateState& a, const UpdateState& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

static_assert(kind_tag<UpdateState::Checking, UpdateState::variant> == 0);
static_assert(kind_tag<UpdateState::Downloading, UpdateState::variant> == 1);
static_assert(kind_tag<UpdateState::Idle, UpdateState::variant> == 2);
static_assert(kind_tag<UpdateState::UpToDate, UpdateState::variant> == 3);
static_assert(kind_tag<UpdateState::Applying, UpdateState::variant> == 4);
static_assert(kind_tag<UpdateState::Failed, UpdateState::variant> == 5);
static_assert(kind_tag<UpdateState::ReadOnlyFilesystem, UpdateState::variant> == 6);

}  // namespace tarvin::bridge
