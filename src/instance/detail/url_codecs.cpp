/*
 * Reads and writes a download URL as a JSON string, treating the empty text apart from the parser
 * in both directions.
 */
#include "instance/detail/url_codecs.hpp"

#include "instance/version/library.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance::detail {
namespace {

namespace json = utils::json;

constexpr std::string_view kExpectedUrl = "a string representing an URL";

// A view of the text; `scratch` holds it when it had escapes.
json::Result<std::string_view> url_text(const json::In& in, std::string& scratch) {
  if (in.kind() != json::Kind::String) return std::unexpected(in.invalid_type(kExpectedUrl));
  return in.read_text(scratch);
}

}  // namespace

json::Result<utils::Url> DownloadUrlCodec::read(const json::In& in) const {
  // Must outlive `text`, which may be a view into it.
  std::string scratch;
  auto text = url_text(in, scratch);
  if (!text) return std::unexpected(std::move(text.error()));
  // Taken before parsing, so "" is accepted as a value instead of depending on the URL parser.
  if (text->empty()) return empty_download_url();
  auto url = utils::Url::parse(*text);
  if (!url) return std::unexpected(in.custom(url.error().message()));
  return std::move(*url);
}

void DownloadUrlCodec::write(json::Writer& writer, const utils::Url& url) const {
  // The comparison is by text, so a URL equal to the placeholder is written as "" however it was
  // made.
  writer.string(url.href() == kEmptyDownloadUrl ? std::string_view() : url.href());
}

}  // namespace tarvin::instance::detail
