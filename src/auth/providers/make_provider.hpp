#pragma once

// One maker per configuration kind, each defined beside its provider (providers/<name>.cpp), so
// make_auth_provider needs to know no provider class. Each gets the fixed hosts start-up handed
// down; a provider that calls none ignores them. A null opener means the system's.

#include <memory>

#include "auth/provider.hpp"
#include "instance/auth_provider_config.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/platform/opener.hpp"

namespace tarvin::auth::providers {

std::unique_ptr<AuthProvider> make_provider(const instance::MicrosoftProviderConfig& config,
                                            const utils::Endpoints& endpoints,
                                            std::shared_ptr<utils::platform::LinkOpener> opener);
std::unique_ptr<AuthProvider> make_provider(const instance::TGProviderConfig& config,
                                            const utils::Endpoints& endpoints,
                                            std::shared_ptr<utils::platform::LinkOpener> opener);
std::unique_ptr<AuthProvider> make_provider(const instance::ElyByProviderConfig& config,
                                            const utils::Endpoints& endpoints,
                                            std::shared_ptr<utils::platform::LinkOpener> opener);
std::unique_ptr<AuthProvider> make_provider(const instance::OfflineProviderConfig& config,
                                            const utils::Endpoints& endpoints,
                                            std::shared_ptr<utils::platform::LinkOpener> opener);

}  // namespace tarvin::auth::providers
