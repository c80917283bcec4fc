#pragma once

// How the URLs of version documents are read and written.

#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"
#include "utils/url/url_codec.hpp"

namespace tarvin::instance::detail {

using utils::AbsoluteUrlCodec;

// The "url" of a download: an empty text stands for the empty-download marker, and a text that
// does not parse is refused with the parser's reason alone. The marker is written as "".
struct DownloadUrlCodec {
  utils::json::Result<utils::Url> read(const utils::json::In& in) const;
  void write(utils::json::Writer& writer, const utils::Url& url) const;
};

}  // namespace tarvin::instance::detail
