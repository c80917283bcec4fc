#include "instance/version/authlib.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace tarvin::instance {
namespace {

// The agent project's own maven group; the published file is named "authlib-injector-1.2.8.jar",
// but the library path follows the maven name.
constexpr std::string_view kAuthlibInjectorName = "moe.yushi:authlibinjector:1.2.8";
constexpr std::string_view kAuthlibInjectorUrl =
    "https://github.com/yushijinhun/authlib-injector/releases/download/v1.2.8/"
    "authlib-injector-1.2.8.jar";
constexpr std::uint64_t kAuthlibInjectorSize = 349681;
// SHA-1 of the published authlib-injector-1.2.8.jar: the agent runs inside the game, so only this
// exact file is ever placed.
constexpr std::string_view kAuthlibInjectorSha1 = "0e0e66d8a4f91a26f33b9c09f5cdffce4a11f0b8";

Library build_record() {
  auto url = utils::Url::parse(kAuthlibInjectorUrl);
  if (!url) {
    // A fixed, well-formed text: only a broken URL parser gets here.
    fmt::print(stderr, "pinned authlib-injector URL does not parse: {}\n", url.error().message());
    std::abort();
  }
  Download artifact{std::string(kAuthlibInjectorSha1), std::move(*url), kAuthlibInjectorSize};
  return Library{.name = std::string(kAuthlibInjectorName),
                 .downloads = LibraryDownloads{.artifact = std::move(artifact)}};
}

}  // namespace

Library pinned_authlib_injector_library() {
  static const Library record = build_record();
  return record;
}

}  // namespace tarvin::instance
