// Until the Microsoft provider is built: its own file defines this maker and replaces this one.

#include "auth/providers/detail/pending_provider.hpp"
#include "auth/providers/make_provider.hpp"

namespace tarvin::auth::providers {

std::unique_ptr<AuthProvider> make_provider(const instance::MicrosoftAuthProvider&,
                                            const utils::Endpoints&) {
  return std::make_unique<detail::PendingProvider>(AuthProviderError::Provider::Microsoft,
                                                   "Microsoft");
}

}  // namespace tarvin::auth::providers
