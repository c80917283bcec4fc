/*
 * Turns an HTTP body into UTF-8 text. The charset found in the Content-Type header picks the ICU
 * converter, and a body that needs no conversion, or whose conversion fails, goes on with its
 * bytes unchanged. Either way the byte-order mark is looked for last.
 */
#include "utils/net/response_text.hpp"

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include <unicode/ucnv.h>

#include "utils/text/text.hpp"

namespace tarvin::utils::http {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  const std::vector<std::string_view> parts = split(content_type, ';');
  for (std::string_view part : std::span(parts).subspan(1)) {
    std::string_view parameter = trim_ows(part);
    std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!ascii_iequals(trim_ows(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = trim_ows(parameter.substr(equals + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one. The
    // value "latin1" in quotes comes back as latin1.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::string response_text(const Response& response) {
  std::string text = response.body;
  auto content_type = response.head.header("Content-Type");
  std::optional<std::string> charset =
      content_type ? content_type_charset(*content_type) : std::nullopt;
  // ICU takes lengths as int32_t, so a longer body is left unconverted.
  if (charset && !ascii_iequals(*charset, "utf-8") && !ascii_iequals(*charset, "utf8") &&
      text.size() <= INT32_MAX) {
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(text.size());
    // With no target buffer this call only measures, so the overflow error is the expected outcome
    // here.
    int32_t needed =
        ucnv_convert("UTF-8", charset->c_str(), nullptr, 0, text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
      std::string converted(static_cast<std::size_t>(needed), '\0');
      status = U_ZERO_ERROR;
      needed = ucnv_convert("UTF-8", charset->c_str(), converted.data(), needed, text.data(),
                            length, &status);
      if (U_SUCCESS(status)) {
        converted.resize(static_cast<std::size_t>(needed));
        text = std::move(converted);
      }
    }
  }
  // Done after the conversion, so that a mark carried over from the source charset goes too.
  if (std::string_view(text).starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
  return text;
}

}  // namespace tarvin::utils::http
