/*
 * Replaces a secret with a fixed marker that does not even betray its length, while absent, empty
 * and set values stay distinguishable.
 */
#include "auth/detail/redact.hpp"

#include <fmt/format.h>

#include "instance/auth_provider_config.hpp"

namespace tarvin::auth::detail {

std::string redacted(std::string_view secret) {
  if (secret.empty()) return "\"\"";
  return std::string(instance::kRedactedSecret);
}

std::string redacted_optional(const std::optional<std::string>& secret) {
  if (!secret) return "None";
  return fmt::format("Some({})", redacted(*secret));
}

}  // namespace tarvin::auth::detail
