#pragma once

// Host parsing of the URL parser: IPv6 in brackets, opaque hosts of non-special URLs, and domains
// (percent-decoded, mapped through IDNA, then read as IPv4 when they end in a number).

#include <expected>
#include <string>
#include <string_view>

#include "utils/url/detail/url_record.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils::detail {

// Parses `input` as the host of a URL whose scheme is special or not, and appends its
// serialisation to `out`. `input` is not empty when `special` is set.
std::expected<UrlHostKind, UrlParseError::Kind> append_host(std::string& out,
                                                            std::string_view input, bool special);

}  // namespace tarvin::utils::detail
