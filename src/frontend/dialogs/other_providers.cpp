/*
 * Builds a dialog for adding Telegram or Ely.by accounts around text inputs that belong to someone
 * else. The inputs are made hidden under a holder, moved into the dialog while it is open, and
 * handed back when it closes, so their text survives between openings. A button turns its
 * section's text into a provider configuration; if that succeeds, an AddAccount command is sent
 * and the dialog is dismissed, otherwise nothing happens and the dialog stays open.
 */
#include "frontend/dialogs/other_providers.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>
#include <utility>
#include <vector>

#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/entity/settings.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend::dialogs {
namespace {

using utils::Tr;

using component::px;
using component::Space;

constexpr int kDialogWidth = 440;

// The bytes need a name of their own because the trimmed view points into them; the result is
// copied out before they are destroyed.
std::string trimmed(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(utils::trim_white_space(std::string_view(bytes.constData(), bytes.size())));
}

QLineEdit* make_input(QWidget* holder, const char* id, const QString& placeholder) {
  auto* input = new QLineEdit(holder);
  component::style_control(input);
  input->setObjectName(id);
  input->setPlaceholderText(placeholder);
  return input;
}

// The dialog's body. It remembers each input's original parent in order to undo the move, and
// holds the inputs through guarded pointers, since their lifetime is not its own.
class OtherProvidersContent final : public QWidget {
 public:
  OtherProvidersContent(OtherProvidersInputs inputs, bridge::CommandSender commands)
      : inputs_(std::move(inputs)), commands_(std::move(commands)) {
    // Must come before the layouts are filled: adding an input to them changes its parent, and the
    // original one could no longer be read.
    for (QLineEdit* input : borrowed()) homes_.emplace_back(input, input->parentWidget());
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(px(Space::One));
    title_ = component::text_box({}, 18, 600, std::nullopt, this);
    body->addWidget(title_);

    auto* telegram = section(body, telegram_heading_);
    telegram->addWidget(inputs_.telegram_url);
    add_telegram_ = component::id_button("add-telegram", this);
    telegram->addWidget(add_telegram_, 0, Qt::AlignLeft);

    auto* elyby = section(body, elyby_heading_);
    client_id_label_ = labelled(elyby, inputs_.client_id);
    client_secret_label_ = labelled(elyby, inputs_.client_secret);
    launcher_name_label_ = labelled(elyby, inputs_.launcher_name);
    add_elyby_ = component::id_button("add-elyby", this);
    elyby->addWidget(add_elyby_, 0, Qt::AlignLeft);
    // The inputs were hidden explicitly while in their holder, so showing the dialog alone would
    // not reveal them.
    for (QLineEdit* input : borrowed()) input->show();

    connect(add_telegram_, &QAbstractButton::clicked, this, [this] { add_telegram_account(); });
    connect(add_elyby_, &QAbstractButton::clicked, this, [this] { add_elyby_account(); });
    // The labels and headings were created empty and get their first text here, through the same
    // path as a later language change.
    retranslate();
  }

  // Called after the dialog has been opened, because the dialog object does not exist while this
  // content is being constructed.
  void set_dialog(component::Dialog* dialog) {
    dialog_ = dialog;
    // The inputs outlive the dialog: back to where they came from before it is deleted.
    connect(dialog, &component::Dialog::closed, this, [this] { give_back(); });
  }

  void retranslate() {
    title_->setText(pick({"Другие провайдеры", "Other providers"}));
    telegram_heading_->setText("Telegram");
    add_telegram_->set_label(pick({"Добавить Telegram", "Add Telegram"}));
    elyby_heading_->setText("Ely.by");
    client_id_label_->setText("Client ID");
    client_secret_label_->setText("Client secret");
    launcher_name_label_->setText(pick(texts::kLauncherName));
    add_elyby_->set_label(pick({"Добавить Ely.by", "Add Ely.by"}));
  }

 private:
  // Leaves out inputs that have been destroyed, so callers can use the pointers without a null
  // check.
  std::vector<QLineEdit*> borrowed() const {
    std::vector<QLineEdit*> inputs;
    for (QLineEdit* input : {inputs_.telegram_url.data(), inputs_.client_id.data(),
                             inputs_.client_secret.data(), inputs_.launcher_name.data()}) {
      if (input) inputs.push_back(input);
    }
    return inputs;
  }

  // Hands the new heading back through the reference, so its text can be set later, and returns
  // the column for the section's controls.
  QVBoxLayout* section(QVBoxLayout* body, QLabel*& heading) {
    auto* column = new QVBoxLayout();
    column->setSpacing(px(Space::Half));
    heading = component::text_box({}, 14, 600, std::nullopt, this);
    column->addWidget(heading);
    body->addLayout(column);
    return column;
  }

  QLabel* labelled(QVBoxLayout* column, QLineEdit* input) {
    auto* pair = new QVBoxLayout();
    pair->setSpacing(px(Space::Quarter));
    auto* label = component::text_box({}, 12, 400, std::nullopt, this);
    pair->addWidget(label);
    pair->addWidget(input);
    column->addLayout(pair);
    return label;
  }

  // Qt deletes a widget's children with it, so an input still parented here would be lost with the
  // dialog. Hiding keeps it from showing up in its old parent; the text is untouched. Clearing the
  // record makes a second call do nothing.
  void give_back() {
    for (auto& [input, home] : homes_) {
      if (!input) continue;
      input->hide();
      input->setParent(home);
    }
    homes_.clear();
  }

  // A destroyed input reads as empty text, which the provider functions treat like a field left
  // blank.
  QString text_of(const QPointer<QLineEdit>& input) const {
    return input ? input->text() : QString();
  }

  void add_telegram_account() {
    auto provider = telegram_provider(text_of(inputs_.telegram_url));
    // A blank URL ends here: no command is sent and the user can go on typing.
    if (!provider) return;
    bridge::send_ui_command(commands_, bridge::AddAccount{std::move(*provider)});
    close();
  }

  void add_elyby_account() {
    auto provider = elyby_provider(text_of(inputs_.client_id), text_of(inputs_.client_secret),
                                   text_of(inputs_.launcher_name));
    // A missing ID or secret stops the action, while a blank launcher name does not.
    if (!provider) return;
    bridge::send_ui_command(commands_, bridge::AddAccount{std::move(*provider)});
    close();
  }

  void close() {
    // The guarded pointer is null before the dialog is set and after it is destroyed. Dismissing
    // leads to the closed signal, which returns the inputs.
    if (dialog_) dialog_->dismiss();
  }

  OtherProvidersInputs inputs_;
  // Each input with the parent it had before the dialog took it; both are guarded because either
  // may be destroyed while the dialog is open.
  std::vector<std::pair<QPointer<QLineEdit>, QPointer<QWidget>>> homes_;
  bridge::CommandSender commands_;
  QPointer<component::Dialog> dialog_;
  QLabel* title_;
  QLabel* telegram_heading_;
  QLabel* elyby_heading_;
  QLabel* client_id_label_;
  QLabel* client_secret_label_;
  QLabel* launcher_name_label_;
  component::IconButton* add_telegram_;
  component::IconButton* add_elyby_;
};

}  // namespace

// The holder becomes the parent, and so the owner, of all four inputs. They stay hidden until a
// dialog borrows them.
OtherProvidersInputs make_other_providers_inputs(QWidget* holder) {
  OtherProvidersInputs inputs{
      .telegram_url = make_input(holder, "telegram-url-input", {}),
      .client_id = make_input(holder, "client-id-input", {}),
      .client_secret = make_input(holder, "client-secret-input", {}),
      .launcher_name = make_input(holder, "launcher-name-input", {}),
  };
  // The inputs are created with empty placeholders and filled by the function that can also be
  // called again after a language change.
  show_other_providers_placeholders(inputs);
  // Masks the secret on screen only; text() still returns what was typed.
  inputs.client_secret->setEchoMode(QLineEdit::Password);
  for (QLineEdit* input : {inputs.telegram_url.data(), inputs.client_id.data(),
                           inputs.client_secret.data(), inputs.launcher_name.data()}) {
    input->hide();
  }
  return inputs;
}

// Changes only the hints, never the typed text, and skips inputs that no longer exist.
void show_other_providers_placeholders(const OtherProvidersInputs& inputs) {
  const auto show = [](QLineEdit* input, const QString& text) {
    if (input) input->setPlaceholderText(text);
  };
  show(inputs.telegram_url, pick({"Базовый URL авторизации Telegram", "Telegram auth base URL"}));
  show(inputs.client_id, "Client ID");
  show(inputs.client_secret, "Client secret");
  show(inputs.launcher_name, pick(texts::kLauncherName));
}

std::optional<utils::AuthProviderConfig> telegram_provider(const QString& base_url) {
  std::string url = trimmed(base_url);
  // White space alone counts as blank, since the text is already trimmed; beyond that the URL's
  // form is not checked here.
  if (url.empty()) return std::nullopt;
  return utils::TGProviderConfig{.auth_base_url = std::move(url)};
}

std::optional<utils::AuthProviderConfig> elyby_provider(const QString& client_id,
                                                        const QString& client_secret,
                                                        const QString& launcher_name) {
  std::string id = trimmed(client_id);
  std::string secret = trimmed(client_secret);
  // Tested before the name is looked at, as no launcher name can make up for a missing ID or
  // secret.
  if (id.empty() || secret.empty()) return std::nullopt;
  std::string name = trimmed(launcher_name);
  // The name is optional: ID " 42 ", secret "x" and name "  " give ID "42", secret "x" and the
  // default launcher name.
  if (name.empty()) name = std::string(utils::kDefaultElyByLauncherName);
  return utils::ElyByProviderConfig{.client_id = std::move(id),
                                    .client_secret = std::move(secret),
                                    .launcher_name = std::move(name)};
}

component::Dialog* open_other_providers_dialog(QWidget* window, OtherProvidersInputs inputs,
                                               bridge::CommandSender commands,
                                               const LauncherSettingsEntries* language) {
  auto* content = new OtherProvidersContent(std::move(inputs), std::move(commands));
  component::Dialog* dialog = component::DialogLayer::of(window).open(content);
  // The width is the whole dialog's, the kit's frame included.
  if (QWidget* frame = content->parentWidget(); frame != dialog) frame->setFixedWidth(kDialogWidth);
  // Connects the return of the inputs to this dialog's closing, so it has to happen before the
  // dialog is handed to the caller.
  content->set_dialog(dialog);
  // Without a settings object the texts stay in the language they were opened in.
  if (language) {
    // With the content as context object, Qt drops the connection when the content is destroyed,
    // so the lambda cannot run on a dead pointer.
    QObject::connect(language, &LauncherSettingsEntries::changed, content,
                     [content] { content->retranslate(); });
  }
  return dialog;
}

}  // namespace tarvin::frontend::dialogs
