/*
 * Checks the two callback objects through which a sign-in talks to the user interface, one for
 * adding an account and one for launching an instance. Both store the nickname and the current
 * prompt for others to read, and both send an event when a prompt is shown and when it is
 * finished. The launch variant also calls a function, so that the run loop learns when it is
 * waiting for the user.
 */
#include "auth/sign_in_callbacks.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/runtime.hpp"

namespace tarvin::auth {
namespace {

namespace runtime = utils::runtime;

const AuthPrompt kLink = AuthPrompt::Link{.url = "https://t.me/bot?start=abc"};
const AuthPrompt kLinkCode = AuthPrompt::LinkCode{.url = "https://login/device", .code = "AB-12"};

// Takes what is already queued and stops at the first empty try_recv, so it does not wait for
// later events.
std::vector<bridge::BackendEvent> drain(runtime::Receiver<bridge::BackendEvent>& events) {
  std::vector<bridge::BackendEvent> out;
  while (auto event = events.try_recv()) out.push_back(std::move(*event));
  return out;
}

TEST(SignInCallbacks, KeepTheNicknameLastSet) {
  AddAccountAuthCallbacks add_account{bridge::EventSender()};
  LaunchAuthCallbacks launch("pack", bridge::EventSender(), nullptr);
  for (AuthUiCallbacks* callbacks :
       {static_cast<AuthUiCallbacks*>(&add_account), static_cast<AuthUiCallbacks*>(&launch)}) {
    // Both classes answer "Player" until a nickname has been set.
    EXPECT_EQ(callbacks->offline_nickname(), "Player");
    callbacks->set_offline_nickname("Steve");
    EXPECT_EQ(callbacks->offline_nickname(), "Steve");
    callbacks->set_offline_nickname("");
    EXPECT_EQ(callbacks->offline_nickname(), "");
    callbacks->empty_hook();
  }
}

TEST(SignInCallbacks, AddAccountShowsPromptsAsAddingAnAccount) {
  auto [sender, receiver] = runtime::channel<bridge::BackendEvent>();
  AddAccountAuthCallbacks callbacks(sender);
  EXPECT_EQ(callbacks.current_auth_prompt(), std::nullopt);

  callbacks.show_auth_prompt(kLinkCode);
  EXPECT_EQ(callbacks.current_auth_prompt(), kLinkCode);
  callbacks.finish_auth_prompt();
  EXPECT_EQ(callbacks.current_auth_prompt(), std::nullopt);

  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  const auto& shown = std::get<bridge::AuthPromptEvent>(events[0]);
  // The target tells the receiver where the prompt belongs; for the launch variant it names the
  // instance instead.
  EXPECT_EQ(shown.target, bridge::AuthTarget(bridge::AuthTarget::AddAccount{}));
  EXPECT_EQ(shown.prompt, kLinkCode);
  EXPECT_TRUE(std::holds_alternative<bridge::AuthFinished>(events[1]));
}

TEST(SignInCallbacks, LaunchShowsPromptsOnTheInstanceAndTellsTheRunLoop) {
  auto channel = runtime::channel<bridge::BackendEvent>();
  auto& receiver = channel.second;
  std::vector<std::optional<std::string>> waiting;
  // Draining inside the function checks the order: each call must find exactly one new event,
  // first the prompt and then its end. Sending the event after the call would leave the channel
  // empty here.
  LaunchAuthCallbacks callbacks("pack-1", channel.first, [&](std::optional<std::string> handle) {
    // The event is already on its way when the run loop hears of the prompt.
    EXPECT_EQ(drain(receiver).size(), 1u);
    waiting.push_back(std::move(handle));
  });

  callbacks.show_auth_prompt(kLink);
  EXPECT_EQ(callbacks.current_auth_prompt(), kLink);
  callbacks.finish_auth_prompt();
  EXPECT_EQ(callbacks.current_auth_prompt(), std::nullopt);

  // The handle marks the start of the wait, and nullopt marks its end.
  EXPECT_EQ(waiting, (std::vector<std::optional<std::string>>{"pack-1", std::nullopt}));
}

TEST(SignInCallbacks, LaunchPromptEventNamesTheInstance) {
  auto [sender, receiver] = runtime::channel<bridge::BackendEvent>();
  // Without a function for the run loop, the prompt event is still sent.
  LaunchAuthCallbacks callbacks("pack-1", sender, nullptr);
  callbacks.show_auth_prompt(kLink);
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 1u);
  const auto& shown = std::get<bridge::AuthPromptEvent>(events[0]);
  EXPECT_EQ(shown.target, bridge::AuthTarget(bridge::AuthTarget::Instance{"pack-1"}));
  EXPECT_EQ(shown.target.debug(), "Instance { handle: \"pack-1\" }");
  EXPECT_EQ(shown.prompt.debug(), "Link { url: \"https://t.me/bot?start=abc\" }");
  EXPECT_EQ(kLinkCode.debug(), "LinkCode { url: \"https://login/device\", code: \"AB-12\" }");
  EXPECT_EQ(bridge::AuthTarget(bridge::AuthTarget::AddAccount{}).debug(), "AddAccount");
}

}  // namespace
}  // namespace tarvin::auth
