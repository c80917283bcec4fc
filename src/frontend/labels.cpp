#include "frontend/labels.hpp"

#include <variant>

#include <fmt/format.h>

#include "utils/text/utf8.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

constexpr utils::Tr kOffline{"Офлайн", "Offline"};

struct LongName {
  std::string operator()(const instance::MicrosoftProviderConfig&) const { return "Microsoft"; }
  std::string operator()(const instance::TGProviderConfig& tg) const {
    return fmt::format("Telegram ({})", tg.auth_base_url);
  }
  std::string operator()(const instance::ElyByProviderConfig&) const { return "Ely.by"; }
  std::string operator()(const instance::OfflineProviderConfig&) const { return kOffline.str(); }
};

struct ShortName {
  std::string operator()(const instance::MicrosoftProviderConfig&) const { return "Microsoft"; }
  std::string operator()(const instance::TGProviderConfig&) const { return "Telegram"; }
  std::string operator()(const instance::ElyByProviderConfig&) const { return "Ely.by"; }
  std::string operator()(const instance::OfflineProviderConfig&) const { return kOffline.str(); }
};

}  // namespace

std::string provider_label(const instance::AuthProviderConfig& config) {
  return std::visit(LongName{}, static_cast<const instance::AuthProviderConfig::variant&>(config));
}

std::string provider_short_label(const instance::AuthProviderConfig& config) {
  return std::visit(ShortName{}, static_cast<const instance::AuthProviderConfig::variant&>(config));
}

std::vector<std::string> name_initials(std::string_view name) {
  std::vector<std::string> initials;
  std::size_t at = 0;
  while (at < name.size() && initials.size() < 2) {
    if (name[at] == ' ') {
      ++at;
      continue;
    }
    const utils::Utf8Step step = utils::decode_utf8_step(name.substr(at));
    if (step.valid) {
      initials.emplace_back(name.substr(at, step.length));
    } else {
      initials.emplace_back();
      utils::append_utf8(initials.back(), utils::kReplacementCharacter);
    }
    const std::size_t blank = name.find(' ', at);
    at = blank == std::string_view::npos ? name.size() : blank;
  }
  return initials;
}

}  // namespace tarvin::frontend
