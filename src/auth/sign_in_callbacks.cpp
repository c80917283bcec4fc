#include "auth/sign_in_callbacks.hpp"

#include <utility>

namespace tarvin::auth {

namespace detail {

void PromptState::set_prompt(AuthPrompt prompt) {
  std::lock_guard lock(mutex_);
  prompt_ = std::move(prompt);
}

std::optional<AuthPrompt> PromptState::prompt() const {
  std::lock_guard lock(mutex_);
  return prompt_;
}

void PromptState::clear_prompt() {
  std::lock_guard lock(mutex_);
  prompt_.reset();
}

std::string PromptState::nickname() const {
  std::lock_guard lock(mutex_);
  return nickname_ ? *nickname_ : std::string(kDefaultOfflineNickname);
}

void PromptState::set_nickname(std::string nickname) {
  std::lock_guard lock(mutex_);
  nickname_ = std::move(nickname);
}

}  // namespace detail

void AddAccountAuthCallbacks::show_auth_prompt(AuthPrompt prompt) {
  state_.set_prompt(prompt);
  events_.send(bridge::AuthPromptEvent{.target = bridge::AuthTarget::AddAccount{},
                                       .prompt = std::move(prompt)});
}

void AddAccountAuthCallbacks::finish_auth_prompt() {
  state_.clear_prompt();
  events_.send(bridge::AuthFinished{});
}

void LaunchAuthCallbacks::show_auth_prompt(AuthPrompt prompt) {
  state_.set_prompt(prompt);
  events_.send(bridge::AuthPromptEvent{.target = bridge::AuthTarget::Instance{handle_},
                                       .prompt = std::move(prompt)});
  if (prompt_instance_) prompt_instance_(handle_);
}

void LaunchAuthCallbacks::finish_auth_prompt() {
  state_.clear_prompt();
  events_.send(bridge::AuthFinished{});
  if (prompt_instance_) prompt_instance_(std::nullopt);
}

}  // namespace tarvin::auth
