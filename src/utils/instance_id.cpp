/*
 * Checks instance ids, and gives instance handles their debug text and JSON form. An id is trimmed
 * and then tested for emptiness, length and characters, while a handle's string goes in and out of
 * JSON without those checks.
 */
#include "utils/instance_id.hpp"

#include <fmt/format.h>

#include "utils/json/json.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z][a-z0-9_-]*$ over the whole text.
bool matches_id_pattern(std::string_view id) {
  if (id.empty() || !is_lower(id.front())) return false;
  // The front() test above has ruled out an empty id, so substr(1) cannot throw.
  for (char c : id.substr(1)) {
    if (!is_lower(c) && !is_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, InstanceIdError> validate_instance_id(std::string_view id) {
  std::string_view trimmed = trim_white_space(id);
  if (trimmed.empty()) return std::unexpected(InstanceIdError::Empty{});
  // Counts bytes: 64 pass, 65 fail. It comes before the character test, so a long id with bad
  // characters is reported as too long.
  if (trimmed.size() > kMaxInstanceIdLength) return std::unexpected(InstanceIdError::TooLong{});
  if (!matches_id_pattern(trimmed)) return std::unexpected(InstanceIdError::InvalidCharacters{});
  // Copied because `trimmed` may point into the caller's text.
  return std::string(trimmed);
}

std::string InstanceHandle::debug() const {
  return fmt::format("InstanceHandle({})", debug_quote(value));
}

std::string InstanceHandle::debug_pretty() const {
  return fmt::format("InstanceHandle(\n    {},\n)", debug_quote(value));
}

std::expected<InstanceHandle, json::Error> InstanceHandleCodec::read(const json::In& in) const {
  auto text = in.read<std::string>();
  if (!text) return std::unexpected(std::move(text).error());
  return InstanceHandle{std::move(*text)};
}

void InstanceHandleCodec::write(json::Writer& writer, const InstanceHandle& handle) const {
  writer.string(handle.value);
}

const InstanceHandleCodec& json_codec(json::For<InstanceHandle>) {
  static const InstanceHandleCodec codec;
  return codec;
}

}  // namespace tarvin::utils
