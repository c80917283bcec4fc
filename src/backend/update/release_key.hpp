#pragma once

// The public half of the project's release key: the self-update installs only an asset whose
// detached signature it verifies. The private half never enters the repository; see README's
// maintainer section and tools/sign-release.

#include <string_view>

namespace tarvin::backend {

inline constexpr std::string_view kReleasePublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEATbMN2bn8MCbpseEIPXrqIA2UY/xQgBXACZrNKPxSCZw=\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace tarvin::backend
