#include "utils/instance_id.hpp"

#include <fmt/format.h>

#include "utils/json/json.hpp"

namespace tarvin::utils {
namespace {

// The Unicode White_Space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::size_t leading_space(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z][a-z0-9_-]*$ over the whole text.
bool matches_id_pattern(std::string_view id) {
  if (id.empty() || !is_lower(id.front())) return false;
  for (char c : id.substr(1)) {
    if (!is_lower(c) && !is_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, InstanceIdError> validate_instance_id(std::string_view id) {
  std::string_view trimmed = trim(id);
  if (trimmed.empty()) return std::unexpected(InstanceIdError::Empty{});
  if (trimmed.size() > kMaxInstanceIdLength) return std::unexpected(InstanceIdError::TooLong{});
  if (!matches_id_pattern(trimmed)) return std::unexpected(InstanceIdError::InvalidCharacters{});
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
