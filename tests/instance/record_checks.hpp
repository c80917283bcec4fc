#pragma once

// Small helpers for the record tests: read a text as T, and the refusal text of a read.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "utils/json/json.hpp"

namespace tarvin::instance::testing {

template <class T>
utils::json::Result<T> read_as(std::string_view text) {
  return utils::json::read<T>(text);
}

// The refusal text (without its position), or "<accepted>".
template <class T>
std::string refusal(std::string_view text) {
  auto result = utils::json::read<T>(text);
  if (result) return "<accepted>";
  return result.error().text();
}

// Reads `text`, writes the value back compactly and checks the written text.
template <class T>
void expect_round_trip(std::string_view text, std::string_view written) {
  auto value = utils::json::read<T>(text);
  ASSERT_TRUE(value.has_value()) << text << ": " << value.error().message();
  EXPECT_EQ(utils::json::write(*value), written) << text;
  auto again = utils::json::read<T>(utils::json::write(*value));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *value) << text;
}

}  // namespace tarvin::instance::testing
