#pragma once

// One maker per configuration kind, each defined beside its provider (providers/<name>.cpp), so
// make_auth_provider needs to know no provider class.

#include <memory>

#include "auth/provider.hpp"
#include "instance/auth_provider_config.hpp"

namespace tarvin::auth::providers {

std::unique_ptr<AuthProvider> make_provider(const instance::MicrosoftAuthProvider& config);
std::unique_ptr<AuthProvider> make_provider(const instance::TGAuthProvider& config);
std::unique_ptr<AuthProvider> make_provider(const instance::ElyByAuthProvider& config);
std::unique_ptr<AuthProvider> make_provider(const instance::OfflineAuthProvider& config);

}  // namespace tarvin::auth::providers
