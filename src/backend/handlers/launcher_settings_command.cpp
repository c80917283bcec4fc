/*
 * Applies the launcher-wide settings to the state, switches the interface language and writes the
 * settings file. The state is changed before the save, so after a failed save the new values stay
 * in force in memory while the file was not updated as asked. The user gets a notice in that case.
 */
#include "backend/handlers/launcher_settings_command.hpp"

#include <string>

#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "backend/settings_file.hpp"
#include "utils/error_chain.hpp"
#include "utils/log.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

constexpr utils::Tr kSaveFailed{.ru = "Не удалось сохранить настройки лаунчера: ",
                                .en = "Failed to save launcher settings: "};

}  // namespace

void apply_launcher_settings(BackendState& state, const bridge::EventSender& events,
                             const bridge::SaveLauncherSettings& command) {
  state.settings.hide_window_after_launch = command.hide_window_after_launch;
  state.settings.hide_usernames_in_cards = command.hide_usernames_in_cards;
  // The tag is reduced to a supported code first, and that same code goes to the settings and to
  // the active language, so the two cannot differ.
  const std::string_view code = utils::parse_language_tag(command.language, std::nullopt);
  state.settings.language = std::string(code);
  utils::set_language_code(code);
  // The log gets the error with its causes; the notice carries just the top message.
  if (auto saved = save_launcher_settings(state.data_dir, state.settings); !saved) {
    utils::log::error(kLogTarget, "Failed to save launcher settings: {}",
                      utils::error_with_causes(saved.error()));
    bridge::send_backend_event(events, bridge::Notify{kSaveFailed.str() + saved.error().message(),
                                                      bridge::NotificationLevel::Error});
  }
  publish_backend_state(state, events);
}

}  // namespace tarvin::backend
