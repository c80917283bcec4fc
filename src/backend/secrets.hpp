#pragma once

// The secrets the launcher knows never reach what it stores or uploads in the clear: the command
// lines it logs, the game's output in the launch log, the logs a user shares.
//
//   auto secrets = known_secrets(state.accounts);           // tokens, client secrets
//   std::string shown = mask_secrets(text, secrets);         // each one as "********"
//
//   SecretMaskingStream stream(secrets);                     // for output that comes in pieces
//   write(stream.feed(piece)); ...; write(stream.finish());

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/storage.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kSecretMask = "********";

// Every occurrence of any secret replaced by kSecretMask; where several begin at one place the
// longest is masked. Empty secrets mask nothing.
std::string mask_secrets(std::string_view text, std::span<const std::string> secrets);

// The access and refresh tokens of the stored accounts and the client secrets of their
// providers, each once. An offline account has none: its "token" is the player's name.
std::vector<std::string> known_secrets(const auth::AuthStorage& accounts);

// Masks text that arrives in pieces (a game's output), so that a secret split between two pieces
// is masked all the same. A line is handed on as soon as its line feed came; of an unfinished
// line only what no secret can still reach into (beyond a bound) is.
class SecretMaskingStream {
 public:
  explicit SecretMaskingStream(std::vector<std::string> secrets);

  // What may be written after `piece`.
  std::string feed(std::string_view piece);
  // The rest, at the end of the output.
  std::string finish();

 private:
  std::string take(std::size_t end);

  std::vector<std::string> secrets_;
  std::size_t longest_ = 0;
  bool line_feed_in_secret_ = false;
  std::string pending_;
};

}  // namespace tarvin::backend
