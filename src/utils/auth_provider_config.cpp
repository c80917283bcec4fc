/*
 * Gives the four provider kinds their tag, their diagnostic text and their JSON form. tag() and
 * the tagged codec share kTags and depend on its order matching the variant's alternatives, while
 * debug() picks its text by the type held. Each codec is a function-local static, built on first
 * use and handed out by reference.
 */
#include "utils/auth_provider_config.hpp"

#include <fmt/format.h>

#include "utils/auth_provider_config_json.hpp"
#include "utils/error.hpp"

namespace tarvin::utils {
namespace {

namespace json = utils::json;

// Entry i names variant alternative i: index 2 is ElyByProviderConfig, so its tag is "ely.by".
// Reordering the alternatives or this array alone would make tag() name the wrong provider.
constexpr std::string_view kTags[] = {"microsoft", "telegram", "ely.by", "offline"};

std::string_view json_kind_name(json::Kind kind) {
  switch (kind) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "boolean";
    case json::Kind::Number: return "number";
    case json::Kind::String: return "string";
    case json::Kind::Array: return "sequence";
    case json::Kind::Object: return "map";
  }
  return "value";
}

// The client secret is a text like any other, except that a refusal never quotes what was there.
struct SecretCodec {
  // The kind is checked first so that the refusal is worded here from the kind alone: a number
  // 12345 gives "invalid type: number, expected a string", without its digits.
  json::Result<std::string> read(const json::In& in) const {
    if (in.kind() != json::Kind::String) {
      return std::unexpected(
          in.custom(fmt::format("invalid type: {}, expected a string", json_kind_name(in.kind()))));
    }
    return in.read<std::string>();
  }
  // Writes the real secret. Redaction belongs to debug() only, as a placeholder written here would
  // be read back as the secret.
  void write(json::Writer& writer, const std::string& secret) const { writer.string(secret); }
};

std::string payload_debug(const MicrosoftProviderConfig&) {
  return "Microsoft(MicrosoftAuthProvider)";
}
std::string payload_debug(const OfflineProviderConfig&) { return "Offline(OfflineAuthProvider)"; }
std::string payload_debug(const TGProviderConfig& provider) {
  return fmt::format("Telegram(TGAuthProvider {{ auth_base_url: {} }})",
                     debug_quote(provider.auth_base_url));
}
// The placeholder stands in whatever the secret holds, so an empty secret and a set one look the
// same.
std::string payload_debug(const ElyByProviderConfig& provider) {
  return fmt::format(
      "ElyBy(ElyByAuthProvider {{ client_id: {}, client_secret: {}, launcher_name: {} }})",
      debug_quote(provider.client_id), kRedactedSecret, debug_quote(provider.launcher_name));
}

}  // namespace

// Relies on the variant holding a value, since index() is otherwise variant_npos and lies outside
// kTags.
std::string_view AuthProviderConfig::tag() const noexcept { return kTags[index()]; }

std::string AuthProviderConfig::debug() const {
  // Overload resolution picks the text, so a new alternative needs its own payload_debug.
  return std::visit([](const auto& provider) { return payload_debug(provider); },
                    static_cast<const variant&>(*this));
}

const json::Record<TGProviderConfig>& json_codec(json::For<TGProviderConfig>) {
  static const auto record = json::record<TGProviderConfig>(
      "TGAuthProvider", json::field("auth_base_url", &TGProviderConfig::auth_base_url));
  return record;
}

const json::Record<ElyByProviderConfig>& json_codec(json::For<ElyByProviderConfig>) {
  static const auto record = json::record<ElyByProviderConfig>(
      "ElyByAuthProvider", json::field("client_id", &ElyByProviderConfig::client_id),
      json::field("client_secret", &ElyByProviderConfig::client_secret).with(SecretCodec{}),
      json::field("launcher_name", &ElyByProviderConfig::launcher_name).or_default());
  return record;
}

const json::Tagged<AuthProviderConfig>& json_codec(json::For<AuthProviderConfig>) {
  // The tags are listed in the order of the variant's alternatives, as tag() has them.
  static const json::Tagged<AuthProviderConfig> tagged{"AuthProviderConfig",
                                                       "type",
                                                       {kTags[0], kTags[1], kTags[2], kTags[3]},
                                                       json::TaggedForms::ObjectOnly};
  return tagged;
}

}  // namespace tarvin::utils

// These definitions answer the extern template declarations in auth_provider_config_json.hpp,
// which keep including files from instantiating the codecs themselves.
template class tarvin::utils::json::Record<tarvin::utils::TGProviderConfig>;
template class tarvin::utils::json::Record<tarvin::utils::ElyByProviderConfig>;
template class tarvin::utils::json::Tagged<tarvin::utils::AuthProviderConfig>;
