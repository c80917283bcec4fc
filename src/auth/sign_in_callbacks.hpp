#pragma once

// The backend's two implementations of AuthUiCallbacks: one for adding an account, one for the
// sign-in of a launch. Both show prompts to the interface as backend events; the launch one also
// tells the run loop which instance waits on a prompt, through a sink the backend supplies.
//
//   auto callbacks = std::make_shared<LaunchAuthCallbacks>(
//       handle, events, [tasks](std::optional<std::string> waiting) {
//         tasks.send(BackendTaskMessage{AuthPromptText{std::move(waiting)}});
//       });

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "auth/ui_callbacks.hpp"
#include "bridge/bridge.hpp"

namespace tarvin::auth {

namespace detail {
// What both implementations keep: the prompt shown now and the nickname, under one lock.
class PromptStateCallbacks : public AuthUiCallbacks {
 public:
  std::optional<AuthPrompt> current_auth_prompt() override;
  std::string offline_nickname() override;
  void empty_hook() override {}
  void set_offline_nickname(std::string nickname) override;

 protected:
  void remember_prompt(AuthPrompt prompt);
  void forget_prompt();

 private:
  mutable std::mutex mutex_;
  std::optional<AuthPrompt> prompt_;
  std::optional<std::string> nickname_;
};
}  // namespace detail

// Prompts go to the interface with the target "adding an account".
class AddAccountAuthCallbacks final : public detail::PromptStateCallbacks {
 public:
  explicit AddAccountAuthCallbacks(bridge::EventSender events) : events_(std::move(events)) {}

  void show_auth_prompt(AuthPrompt prompt) override;
  void finish_auth_prompt() override;

 private:
  bridge::EventSender events_;
};

// Prompts go to the interface with the launching instance as their target, and the run loop
// learns the instance's handle while its prompt shows (none once it ended).
class LaunchAuthCallbacks final : public detail::PromptStateCallbacks {
 public:
  using PromptInstanceSink = std::function<void(std::optional<std::string> handle)>;

  LaunchAuthCallbacks(std::string handle, bridge::EventSender events,
                      PromptInstanceSink prompt_instance)
      : handle_(std::move(handle)),
        events_(std::move(events)),
        prompt_instance_(std::move(prompt_instance)) {}

  void show_auth_prompt(AuthPrompt prompt) override;
  void finish_auth_prompt() override;

 private:
  std::string handle_;
  bridge::EventSender events_;
  PromptInstanceSink prompt_instance_;
};

}  // namespace tarvin::auth
