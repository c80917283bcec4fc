#pragma once

// How an absolute URL is read from and written to JSON.

#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {

// An absolute URL in a JSON string, no trimming; a text that does not parse is refused with the
// parser's reason, ": " and the text quoted. Written as its serialisation.
struct AbsoluteUrlCodec {
  json::Result<Url> read(const json::In& in) const;
  void write(json::Writer& writer, const Url& url) const;
};

}  // namespace tarvin::utils
