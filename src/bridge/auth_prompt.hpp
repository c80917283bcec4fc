#pragma once

// What a running sign-in shows the user, and what the sign-in is for. Both travel inside backend
// events; the account providers make the prompts.

#include <string>
#include <variant>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace tarvin::bridge {

// A page or link the user must open (the Ely.by authorize page, the Telegram bot link).
struct AuthPromptLink {
  std::string url;
  friend bool operator==(const AuthPromptLink&, const AuthPromptLink&) = default;
};

// A page to open and a code to enter or confirm there (the Microsoft device code).
struct AuthPromptLinkCode {
  std::string url;
  std::string code;
  friend bool operator==(const AuthPromptLinkCode&, const AuthPromptLinkCode&) = default;
};

struct AuthPrompt : std::variant<AuthPromptLink, AuthPromptLinkCode> {
  using variant::variant;
  using Link = AuthPromptLink;
  using LinkCode = AuthPromptLinkCode;

  // The page of either form.
  const std::string& url() const noexcept {
    return std::visit([](const auto& prompt) -> const std::string& { return prompt.url; }, *this);
  }

  // Link { url: "…" } or LinkCode { url: "…", code: "…" }.
  std::string debug() const {
    if (const auto* link = std::get_if<Link>(this)) {
      return fmt::format("Link {{ url: {} }}", utils::debug_quote(link->url));
    }
    const auto& link_code = std::get<LinkCode>(*this);
    return fmt::format("LinkCode {{ url: {}, code: {} }}", utils::debug_quote(link_code.url),
                       utils::debug_quote(link_code.code));
  }
};

// The user is adding an account.
struct AuthTargetAddAccount {
  friend bool operator==(const AuthTargetAddAccount&, const AuthTargetAddAccount&) = default;
};

// The sign-in runs for the launch of this instance.
struct AuthTargetInstance {
  std::string handle;
  friend bool operator==(const AuthTargetInstance&, const AuthTargetInstance&) = default;
};

struct AuthTarget : std::variant<AuthTargetAddAccount, AuthTargetInstance> {
  using variant::variant;
  using AddAccount = AuthTargetAddAccount;
  using Instance = AuthTargetInstance;

  // AddAccount or Instance { handle: "…" }.
  std::string debug() const {
    if (const auto* instance = std::get_if<Instance>(this)) {
      return fmt::format("Instance {{ handle: {} }}", utils::debug_quote(instance->handle));
    }
    return "AddAccount";
  }
};

}  // namespace tarvin::bridge
