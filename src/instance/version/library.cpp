#include "instance/version/library.hpp"

#include "instance/detail/url_codecs.hpp"
#include "instance/version/version_json.hpp"

namespace tarvin::instance {

const utils::Url& empty_download_url() {
  static const utils::Url url = *utils::Url::parse(kEmptyDownloadUrl);
  return url;
}

const utils::json::Record<Download>& json_codec(utils::json::For<Download>) {
  namespace json = utils::json;
  // "url" is required, so every read replaces it: reads start from the blank URL, which copies
  // without allocating, rather than from the empty-download marker.
  static const auto record =
      json::record<Download>("Download", json::field("sha1", &Download::sha1),
                             json::field("url", &Download::url).with(detail::DownloadUrlCodec{}),
                             json::field("size", &Download::size))
          .made_with([] { return Download{.sha1 = {}, .url = utils::Url::blank(), .size = 0}; });
  return record;
}

const utils::json::Record<LibraryDownloads>& json_codec(utils::json::For<LibraryDownloads>) {
  namespace json = utils::json;
  static const auto record = json::record<LibraryDownloads>(
      "LibraryDownloads", json::field("artifact", &LibraryDownloads::artifact),
      json::field("classifiers", &LibraryDownloads::classifiers));
  return record;
}

const utils::json::Record<Library>& json_codec(utils::json::For<Library>) {
  namespace json = utils::json;
  static const auto record = json::record<Library>(
      "Library", json::field("name", &Library::name), json::field("downloads", &Library::downloads),
      json::field("rules", &Library::rules),
      json::field("url", &Library::url).with(json::optional_of(detail::AbsoluteUrlCodec{})),
      json::field("sha1", &Library::sha1), json::field("size", &Library::size),
      json::field("natives", &Library::natives));
  return record;
}

}  // namespace tarvin::instance

template class tarvin::utils::json::Record<tarvin::instance::Download>;
template class tarvin::utils::json::Record<tarvin::instance::LibraryDownloads>;
template class tarvin::utils::json::Record<tarvin::instance::Library>;
