#pragma once

// The "Other providers" dialog: adds a Telegram account (the auth server's base URL) or an Ely.by
// account (client id, client secret, launcher name). Its four inputs belong to the page that
// opens it: the dialog borrows them while it is open and hands them back when it closes, so what
// was typed shows again at the next opening.

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <optional>

#include "bridge/bridge.hpp"
#include "utils/auth_provider_config.hpp"

class QWidget;

namespace tarvin::frontend {
class LauncherSettingsEntries;
}

namespace tarvin::frontend::component {
class Dialog;
}

namespace tarvin::frontend::dialogs {

struct OtherProvidersInputs {
  QPointer<QLineEdit> telegram_url;
  QPointer<QLineEdit> client_id;
  QPointer<QLineEdit> client_secret;  // masked
  QPointer<QLineEdit> launcher_name;
};

// The four inputs with their ids and placeholders (in the language of now), hidden in `holder`.
OtherProvidersInputs make_other_providers_inputs(QWidget* holder);
// Their placeholders in the language of now, for their owner to follow a change of language.
void show_other_providers_placeholders(const OtherProvidersInputs& inputs);

// The Telegram provider for the base URL trimmed of white space; none when nothing is left.
std::optional<utils::AuthProviderConfig> telegram_provider(const QString& base_url);
// The Ely.by provider for the trimmed texts, "Tarvin Launcher" for an empty launcher name; none
// when the client id or the client secret is empty.
std::optional<utils::AuthProviderConfig> elyby_provider(const QString& client_id,
                                                        const QString& client_secret,
                                                        const QString& launcher_name);

// Opens the dialog on `window`'s dialog layer with the inputs, which go back to the parent they
// had when it closes.
component::Dialog* open_other_providers_dialog(QWidget* window, OtherProvidersInputs inputs,
                                               bridge::CommandSender commands,
                                               const LauncherSettingsEntries* language = nullptr);

}  // namespace tarvin::frontend::dialogs
