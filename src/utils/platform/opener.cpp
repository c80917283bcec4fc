/*
 * Parses a link and lets only http and https through, returning the parser's serialisation rather
 * than the text that came in.
 */
#include "utils/platform/opener.hpp"

#include "utils/url/url.hpp"

namespace tarvin::utils::platform {

std::expected<std::string, IoError> openable_link(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return std::unexpected(
        IoError::custom(IoError::Kind::InvalidInput, "only http and https links are opened"));
  }
  return parsed->href();
}

}  // namespace tarvin::utils::platform
