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
    return fmt::format(fmt::runtime(Template.view()), provider_variant_name(provider));
  }
  std::string debug() const { return fmt::format("{}({})", name, provider_variant_name(provider)); }
  const utils::Error* source() const noexcept { return nullptr; }
};

using InstanceNotFound = utils::TextCase<"InstanceNotFound", "installed instance {} was not found">;
using AccountNotFound = utils::TextCase<"AccountNotFound", "account {} was not found">;
struct IncompatibleAccount {
  static constexpr std::string_view name = "IncompatibleAccount";
  std::string account;
  instance::AuthProviderConfig required;

  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};
using NoCompatibleAccount =
    ProviderCase<"NoCompatibleAccount", "no account is available for auth provider {}">;
using NoAccount = utils::ErrorText<"NoAccount", "no account is available for launch">;
using MissingClasspathEntry =
    utils::TextCase<"MissingClasspathEntry", "classpath entry does not exist: {}">;
using MissingAuthlibInjector =
    utils::TextCase<"MissingAuthlibInjector", "authlib-injector is missing at {}">;
using InstanceMetadata =
    utils::ErrorCase<"InstanceMetadata", "failed while processing instance metadata: {}",
                     instance::InstanceMetadataError>;
using Auth = utils::ErrorCase<"Auth", "authentication failed: {}", auth::AuthFlowError>;
using Io = utils::ErrorCase<"Io", "file I/O failed while launching: {}", utils::IoError>;
using JavaPrepare = utils::ErrorCase<"JavaPrepare", "failed to prepare Java for launch: {}",
                                     utils::JavaInstallError>;

}  // namespace launch_error

struct LaunchError
    : utils::VariantError<launch_error::InstanceNotFound, launch_error::AccountNotFound,
                          launch_error::IncompatibleAccount, launch_error::NoCompatibleAccount,
                          launch_error::NoAccount, launch_error::MissingClasspathEntry,
                          launch_error::MissingAuthlibInjector, launch_error::InstanceMetadata,
                          launch_error::Auth, launch_error::Io, launch_error::JavaPrepare> {
  using VariantError::VariantError;
  using InstanceNotFound = Case<"InstanceNotFound">;
  using AccountNotFound = Case<"AccountNotFound">;
  using IncompatibleAccount = Case<"IncompatibleAccount">;
  using NoCompatibleAccount = Case<"NoCompatibleAccount">;
  using NoAccount = Case<"NoAccount">;
  using MissingClasspathEntry = Case<"MissingClasspathEntry">;
  using MissingAuthlibInjector = Case<"MissingAuthlibInjector">;
  using InstanceMetadata = Case<"InstanceMetadata">;
  using Auth = Case<"Auth">;
  using Io = Case<"Io">;
  using JavaPrepare = Case<"JavaPrepare">;
};

}  // namespace tarvin::backend
