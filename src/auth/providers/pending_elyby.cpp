// Until the Ely.by provider is built: its own file defines this maker and replaces this one.

#include "auth/providers/detail/pending_provider.hpp"
#include "auth/providers/make_provider.hpp"

namespace tarvin::auth::providers {

std::unique_ptr<AuthProvider> make_provider(const instance::ElyByAuthProvider&) {
  return std::make_unique<detail::PendingProvider>(AuthProviderError::Provider::ElyBy, "Ely.by");
}

}  // namespace tarvin::auth::providers
