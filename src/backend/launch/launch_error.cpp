/*
 * Puts launch errors about accounts and providers into words, naming a provider by its kind alone
 * so that its settings stay out of the text.
 */
#include "backend/launch/launch_error.hpp"

#include <variant>

namespace tarvin::backend {

std::string_view provider_variant_name(const instance::AuthProviderConfig& provider) noexcept {
  struct Names {
    std::string_view operator()(const instance::MicrosoftProviderConfig&) const {
      return "Microsoft";
    }
    std::string_view operator()(const instance::TGProviderConfig&) const { return "Telegram"; }
    std::string_view operator()(const instance::ElyByProviderConfig&) const { return "ElyBy"; }
    std::string_view operator()(const instance::OfflineProviderConfig&) const { return "Offline"; }
  };
  // Names has one overload for each provider kind, so a new alternative in the variant does not
  // compile until it is given a name here.
  return std::visit(Names{}, static_cast<const instance::AuthProviderConfig::variant&>(provider));
}

namespace launch_error {

std::string IncompatibleAccount::message() const {
  return fmt::format("account {} is not compatible with required auth provider {}", account,
                     provider_variant_name(required));
}

std::string IncompatibleAccount::debug() const {
  // The doubled braces are fmt's escape for literal ones; the provider again appears by kind only.
  return fmt::format("IncompatibleAccount {{ account: {}, required: {} }}",
                     utils::debug_quote(account), provider_variant_name(required));
}

}  // namespace launch_error
}  // namespace tarvin::backend
