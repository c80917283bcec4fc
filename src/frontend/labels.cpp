/*
 * Builds display texts from backend values. Provider and status labels pick their text by the
 * alternative a variant holds, and translated words are looked up at each call, so a label must be
 * asked for again after a language change. The remaining functions filter instances by backend and
 * cut initials out of a name.
 */
#include "frontend/labels.hpp"

#include <variant>

#include <fmt/format.h>

#include "utils/text/utf8.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

constexpr utils::Tr kOffline{"Офлайн", "Offline"};

// One overload for each provider kind: std::visit does not compile if an alternative has none, so
// a new provider needs a name here and in ShortName.
struct LongName {
  std::string operator()(const utils::MicrosoftProviderConfig&) const { return "Microsoft"; }
  // The URL tells apart several Telegram accounts that use different auth servers.
  std::string operator()(const utils::TGProviderConfig& tg) const {
    return fmt::format("Telegram ({})", tg.auth_base_url);
  }
  std::string operator()(const utils::ElyByProviderConfig&) const { return "Ely.by"; }
  std::string operator()(const utils::OfflineProviderConfig&) const { return kOffline.str(); }
};

struct ShortName {
  std::string operator()(const utils::MicrosoftProviderConfig&) const { return "Microsoft"; }
  std::string operator()(const utils::TGProviderConfig&) const { return "Telegram"; }
  std::string operator()(const utils::ElyByProviderConfig&) const { return "Ely.by"; }
  std::string operator()(const utils::OfflineProviderConfig&) const { return kOffline.str(); }
};

}  // namespace

std::string provider_label(const utils::AuthProviderConfig& config) {
  return std::visit(LongName{}, static_cast<const utils::AuthProviderConfig::variant&>(config));
}

std::string provider_short_label(const utils::AuthProviderConfig& config) {
  return std::visit(ShortName{}, static_cast<const utils::AuthProviderConfig::variant&>(config));
}

std::string backend_status_label(const bridge::BackendFetchStatus& status) {
  using Status = bridge::BackendFetchStatus;
  if (std::holds_alternative<Status::NotFetched>(status)) {
    return utils::Tr{"не загружено", "not fetched"}.str();
  }
  if (std::holds_alternative<Status::Refreshing>(status)) {
    return utils::Tr{"Обновление...", "Refreshing..."}.str();
  }
  if (const auto* ready = std::get_if<Status::Ready>(&status)) {
    // The format string depends on the language at run time, so fmt cannot check it while
    // compiling; both translations must keep exactly one "{}" for the count.
    return fmt::format(fmt::runtime(utils::Tr{"Опубликовано: {}", "Published: {}"}.text()),
                       ready->instance_count);
  }
  if (std::holds_alternative<Status::Offline>(status)) {
    return utils::Tr{"офлайн", "offline"}.str();
  }
  // Failed must be the one alternative left here: std::get throws for any other, so a new status
  // needs its own branch above.
  return std::get<Status::Failed>(status).error_text;
}

std::vector<bridge::InstanceView> instances_of_backend(
    const std::vector<bridge::InstanceView>& instances, std::string_view backend_url) {
  std::vector<bridge::InstanceView> kept;
  for (const bridge::InstanceView& view : instances) {
    // Views without a backend URL are skipped before the comparison.
    if (view.backend_url && view.backend_url->href() == backend_url) kept.push_back(view);
  }
  return kept;
}

// "Big Red Dog" gives "B" and "R": the loop takes B, jumps to the blank at 3, skips it, takes R at
// 4 and stops at two. An empty or all-blank name gives no initials, and only the space character
// separates words.
std::vector<std::string> name_initials(std::string_view name) {
  std::vector<std::string> initials;
  std::size_t at = 0;
  while (at < name.size() && initials.size() < 2) {
    if (name[at] == ' ') {
      ++at;
      continue;
    }
    const utils::Utf8Step step = utils::decode_utf8_step(name.substr(at));
    // A character of several bytes is copied whole; a malformed one becomes the replacement
    // character, so every initial is valid UTF-8.
    if (step.valid) {
      initials.emplace_back(name.substr(at, step.length));
    } else {
      initials.emplace_back();
      utils::append_utf8(initials.back(), utils::kReplacementCharacter);
    }
    // Skips the rest of the word; without a further blank this ends the loop.
    const std::size_t blank = name.find(' ', at);
    at = blank == std::string_view::npos ? name.size() : blank;
  }
  return initials;
}

}  // namespace tarvin::frontend
