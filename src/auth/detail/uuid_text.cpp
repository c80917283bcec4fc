/*
 * Converts between JSON strings and UUID values; reading first takes the string and then parses
 * it, so a non-string and a malformed UUID fail in separate steps.
 */
#include "auth/detail/uuid_text.hpp"

#include <string>

#include <fmt/format.h>

#include "utils/json/json.hpp"

namespace tarvin::auth::detail {

namespace json = utils::json;

json::Result<utils::Uuid> parse_uuid_text(const json::In& at, std::string_view text) {
  auto uuid = utils::Uuid::parse(text);
  if (!uuid) {
    // The parser's own message is kept inside the JSON error.
    return std::unexpected(
        at.custom(fmt::format("UUID parsing failed: {}", uuid.error().message())));
  }
  return *uuid;
}

json::Result<utils::Uuid> UuidTextCodec::read(const json::In& in) const {
  auto text = in.read<std::string>();
  if (!text) return std::unexpected(std::move(text).error());
  return parse_uuid_text(in, *text);
}

void UuidTextCodec::write(json::Writer& writer, const utils::Uuid& uuid) const {
  writer.string(uuid.to_string());
}

}  // namespace tarvin::auth::detail
