/*
 * Keeps the current prompt and the offline nickname behind one mutex and turns prompt changes into
 * backend events. Showing or finishing a prompt updates the stored state first and sends the event
 * after the lock is released, so a receiver that asks for the current prompt does not block on the
 * sender.
 */
#include "auth/sign_in_callbacks.hpp"

#include <utility>

namespace tarvin::auth {

namespace detail {

std::optional<AuthPrompt> PromptStateCallbacks::current_auth_prompt() {
  std::lock_guard lock(mutex_);
  return prompt_;
}

std::string PromptStateCallbacks::offline_nickname() {
  std::lock_guard lock(mutex_);
  // Falls back only while no nickname was set; one set to an empty string is returned empty.
  return nickname_ ? *nickname_ : std::string(kDefaultOfflineNickname);
}

void PromptStateCallbacks::set_offline_nickname(std::string nickname) {
  std::lock_guard lock(mutex_);
  nickname_ = std::move(nickname);
}

void PromptStateCallbacks::remember_prompt(AuthPrompt prompt) {
  std::lock_guard lock(mutex_);
  prompt_ = std::move(prompt);
}

void PromptStateCallbacks::forget_prompt() {
  std::lock_guard lock(mutex_);
  prompt_.reset();
}

}  // namespace detail

void AddAccountAuthCallbacks::show_auth_prompt(AuthPrompt prompt) {
  remember_prompt(prompt);
  events_.send(bridge::AuthPromptEvent{.target = bridge::AuthTarget::AddAccount{},
                                       .prompt = std::move(prompt)});
}

void AddAccountAuthCallbacks::finish_auth_prompt() {
  forget_prompt();
  events_.send(bridge::AuthFinished{});
}

void LaunchAuthCallbacks::show_auth_prompt(AuthPrompt prompt) {
  remember_prompt(prompt);
  events_.send(bridge::AuthPromptEvent{.target = bridge::AuthTarget::Instance{handle_},
                                       .prompt = std::move(prompt)});
  // The sink may be empty, and calling an empty std::function throws std::bad_function_call.
  if (prompt_instance_) prompt_instance_(handle_);
}

void LaunchAuthCallbacks::finish_auth_prompt() {
  forget_prompt();
  events_.send(bridge::AuthFinished{});
  if (prompt_instance_) prompt_instance_(std::nullopt);
}

}  // namespace tarvin::auth
