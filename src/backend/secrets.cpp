#include "backend/secrets.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <variant>

namespace tarvin::backend {
namespace {

// An unfinished line is held back up to this size before its safe part goes out.
constexpr std::size_t kHeldLineBytes = 64 * 1024;

struct Match {
  std::size_t at;
  std::size_t length;
};

// The leftmost occurrence at or after `from`, the longest secret there.
std::optional<Match> next_match(std::string_view text, std::size_t from,
                                std::span<const std::string> secrets) {
  std::optional<Match> best;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    const std::size_t at = text.find(secret, from);
    if (at == std::string_view::npos) continue;
    if (!best || at < best->at || (at == best->at && secret.size() > best->length)) {
      best = Match{at, secret.size()};
    }
  }
  return best;
}

// Masks `text` up to `end`; a secret that begins before `end` is masked whole. Returns the masked
// part and how much of `text` it took.
std::pair<std::string, std::size_t> mask_until(std::string_view text, std::size_t end,
                                               std::span<const std::string> secrets) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::optional<Match> match = next_match(text, at, secrets);
    if (!match || match->at >= end) break;
    out.append(text.substr(at, match->at - at));
    out += kSecretMask;
    at = match->at + match->length;
  }
  if (at < end) {
    out.append(text.substr(at, end - at));
    at = end;
  }
  return {std::move(out), at};
}

}  // namespace

std::string mask_secrets(std::string_view text, std::span<const std::string> secrets) {
  return mask_until(text, text.size(), secrets).first;
}

std::vector<std::string> known_secrets(const auth::AuthStorage& accounts) {
  std::set<std::string> secrets;
  auto add = [&](const std::string& secret) {
    if (!secret.empty()) secrets.insert(secret);
  };
  for (const auth::StorageAccountEntry& account : accounts.data.accounts) {
    auto provider = accounts.data.providers.find(account.provider_id);
    const bool offline = provider != accounts.data.providers.end() &&
                         std::holds_alternative<utils::OfflineProviderConfig>(provider->second);
    if (offline) continue;
    add(account.access_token);
    if (account.refresh_token) add(*account.refresh_token);
  }
  for (const auto& [id, provider] : accounts.data.providers) {
    if (const auto* ely_by = std::get_if<utils::ElyByProviderConfig>(&provider)) {
      add(ely_by->client_secret);
    }
  }
  return {secrets.begin(), secrets.end()};
}

SecretMaskingStream::SecretMaskingStream(std::vector<std::string> secrets)
    : secrets_(std::move(secrets)) {
  std::erase_if(secrets_, [](const std::string& secret) { return secret.empty(); });
  for (const std::string& secret : secrets_) {
    longest_ = std::max(longest_, secret.size());
    line_feed_in_secret_ = line_feed_in_secret_ || secret.find('\n') != std::string::npos;
  }
}

std::string SecretMaskingStream::feed(std::string_view piece) {
  pending_.append(piece);
  if (secrets_.empty()) return take(pending_.size());
  // No secret reaches over a line feed, so everything up to the last one is settled.
  if (!line_feed_in_secret_) {
    const std::size_t line_end = pending_.rfind('\n');
    if (line_end != std::string::npos && pending_.size() - line_end - 1 <= kHeldLineBytes) {
      return take(line_end + 1);
    }
  }
  // A secret that begins before the last longest-1 bytes is wholly in sight.
  const std::size_t keep = std::max(longest_ - 1, line_feed_in_secret_ ? 0 : kHeldLineBytes);
  if (pending_.size() <= keep) return {};
  return take(pending_.size() - keep);
}

std::string SecretMaskingStream::finish() { return take(pending_.size()); }

std::string SecretMaskingStream::take(std::size_t end) {
  auto [out, taken] = mask_until(pending_, end, secrets_);
  pending_.erase(0, taken);
  return std::move(out);
}

}  // namespace tarvin::backend
