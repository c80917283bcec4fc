#pragma once

// What an account provider may ask of the user while it signs in. The handle is shared between
// the provider and the task that started the sign-in, so implementations guard their state with a
// lock and may be called from any thread. Every operation returns at once: none waits for the
// user.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/auth_prompt.hpp"

namespace tarvin::auth {

using AuthPrompt = bridge::AuthPrompt;

// The nickname of an offline sign-in when the user gave none.
inline constexpr std::string_view kDefaultOfflineNickname = "Player";

// Six operations, in this order.
class AuthUiCallbacks {
 public:
  virtual ~AuthUiCallbacks() = default;

  // Remembers the prompt as the current one and shows it to the user.
  virtual void show_auth_prompt(AuthPrompt prompt) = 0;
  // A copy of the current prompt, none when there is none.
  virtual std::optional<AuthPrompt> current_auth_prompt() = 0;
  // The step the prompt asked for is over: forget the prompt and take it off the screen.
  virtual void finish_auth_prompt() = 0;
  // The text last given to set_offline_nickname, or kDefaultOfflineNickname.
  virtual std::string offline_nickname() = 0;
  // Has no effect in either implementation.
  virtual void empty_hook() = 0;
  // Replaces the text that offline_nickname answers.
  virtual void set_offline_nickname(std::string nickname) = 0;
};

}  // namespace tarvin::auth
