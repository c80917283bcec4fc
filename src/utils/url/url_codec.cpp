/*
 * Reads an absolute URL from a JSON string and writes one back as its href, turning parser errors
 * into JSON errors.
 */
#include "utils/url/url_codec.hpp"

#include <fmt/format.h>

#include "utils/json/json.hpp"

namespace tarvin::utils {

json::Result<Url> AbsoluteUrlCodec::read(const json::In& in) const {
  if (in.kind() != json::Kind::String) {
    return std::unexpected(in.invalid_type("a string representing an URL"));
  }
  // A view of the text; `scratch` holds it when it had escapes.
  std::string scratch;
  auto text = in.read_text(scratch);
  if (!text) return std::unexpected(std::move(text.error()));
  // No base is given, so a relative reference such as "a/b" is refused. `scratch` must still be
  // alive here.
  auto url = Url::parse(*text);
  if (!url) {
    return std::unexpected(
        in.custom(fmt::format("{}: {}", url.error().message(), debug_quote(*text))));
  }
  return std::move(*url);
}

void AbsoluteUrlCodec::write(json::Writer& writer, const Url& url) const {
  writer.string(url.href());
}

}  // namespace tarvin::utils
