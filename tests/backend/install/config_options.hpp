#pragma once

// Short spellings of config options for the patching tables: K("a"), I(0), J("[1]").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "instance/content/content_rules.hpp"
#include "utils/json/json.hpp"

namespace tarvin::backend::test_options {

using instance::ConfigOption;
using instance::EitherUntagged;
using Path = std::vector<EitherUntagged>;

inline EitherUntagged K(const char* key) { return EitherUntagged(std::string(key)); }
inline EitherUntagged I(std::uint64_t index) { return EitherUntagged(index); }

// Text that does not parse fails the running test and yields a default value, so a mistyped table
// row never reads an empty result.
inline utils::json::FreeValue J(std::string_view text) {
  auto value = utils::json::parse_free(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : utils::json::FreeValue();
}

inline ConfigOption option(Path key, std::string_view value) { return {std::move(key), J(value)}; }

}  // namespace tarvin::backend::test_options
