#pragma once

// The provider configuration is a utils value (the interface carries it too); these names keep
// the instance library's callers unchanged.

#include "utils/auth_provider_config.hpp"

namespace tarvin::instance {

using utils::AuthProviderConfig;
using utils::ElyByProviderConfig;
using utils::kDefaultElyByLauncherName;
using utils::kRedactedSecret;
using utils::MicrosoftProviderConfig;
using utils::OfflineProviderConfig;
using utils::TGProviderConfig;

}  // namespace tarvin::instance
