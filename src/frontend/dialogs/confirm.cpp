/*
 * Shows confirmation dialogs and sends a bridge command when the user agrees. Each open function
 * wraps its data in a builder and passes it to open_confirmation(), which puts a ConfirmContent on
 * the window's dialog layer. The content calls the builder once at construction and again on a
 * reported settings change, and the render functions turn the captured data into fresh texts and a
 * fresh confirm handler. Because a builder can run many times, it must leave its captures intact;
 * keys, handles and URLs are therefore shared through pointers to const.
 */
#include "frontend/dialogs/confirm.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <utility>

#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/component/wrapped_label.hpp"
#include "frontend/entity/instances.hpp"
#include "frontend/entity/settings.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend::dialogs {
namespace {

using utils::Tr;

constexpr int kConfirmWidth = 400;

// "Remove {label}?" with Remove and Cancel; confirming runs `send` and closes.
Confirmation removal(const QString& label, std::function<void()> send) {
  // Common shape of the account and backend removals: the caller supplies just the label and what
  // to send.
  return Confirmation{
      // The label is user data: it goes in verbatim, braces and all.
      .title = pick({"Удалить ", "Remove "}) + label + "?",
      .description = std::nullopt,
      .confirm_label = pick(texts::kRemove),
      .style = ConfirmStyle::Danger,
      .cancel_label = pick(texts::kCancel),
      .confirm =
          [send = std::move(send)] {
            // send() returns nothing, so there is no failure to report here: the handler returns
            // true and the dialog closes as soon as the command is handed over.
            send();
            return true;
          },
  };
}

// The dialog's body; it keeps the builder and builds itself again on request.
class ConfirmContent final : public QWidget {
 public:
  // Creates the widgets without texts and connects them once; rebuild() then fills them in. It has
  // to come last, since it uses the title, the description and both buttons.
  explicit ConfirmContent(ConfirmationBuilder build) : build_(std::move(build)) {
    setFixedWidth(kConfirmWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(component::px(component::Space::Half));
    // A long name without spaces wraps inside itself, so the closing "?" stays in view.
    title_ = new component::WrappedLabel(0, this);
    QFont title_font = title_->font();
    title_font.setPixelSize(18);
    title_font.setWeight(QFont::DemiBold);
    title_->setFont(title_font);
    column->addWidget(title_);
    // Created even when the confirmation has no description, because a later build may bring one;
    // rebuild() decides whether it shows.
    description_ =
        component::text_box({}, 14, 400, component::current_theme().muted_foreground, this);
    description_->setWordWrap(true);
    column->addWidget(description_);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, component::px(component::Space::Half), 0, 0);
    buttons->setSpacing(component::px(component::Space::Half));
    buttons->addStretch(1);
    cancel_ = component::id_button(kCancelButtonId, this);
    confirm_ = component::id_button(kConfirmButtonId, this);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { close_dialog(); });
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
      // The handler may be replaced by a rebuild while it runs; keep this one alive.
      auto confirm = confirmation_.confirm;
      // The dialog stays open when the handler is empty or returns false.
      if (confirm && confirm()) close_dialog();
    });
    rebuild();
  }

  // Replaces the whole confirmation, handler included, but leaves the widgets and connections
  // alone. The click slot reads confirmation_ at the time of the click, so it needs no new
  // connection.
  void rebuild() {
    confirmation_ = build_();
    title_->set_text(confirmation_.title);
    // A hidden label takes no room in the column, so a confirmation without a description leaves
    // no gap for it.
    description_->setVisible(confirmation_.description.has_value());
    description_->setText(confirmation_.description.value_or(QString()));
    confirm_->set_label(confirmation_.confirm_label);
    // Any style other than Danger gets the primary look.
    confirm_->set_variant(confirmation_.style == ConfirmStyle::Danger
                              ? component::ButtonVariant::Danger
                              : component::ButtonVariant::Primary);
    cancel_->set_label(confirmation_.cancel_label);
  }

  // Has to follow construction: the dialog exists only once the layer has opened this content.
  void set_dialog(component::Dialog* dialog) { dialog_ = dialog; }

 private:
  void close_dialog() {
    // The pointer is null before set_dialog() and again once the dialog is destroyed; in both
    // cases closing does nothing.
    if (dialog_) dialog_->dismiss();
  }

  // Kept for the life of the content, so whatever it captures must stay valid that long, not just
  // during the opening call.
  ConfirmationBuilder build_;
  Confirmation confirmation_;
  component::WrappedLabel* title_;
  QLabel* description_;
  component::IconButton* cancel_;
  component::IconButton* confirm_;
  QPointer<component::Dialog> dialog_;
};

}  // namespace

// The content is built first, then handed to the layer, then told which dialog holds it, so that
// its buttons can dismiss it. Without `language` the dialog keeps the texts of its first build.
component::Dialog* open_confirmation(QWidget* window, ConfirmationBuilder build,
                                     const LauncherSettingsEntries* language) {
  auto* content = new ConfirmContent(std::move(build));
  component::Dialog* dialog = component::DialogLayer::of(window).open(content);
  content->set_dialog(dialog);
  if (language) {
    // The content is the connection's context object, so Qt drops the connection when the content
    // is destroyed and a later change cannot call rebuild() on a dead widget.
    QObject::connect(language, &LauncherSettingsEntries::changed, content,
                     [content] { content->rebuild(); });
  }
  return dialog;
}

Confirmation render_remove_account_confirm(const QString& label,
                                           std::shared_ptr<const utils::AccountKey> key,
                                           bridge::CommandSender commands) {
  // The key is dereferenced on confirmation, not here, so `key` must not be null.
  return removal(label, [key = std::move(key), commands = std::move(commands)] {
    bridge::send_ui_command(commands, bridge::RemoveAccount{*key});
  });
}

component::Dialog* open_remove_account_confirm(QWidget* window, QString label,
                                               utils::AccountKey key,
                                               bridge::CommandSender commands,
                                               const LauncherSettingsEntries* language) {
  // Moved into shared storage once. The builder's captures are const, so each build copies the
  // pointer rather than the key, and the handlers of successive builds refer to the same key.
  auto shared_key = std::make_shared<const utils::AccountKey>(std::move(key));
  return open_confirmation(
      window,
      [label = std::move(label), shared_key, commands = std::move(commands)] {
        return render_remove_account_confirm(label, shared_key, commands);
      },
      language);
}

Confirmation render_remove_backend_confirm(const QString& label,
                                           std::shared_ptr<const utils::Url> url,
                                           bridge::CommandSender commands) {
  // As with the account key, `url` must not be null: it is read when the user confirms.
  return removal(label, [url = std::move(url), commands = std::move(commands)] {
    bridge::send_ui_command(commands, bridge::RemoveBackend{*url});
  });
}

component::Dialog* open_remove_backend_confirm(QWidget* window, QString label, utils::Url url,
                                               bridge::CommandSender commands,
                                               const LauncherSettingsEntries* language) {
  auto shared_url = std::make_shared<const utils::Url>(std::move(url));
  // The label is captured by value and passed by reference to each build, so the dialog keeps
  // naming the backend as it was called at opening.
  return open_confirmation(
      window,
      [label = std::move(label), shared_url, commands = std::move(commands)] {
        return render_remove_backend_confirm(label, shared_url, commands);
      },
      language);
}

Confirmation render_delete_all_data_confirm(bridge::CommandSender commands) {
  return Confirmation{
      .title = pick({"Удалить все данные лаунчера", "Delete all launcher data"}),
      .description = pick({"Удаляет все инстансы, аккаунты, Java, кэш и настройки, затем "
                           "перезапускает лаунчер.",
                           "Removes all instances, accounts, Java runtimes, caches and settings, "
                           "then restarts the launcher."}),
      .confirm_label = pick(texts::kDelete),
      .style = ConfirmStyle::Danger,
      .cancel_label = pick(texts::kCancel),
      .confirm =
          [commands = std::move(commands)] {
            // The handler does no deleting or restarting itself; it sends the command and lets the
            // dialog close.
            bridge::send_ui_command(commands, bridge::DeleteAllLauncherData{});
            return true;
          },
  };
}

component::Dialog* open_delete_all_data_confirm(QWidget* window, bridge::CommandSender commands,
                                                const LauncherSettingsEntries* language) {
  return open_confirmation(
      window, [commands = std::move(commands)] { return render_delete_all_data_confirm(commands); },
      language);
}

Confirmation render_upload_log_confirm(const std::shared_ptr<const std::string>& text,
                                       const utils::Url& log_paste,
                                       bridge::CommandSender commands) {
  // Only the host reaches the title, to tell the user where the log goes without showing the rest
  // of the URL.
  const QString host = qs(log_paste.host());
  return Confirmation{
      .title = pick({"Загрузить лог на ", "Upload the log to "}) + host + "?",
      .description = pick(
          {"Его сможет прочитать любой, у кого есть ссылка.", "Anyone with the link can read it."}),
      .confirm_label = pick({"Загрузить", "Upload"}),
      .style = ConfirmStyle::Primary,
      .cancel_label = pick(texts::kCancel),
      .confirm =
          [text, commands = std::move(commands)] {
            // Passes on the shared pointer, so the log, which can be long, is not duplicated for
            // the command.
            bridge::send_ui_command(commands, bridge::UploadLog{text});
            return true;
          },
  };
}

component::Dialog* open_upload_log_confirm(QWidget* window, std::shared_ptr<const std::string> text,
                                           const utils::Url& log_paste,
                                           bridge::CommandSender commands,
                                           const LauncherSettingsEntries* language) {
  // `log_paste` comes in by reference but is captured by copy, because the builder outlives this
  // call and runs again on a rebuild.
  return open_confirmation(
      window,
      [text = std::move(text), log_paste, commands = std::move(commands)] {
        return render_upload_log_confirm(text, log_paste, commands);
      },
      language);
}

Confirmation render_delete_instance_confirm(const QString& name,
                                            std::shared_ptr<const std::string> handle,
                                            bridge::CommandSender commands) {
  return Confirmation{
      // The name is user data: it goes in verbatim.
      .title = pick({"Удалить ", "Delete "}) + name + "?",
      .description = pick({"Удаляет папку сборки вместе с мирами и настройками игры.",
                           "Removes the instance folder, including worlds and game settings."}),
      .confirm_label = pick(texts::kDelete),
      .style = ConfirmStyle::Danger,
      .cancel_label = pick(texts::kCancel),
      .confirm =
          [handle = std::move(handle), commands = std::move(commands)] {
            // The handle decides what is deleted; the name serves the title alone. Two instances
            // with the same display name therefore cannot be mixed up here.
            bridge::send_ui_command(commands, bridge::DeleteInstance{*handle});
            return true;
          },
  };
}

component::Dialog* open_delete_instance_confirm(QWidget* window, const InstanceEntries& instances,
                                                std::string handle, bridge::CommandSender commands,
                                                const LauncherSettingsEntries* language) {
  // The name is looked up once, at opening, so a rebuild in another language repeats it even if
  // the instance was renamed meanwhile. With no match the title reads "Delete ?", and confirming
  // still sends the handle.
  QString name;
  for (const bridge::InstanceView& instance : instances.instances()) {
    if (instance.handle == handle) {
      name = qs(instance.display_name);
      break;
    }
  }
  // Must come after the search above, which compares against `handle` before it is moved from.
  auto shared_handle = std::make_shared<const std::string>(std::move(handle));
  return open_confirmation(
      window,
      [name = std::move(name), shared_handle, commands = std::move(commands)] {
        return render_delete_instance_confirm(name, shared_handle, commands);
      },
      language);
}

}  // namespace tarvin::frontend::dialogs
