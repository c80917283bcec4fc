#pragma once

// The basic URL parser of the URL Standard, writing the serialisation as it goes.

#include <expected>
#include <optional>
#include <string_view>

#include "utils/url/detail/url_record.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils::detail {

// How the shortcut for the common shape scans its input: with the widest vectors the processor
// has, or pinned to narrower ones, so that tests can compare each with the full parser.
enum class UrlScan { Widest, Sse2, Scalar };

// Parses `input` against an optional base.
std::expected<UrlRecord, UrlParseError::Kind> parse_url(std::string_view input,
                                                        const UrlRecord* base,
                                                        UrlScan scan = UrlScan::Widest);
// The same without the shortcut for the common shape: the whole state machine for every input.
std::expected<UrlRecord, UrlParseError::Kind> parse_url_general(std::string_view input,
                                                                const UrlRecord* base);

// The pathname setter: reads `path` as the path of `url`. No effect on an opaque path.
void set_url_path(UrlRecord& url, std::string_view path);

// The query setter: `query` (without "?") replaces the query; nullopt removes it.
void set_url_query(UrlRecord& url, std::optional<std::string_view> query);

}  // namespace tarvin::utils::detail
