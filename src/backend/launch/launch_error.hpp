/*
 * Defines LaunchError, one variant holding the ways a launch can fail. The simple cases come from
 * templates in utils that pair a name with a message template, and the two that carry a provider
 * are written here, so that both go through provider_variant_name. Cases such as Auth and Io wrap
 * the error of a lower layer, whose text fills the placeholder of their own message.
 */
#pragma once

// The error of a launch: everything that keeps an instance's game from starting. Its message is
// the text of a "failed to launch" exit.

#include <string>
#include <string_view>

#include "auth/flow.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/metadata.hpp"
#include "utils/error.hpp"
#include "utils/java/runtime.hpp"

namespace tarvin::backend {

// "Microsoft", "Telegram", "ElyBy" or "Offline": a provider as launch errors name it, never with
// its settings.
std::string_view provider_variant_name(const instance::AuthProviderConfig& provider) noexcept;

namespace launch_error {

template <utils::FixedString Name, utils::FixedString Template>
struct ProviderCase {
  static constexpr std::string_view name = Name.view();
  instance::AuthProviderConfig provider;

  std::string message() const {
    // The text is a template parameter, so fmt::runtime leaves the check of its placeholders to
    // run time; it needs to fit exactly the one argument given.
    return fmt::format(fmt::runtime(Template.view()), provider_variant_name(provider));
  }
  std::string debug() const { return fmt::format("{}({})", name, provider_variant_name(provider)); }
  // No lower error caused this one, so the chain of causes ends here.
  const utils::Error* source() const noexcept { return nullptr; }
};

struct IncompatibleAccount {
  static constexpr std::string_view name = "IncompatibleAccount";
  std::string account;
  instance::AuthProviderConfig required;

  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace launch_error

// The names in TARVIN_ERROR_CASES follow the order of the variant's cases one for one; keep the
// two lists in step when adding a case.
struct LaunchError
    : utils::VariantError<
          utils::TextCase<"InstanceNotFound", "installed instance {} was not found">,
          utils::TextCase<"AccountNotFound", "account {} was not found">,
          launch_error::IncompatibleAccount,
          launch_error::ProviderCase<"NoCompatibleAccount",
                                     "no account is available for auth provider {}">,
          utils::ErrorText<"NoAccount", "no account is available for launch">,
          utils::TextCase<"MissingClasspathEntry", "classpath entry does not exist: {}">,
          utils::TextCase<"MissingAuthlibInjector", "authlib-injector is missing at {}">,
          utils::ErrorCase<"InstanceMetadata", "failed while processing instance metadata: {}",
                           instance::InstanceMetadataError>,
          utils::ErrorCase<"Auth", "authentication failed: {}", auth::AuthFlowError>,
          utils::ErrorCase<"Io", "file I/O failed while launching: {}", utils::IoError>,
          utils::ErrorCase<"JavaPrepare", "failed to prepare Java for launch: {}",
                           utils::JavaInstallError>> {
  TARVIN_ERROR_CASES(InstanceNotFound, AccountNotFound, IncompatibleAccount, NoCompatibleAccount,
                     NoAccount, MissingClasspathEntry, MissingAuthlibInjector, InstanceMetadata,
                     Auth, Io, JavaPrepare);
};

}  // namespace tarvin::backend
