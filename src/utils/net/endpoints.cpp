/*
 * Maps the record of service hosts to and from JSON through one table that pairs a key with a
 * pointer to its member. Reading, writing and pointing the hosts at one base all walk that table,
 * so its order is also the order of the written keys. A read starts from a record holding the
 * defaults and overwrites the members the input names.
 */
#include "utils/net/endpoints.hpp"

#include <array>
#include <utility>

#include "utils/json/known_members.hpp"
#include "utils/url/url_codec.hpp"

namespace tarvin::utils {
namespace {

// The JSON key of each member, in declared order.
constexpr std::array<std::pair<std::string_view, Url Endpoints::*>, 14> kMembers{{
    {"zulu_api", &Endpoints::zulu_api},
    {"elyby_account", &Endpoints::elyby_account},
    {"microsoft_login", &Endpoints::microsoft_login},
    {"xbox_user_auth", &Endpoints::xbox_user_auth},
    {"xbox_xsts", &Endpoints::xbox_xsts},
    {"minecraft_services", &Endpoints::minecraft_services},
    {"forge_files", &Endpoints::forge_files},
    {"forge_maven", &Endpoints::forge_maven},
    {"neoforge_maven", &Endpoints::neoforge_maven},
    {"version_manifest", &Endpoints::version_manifest},
    {"fabric_meta", &Endpoints::fabric_meta},
    {"log_paste", &Endpoints::log_paste},
    {"home_server", &Endpoints::home_server},
    {"authlib_injector", &Endpoints::authlib_injector},
}};
// A member added to the record needs its key here.
static_assert(sizeof(Endpoints) == kMembers.size() * sizeof(Url));

}  // namespace

Url Endpoints::default_url(std::string_view text) { return *Url::parse(text); }

// An absolute path always resolves against a host URL.
Url Endpoints::default_catalog_url() const { return *home_server.join(kDefaultCatalogPath); }

Endpoints Endpoints::all_at(const Url& base) {
  Endpoints endpoints;
  // Each default built above is replaced by a copy of `base`, so no public host remains in the
  // result.
  for (const auto& [name, member] : kMembers) endpoints.*member = base;
  return endpoints;
}

json::Result<bool> EndpointsCodec::read_member(std::string_view key, const json::In& value,
                                               Endpoints& endpoints) {
  for (const auto& [name, member] : kMembers) {
    if (name != key) continue;
    // The member is assigned after the URL has been read, so a refused value leaves the record as
    // it was.
    auto url = value.read_with(AbsoluteUrlCodec{});
    if (!url) return std::unexpected(std::move(url.error()));
    endpoints.*member = std::move(*url);
    return true;
  }
  // An unknown key is not an error here; the caller decides what it means.
  return false;
}

json::Result<Endpoints> EndpointsCodec::read(const json::In& in) const {
  Endpoints endpoints;
  // The callback fills the local record through a reference, and a failure drops that record, so
  // callers get no half-read one.
  auto read = json::read_known_members(in, "struct Endpoints",
                                       [&](std::string_view key, const json::In& value) {
                                         return read_member(key, value, endpoints);
                                       });
  if (!read) return std::unexpected(std::move(read.error()));
  return endpoints;
}

void EndpointsCodec::write(json::Writer& writer, const Endpoints& endpoints) const {
  writer.begin_object();
  for (const auto& [name, member] : kMembers) {
    writer.key(name);
    AbsoluteUrlCodec{}.write(writer, endpoints.*member);
  }
  writer.end_object();
}

// The codec is built on the first call and lives until the program ends, so the returned reference
// may be kept.
const EndpointsCodec& json_codec(json::For<Endpoints>) {
  static const EndpointsCodec codec;
  return codec;
}

}  // namespace tarvin::utils
