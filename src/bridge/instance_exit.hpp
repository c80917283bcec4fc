#pragma once

// How one launch of an instance ended.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvin::bridge {

enum class InstanceExitKind : std::uint32_t {
  ExitedSuccessfully = 0,  // exit code 0
  ExitedWithCode = 1,      // any other code; a game ended by signal N counts as 128 + N
  Terminated = 2,          // the launcher ended it on request
  FailedToLaunch = 3,      // it never ran, or waiting for it failed
};

struct InstanceExitStatus {
  InstanceExitKind kind = InstanceExitKind::ExitedSuccessfully;
  std::int32_t code = 0;               // meaningful for ExitedWithCode only
  std::optional<std::string> message;  // present for FailedToLaunch only

  friend bool operator==(const InstanceExitStatus&, const InstanceExitStatus&) = default;
};

}  // namespace tarvin::bridge
