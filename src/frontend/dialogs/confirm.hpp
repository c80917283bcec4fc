#pragma once

// The confirmations that stand before an action that cannot be undone or that makes data public:
// a title, an optional description, a confirm button and a cancel button on the window's dialog
// layer. Confirming sends exactly one command and closes; cancelling (the button, Escape, a press
// outside) closes and sends nothing.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "utils/account_key.hpp"
#include "utils/url/url.hpp"

class QWidget;

namespace tarvin::frontend {
class InstanceEntries;
class LauncherSettingsEntries;
}  // namespace tarvin::frontend

namespace tarvin::frontend::component {
class Dialog;
}

namespace tarvin::frontend::dialogs {

inline constexpr std::string_view kConfirmButtonId = "confirm-dialog-confirm";
inline constexpr std::string_view kCancelButtonId = "confirm-dialog-cancel";

enum class ConfirmStyle { Danger, Primary };

struct Confirmation {
  QString title;
  std::optional<QString> description;
  QString confirm_label;
  ConfirmStyle style = ConfirmStyle::Danger;
  QString cancel_label;
  // Runs on the confirm button; true closes the dialog.
  std::function<bool()> confirm;
};

// Called at every build of the dialog, so its texts follow the language of that moment.
using ConfirmationBuilder = std::function<Confirmation()>;

// Opens the confirmation on the dialog layer of `window`'s window. When `language` is given, the
// dialog is built again whenever it reports a change.
component::Dialog* open_confirmation(QWidget* window, ConfirmationBuilder build,
                                     const LauncherSettingsEntries* language = nullptr);

// "Remove {label}?"; confirming sends RemoveAccount with the key.
Confirmation render_remove_account_confirm(const QString& label,
                                           std::shared_ptr<const utils::AccountKey> key,
                                           bridge::CommandSender commands);
component::Dialog* open_remove_account_confirm(QWidget* window, QString label,
                                               utils::AccountKey key,
                                               bridge::CommandSender commands,
                                               const LauncherSettingsEntries* language = nullptr);

// "Remove {label}?"; confirming sends RemoveBackend with the URL.
Confirmation render_remove_backend_confirm(const QString& label,
                                           std::shared_ptr<const utils::Url> url,
                                           bridge::CommandSender commands);
component::Dialog* open_remove_backend_confirm(QWidget* window, QString label, utils::Url url,
                                               bridge::CommandSender commands,
                                               const LauncherSettingsEntries* language = nullptr);

// Confirming sends DeleteAllLauncherData.
Confirmation render_delete_all_data_confirm(bridge::CommandSender commands);
component::Dialog* open_delete_all_data_confirm(QWidget* window, bridge::CommandSender commands,
                                                const LauncherSettingsEntries* language = nullptr);

// Asks whether to upload the log to the service at `log_paste` (named by its host); confirming
// sends UploadLog with the very text given, not a copy.
Confirmation render_upload_log_confirm(const std::shared_ptr<const std::string>& text,
                                       const utils::Url& log_paste, bridge::CommandSender commands);
component::Dialog* open_upload_log_confirm(QWidget* window, std::shared_ptr<const std::string> text,
                                           const utils::Url& log_paste,
                                           bridge::CommandSender commands,
                                           const LauncherSettingsEntries* language = nullptr);

// "Delete {name}?"; confirming sends DeleteInstance with the handle given here, whatever the
// instance is called by then.
Confirmation render_delete_instance_confirm(const QString& name,
                                            std::shared_ptr<const std::string> handle,
                                            bridge::CommandSender commands);
// The delete request of the card menu and of the instance page: takes the instance's current name
// from `instances` (empty when it is no longer listed) and opens the confirmation.
component::Dialog* open_delete_instance_confirm(QWidget* window, const InstanceEntries& instances,
                                                std::string handle, bridge::CommandSender commands,
                                                const LauncherSettingsEntries* language = nullptr);

}  // namespace tarvin::frontend::dialogs
