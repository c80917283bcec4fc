#pragma once

// Waiting for a state in a test:
//
//   ASSERT_TRUE(tarvin::test::eventually([&] { return !fs::exists(folder); }));
//
// Only a failure waits the whole time, so the default is generous: the suite also runs while
// every processor is busy.

#include <chrono>
#include <functional>

namespace tarvin::test {

inline constexpr std::chrono::seconds kEventually{120};

// Polls `done` until it holds or `timeout` has passed; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventually);

}  // namespace tarvin::test
