#pragma once

// The members of an object whose keys are known and each given once, for readers that refuse
// anything else (a hand-written file that must say exactly what it means).

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json/json.hpp"

namespace tarvin::utils::json {

// As `in.members`, but `read(std::string_view key, const In& value) -> Result<bool>` answers
// false for a key it does not know, which fails as "unknown field `key`"; a key given again
// fails as "duplicate field `key`" before it is read.
template <class F>
Result<void> read_known_members(const In& in, std::string_view expected, F&& read) {
  std::vector<std::string> seen;
  return in.members(expected, [&](std::string_view key, const In& value) -> Result<void> {
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return std::unexpected(value.custom("duplicate field `" + std::string(key) + "`"));
    }
    seen.emplace_back(key);
    Result<bool> known = read(key, value);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) return std::unexpected(value.custom("unknown field `" + std::string(key) + "`"));
    return {};
  });
}

}  // namespace tarvin::utils::json
