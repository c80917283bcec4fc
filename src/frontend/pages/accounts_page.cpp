/*
 * Shows the accounts the backend publishes and turns clicks and Enter into commands. The
 * constructor builds the widgets, mostly without texts, and connects them; retranslate then fills
 * the titles, labels and rows, and runs again whenever the settings report a change. Sending a
 * command does not touch the list: update_rows brings it up to date once AccountEntries signals a
 * change. The nickname input's width is worked out by fit_nickname, on each resize of its row and
 * each refresh of the texts.
 */
#include "frontend/pages/accounts_page.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "frontend/component/account_line.hpp"
#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/labels.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using utils::Tr;

// The nickname input's width, and how far it narrows for the title beside it in a small window.
constexpr int kNicknameWidth = 200;
constexpr int kNicknameMinimumWidth = 120;

}  // namespace

// Also the key of the account's row in update_rows, so it has to differ between accounts; that is
// why both the provider and the key's name are in it.
std::string remove_account_id(const bridge::AccountView& account) {
  return fmt::format("remove-account-{}-{}", account.key.provider_id.to_string(),
                     account.key.username);
}

std::optional<std::string> offline_nickname_to_send(const QString& text) {
  // Named so that it outlives the view below, which points into it. "  Steve " gives "Steve";
  // three spaces give none.
  const QByteArray bytes = text.toUtf8();
  const std::string_view nickname =
      utils::trim_white_space(std::string_view(bytes.constData(), bytes.size()));
  if (nickname.empty()) return std::nullopt;
  return std::string(nickname);
}

// One account: avatar, name over provider, and the remove button.
class AccountsPage::Row final : public component::AccountLine {
 public:
  Row(const std::string& id, AccountsPage* page) : AccountLine(id, page) {
    button()->set_icon("icons/trash.svg");
    button()->set_variant(component::ButtonVariant::Ghost);
    // The key is read at the click, not when the row is made, so the confirmation concerns the
    // account last shown here.
    connect(button(), &QAbstractButton::clicked, this, [this, page] {
      dialogs::open_remove_account_confirm(page, name(), account_.key, page->context_.commands,
                                           page->context_.settings);
    });
  }

  void show_account(const bridge::AccountView& account) {
    // A copy, since the click that needs the key comes long after this call has returned.
    account_ = account;
    AccountLine::show_account(account.user_info.username, provider_label(account.provider));
    button()->setToolTip(pick(texts::kRemove));
  }

 private:
  bridge::AccountView account_;
};

AccountsPage::AccountsPage(const LauncherContext& context, QLineEdit* offline_nickname,
                           QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("accounts-page");
  // Out of sight until the dialog places them.
  auto* holder = new QWidget(this);
  // Children of a hidden widget stay hidden too, so the inputs do not appear loose on top of the
  // page.
  holder->hide();
  provider_inputs_ = dialogs::make_other_providers_inputs(holder);
  if (!offline_nickname) {
    offline_nickname = new QLineEdit(holder);
    offline_nickname->setObjectName("offline-nickname-input");
    component::style_control(offline_nickname);
    offline_nickname->setPlaceholderText(pick({"Офлайн-ник", "Offline nickname"}));
  }
  column_ = component::page_header({});
  empty_text_ = component::muted_text({}, column_);
  list_card_ = component::section_card(column_);
  column_->add(empty_text_);
  column_->add(list_card_);

  add_section_ = component::section_title({}, column_);
  auto* add_card = component::section_card(add_section_);
  add_section_->add(add_card);
  column_->add(add_section_);

  add_microsoft_ = component::id_button("add-microsoft", this);
  microsoft_row_ = component::action_row({}, std::nullopt, add_microsoft_, add_card);

  auto* nickname_box = new QWidget(this);
  auto* nickname_row = new QHBoxLayout(nickname_box);
  nickname_row->setContentsMargins(0, 0, 0, 0);
  nickname_row->setSpacing(component::px(component::Space::Half));
  nickname_ = offline_nickname;
  // Takes the input from whichever parent it had, the main view's or the holder above. Qt hides a
  // widget when its parent changes, hence the show() below; without it the row would have no
  // input.
  nickname_->setParent(nickname_box);
  nickname_->setFixedWidth(kNicknameWidth);
  nickname_->show();
  add_offline_ = component::id_button("add-offline", nickname_box);
  nickname_row->addWidget(nickname_, 0, Qt::AlignVCenter);
  nickname_row->addWidget(add_offline_, 0, Qt::AlignVCenter);
  offline_row_ = component::field_row({}, std::nullopt, nickname_box, add_card);

  add_advanced_ = component::id_button("add-account-advanced", this);
  // An empty description rather than none: retranslate later writes to this row's description(),
  // which it never does for the two rows made with nullopt.
  other_row_ = component::action_row({}, QString(), add_advanced_, add_card);

  add_card->add(microsoft_row_);
  add_card->add(component::row_divider(add_card));
  add_card->add(offline_row_);
  add_card->add(component::row_divider(add_card));
  add_card->add(other_row_);

  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(component::page_body(column_));

  // Sends at once with a default configuration; nothing has to be typed for this provider.
  connect(add_microsoft_, &QAbstractButton::clicked, this,
          [this] { context_.send(bridge::AddAccount{utils::MicrosoftProviderConfig{}}); });
  connect(add_offline_, &QAbstractButton::clicked, this, [this] { add_offline_account(); });
  connect(nickname_, &QLineEdit::returnPressed, this, [this] { add_offline_account(); });
  connect(add_advanced_, &QAbstractButton::clicked, this,
          [this] { open_other_providers_dialog(); });
  connect(context_.accounts, &AccountEntries::changed, this, [this] { update_rows(); });
  connect(context_.settings, &LauncherSettingsEntries::changed, this, [this] { retranslate(); });
  // The row's width is known only once it is laid out, so the nickname is fitted from the row's
  // own resize events, seen in eventFilter.
  offline_row_->installEventFilter(this);
  // Comes last because it writes to nearly every widget made above. It also lists the accounts
  // already known, which would otherwise wait for the next change signal.
  retranslate();
}

bool AccountsPage::eventFilter(QObject* watched, QEvent* event) {
  // Only watches: the event still goes on to the row, which has to handle its own resize.
  if (watched == offline_row_ && event->type() == QEvent::Resize) fit_nickname();
  return QWidget::eventFilter(watched, event);
}

void AccountsPage::fit_nickname() {
  const QLayout* row = offline_row_->layout();
  const QMargins margins = row->contentsMargins();
  QLabel* title = offline_row_->title();
  const int title_width = title->fontMetrics().horizontalAdvance(title->text()) + 1;
  // What is left for the input once the margins, the title, the button and both spacings are taken
  // off. With margins of 16, spacings of 12 and 8, a title of 60 and a button of 110, a row of 480
  // leaves 258, cut to 200; one of 400 leaves 178, used as it is; one of 320 leaves 98, raised to
  // 120.
  const int spare = offline_row_->width() - margins.left() - margins.right() - row->spacing() -
                    title_width - nickname_->parentWidget()->layout()->spacing() -
                    add_offline_->sizeHint().width();
  const int width = std::clamp(spare, kNicknameMinimumWidth, kNicknameWidth);
  if (nickname_->width() != width) nickname_->setFixedWidth(width);
}

void AccountsPage::add_offline_account() {
  // Enter arrives here with whatever the input holds, so blank text has to be turned away here; it
  // stays in the input.
  auto nickname = offline_nickname_to_send(nickname_->text());
  if (!nickname) return;
  context_.send(bridge::AddOfflineAccount{std::move(*nickname)});
  // Emptied as soon as the command is sent, without waiting for an answer. Where the main view
  // supplied the input, this empties it for the instance page as well.
  nickname_->clear();
}

void AccountsPage::open_other_providers_dialog() {
  dialogs::open_other_providers_dialog(this, provider_inputs_, context_.commands,
                                       context_.settings);
}

// Matches the rows to the published accounts by element id: the first function names an account's
// row, the second makes a missing one, the third fills it. The card and the empty text are then
// shown in turn, never both.
void AccountsPage::update_rows() {
  const auto& accounts = context_.accounts->accounts();
  // One row per key, as the backend keeps them.
  rows_.update(
      *list_card_, accounts, [](const auto& account) { return remove_account_id(account); },
      [this](const std::string& id) { return new Row(id, this); },
      [](Row& row, const auto& account) { row.show_account(account); });
  list_card_->setVisible(!rows_.empty());
  empty_text_->setVisible(rows_.empty());
}

void AccountsPage::retranslate() {
  column_->title()->setText(pick(texts::kAccounts));
  empty_text_->setText(pick({"Аккаунты ещё не добавлены.", "No accounts have been added yet."}));
  add_section_->title()->setText(pick(texts::kAddAccount));
  microsoft_row_->title()->setText("Microsoft");
  add_microsoft_->set_label(pick({"Добавить Microsoft", "Add Microsoft"}));
  offline_row_->title()->setText(pick({"Офлайн", "Offline"}));
  add_offline_->set_label(pick({"Добавить офлайн", "Add offline"}));
  other_row_->title()->setText(pick({"Другие провайдеры", "Other providers"}));
  // Must follow the offline title and the add button's label, whose widths it measures; a change
  // of language alone need not resize the row and so may not reach eventFilter.
  fit_nickname();
  other_row_->description()->setText(pick({"Telegram и Ely.by", "Telegram and Ely.by"}));
  add_advanced_->set_label(pick({"Дополнительно", "Advanced"}));
  dialogs::show_other_providers_placeholders(provider_inputs_);
  update_rows();  // the rows' provider texts and tooltips follow the language too
}

}  // namespace tarvin::frontend
