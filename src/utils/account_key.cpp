/*
 * Converts an account key to and from a JSON array of two strings, provider id first and username
 * second. Reading checks the array's shape before its elements, so a wrong length is reported as
 * such and not as a bad element.
 */
#include "utils/account_key.hpp"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "utils/json/json.hpp"

namespace tarvin::utils {
namespace {

constexpr std::string_view kAccountKeyShape = "a tuple of size 2";

}  // namespace

json::Result<AccountKey> AccountKeyCodec::read(const json::In& in) const {
  if (!in.value().is_array()) return std::unexpected(in.invalid_type(kAccountKeyShape));
  if (in.size() != 2) return std::unexpected(in.invalid_length(in.size(), kAccountKeyShape));
  AccountKey key;
  std::size_t index = 0;
  auto read = in.elements(kAccountKeyShape, [&](const json::In& element) -> json::Result<void> {
    auto text = element.read<std::string>();
    if (!text) return std::unexpected(std::move(text.error()));
    // The position alone tells the two strings apart. The length check above limits the index to 0
    // and 1, so the else branch can only be the username, which is taken without further checks.
    if (index++ == 0) {
      auto uuid = Uuid::parse(*text);
      if (!uuid) {
        return std::unexpected(
            element.custom(fmt::format("UUID parsing failed: {}", uuid.error().message())));
      }
      key.provider_id = *uuid;
    } else {
      key.username = std::move(*text);
    }
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return key;
}

void AccountKeyCodec::write(json::Writer& writer, const AccountKey& key) const {
  writer.begin_array();
  writer.string(key.provider_id.to_string());
  writer.string(key.username);
  writer.end_array();
}

}  // namespace tarvin::utils
