#include "instance/version/authlib.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "utils/net/endpoints.hpp"

namespace tarvin::instance {
namespace {

// The agent project's own maven group; the published file is named "authlib-injector-1.2.8.jar",
// but the library path follows the maven name.
constexpr std::string_view kAuthlibInjectorName = "moe.yushi:authlibinjector:1.2.8";
constexpr std::string_view kAuthlibInjectorPath =
    "/yushijinhun/authlib-injector/releases/download/v1.2.8/authlib-injector-1.2.8.jar";
constexpr std::uint64_t kAuthlibInjectorSize = 349681;
// SHA-1 of the published authlib-injector-1.2.8.jar: the agent runs inside the game, so only this
// exact file is ever placed.
constexpr std::string_view kAuthlibInjectorSha1 = "0e0e66d8a4f91a26f33b9c09f5cdffce4a11f0b8";

Library build_record(const utils::Url& host) {
  // An absolute path always resolves against a host URL; only a broken URL parser fails here.
  auto url = host.join(kAuthlibInjectorPath);
  if (!url) {
    fmt::print(stderr, "pinned authlib-injector URL does not resolve: {}\n", url.error().message());
    std::abort();
  }
  Download artifact{std::string(kAuthlibInjectorSha1), std::move(*url), kAuthlibInjectorSize};
  return Library{.name = std::string(kAuthlibInjectorName),
                 .downloads = LibraryDownloads{.artifact = std::move(artifact)}};
}

}  // namespace

Library pinned_authlib_injector_library() {
  static const Library record =
      pinned_authlib_injector_library(utils::Endpoints{}.authlib_injector);
  return record;
}

Library pinned_authlib_injector_library(const utils::Url& host) { return build_record(host); }

}  // namespace tarvin::instance
