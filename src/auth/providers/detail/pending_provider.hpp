/*
 * Supplies a provider whose sign-in and identity check fail locally, with an error wrapped as that
 * of the chosen provider. The error has no HTTP status, so run_auth_flow ends with it when
 * checking stored tokens, instead of taking them for refused and trying to renew them or sign in.
 */
#pragma once

// Stands in for a provider whose implementation is not in the build yet: every operation that
// could reach a service fails, so nothing signs in by mistake. Each provider's own file replaces
// its pending maker.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/provider.hpp"

namespace tarvin::auth::providers::detail {

class PendingProviderError final : public utils::Error {
 public:
  explicit PendingProviderError(std::string_view provider) : provider_(provider) {}
  std::string message() const override {
    return fmt::format("{} sign-in is not available in this build", provider_);
  }
  std::string debug() const override { return "Pending"; }
  // Not an override: ProviderErrorType requires this member, and the AuthProviderError factories
  // would reject the class without it.
  std::optional<std::uint16_t> network_status() const noexcept { return std::nullopt; }

 private:
  // An owned copy, since the error moves into shared ownership and may outlive the provider that
  // made it.
  std::string provider_;
};

class PendingProvider final : public AuthProvider {
 public:
  PendingProvider(AuthProviderError::Provider kind, std::string_view name)
      : kind_(kind), name_(name) {}

  std::expected<AuthTokens, AuthProviderError> authenticate(const utils::http::Client&,
                                                            std::shared_ptr<AuthUiCallbacks>,
                                                            std::stop_token) const override {
    return std::unexpected(failure());
  }
  std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const utils::http::Client&, std::string, std::stop_token) const override {
    // A success holding an empty optional, which tells the caller to sign in again.
    return std::optional<AuthTokens>();
  }
  std::expected<UserInfo, AuthProviderError> fetch_user_info(const utils::http::Client&,
                                                             std::string_view,
                                                             std::stop_token) const override {
    return std::unexpected(failure());
  }
  std::optional<std::string> authlib_injector_url() const override { return std::nullopt; }

 private:
  AuthProviderError failure() const {
    PendingProviderError error(name_);
    switch (kind_) {
      case AuthProviderError::Provider::Telegram:
        return AuthProviderError::telegram(error);
      case AuthProviderError::Provider::Microsoft:
        return AuthProviderError::microsoft(error);
      case AuthProviderError::Provider::ElyBy:
        // Leaves the switch for the final return, which also gives the function a result for a
        // value outside the enumerators.
        break;
    }
    return AuthProviderError::elyby(error);
  }

  AuthProviderError::Provider kind_;
  std::string name_;
};

}  // namespace tarvin::auth::providers::detail
