#pragma once

// The record templates for provider configs. A config is read and written inside many records, so
// its codecs are instantiated once, in auth_provider_config.cpp: a file that reads or writes a
// record holding one includes this header instead of utils/json/json.hpp.

#include "utils/auth_provider_config.hpp"
#include "utils/json/json.hpp"

extern template class tarvin::utils::json::Record<tarvin::utils::TGProviderConfig>;
extern template class tarvin::utils::json::Record<tarvin::utils::ElyByProviderConfig>;
extern template class tarvin::utils::json::Tagged<tarvin::utils::AuthProviderConfig>;
