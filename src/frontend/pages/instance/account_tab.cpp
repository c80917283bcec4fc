/*
 * Builds the fixed widgets once without texts, then fills them from each instance view and account
 * list it is given. Whether the instance requires a provider decides between two layouts: one
 * plain list to select from, or a list of matching accounts with the remaining ones below as an
 * override. A row turns a click into a command and leaves its own mark alone; the mark moves when
 * a later show_view brings the new state. show_view also stores the handle and the required
 * provider, which the buttons read when clicked.
 */
#include "frontend/pages/instance/account_tab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "frontend/component/account_line.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/labels.hpp"
#include "frontend/pages/instance/page_text.hpp"
#include "frontend/texts.hpp"

namespace tarvin::frontend {

using instance_page::pick;
using instance_page::qs;

namespace {

// A row holding one button, at the left.
QWidget* button_line(component::IconButton* button, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  // The line becomes the button's parent, and show_view relies on that: it hides the whole
  // clear-override line through the button's parentWidget().
  button->setParent(line);
  layout->addWidget(button);
  layout->addStretch(1);
  return line;
}

}  // namespace

// Avatar, name over provider, and the button that selects or overrides.
class AccountTab::Row final : public component::AccountLine {
 public:
  // `id` comes from account_row_id and `mode` stays the same for the row's life. The click handler
  // reads handle_, key_ and marked_ at the moment of the click, so a later show_account redirects
  // the button without connecting it again.
  Row(const std::string& id, AccountRowMode mode, AccountTab* tab)
      : AccountLine(id, tab), mode_(mode) {
    button()->set_size(component::ButtonSize::Small);
    connect(button(), &QAbstractButton::clicked, this, [this, tab] {
      // A marked row's button stays enabled and looks like a plain label, so the click has to be
      // dropped here or it would send the current choice again.
      if (marked_) return;
      if (mode_ == AccountRowMode::Select) {
        tab->context_.send(bridge::SelectAccount{handle_, key_});
      } else {
        tab->context_.send(bridge::SetAccountOverride{handle_, key_});
      }
    });
  }

  // Stores what the click handler needs before drawing, so the command sent matches the account on
  // display. The mark is worked out from the view each time, not from the last click.
  void show_account(const bridge::InstanceView& view, const bridge::AccountView& account) {
    handle_ = view.handle;
    key_ = account.key;
    marked_ = account_row_marked(view, account, mode_);
    AccountLine::show_account(account.key.username, provider_label(account.provider));
    button()->set_icon(marked_ ? "icons/check.svg" : "");
    button()->set_label(marked_ ? pick({"Выбрано", "Selected"}) : pick({"Выбрать", "Use"}));
    button()->set_variant(marked_ ? component::ButtonVariant::Ghost
                                  : component::ButtonVariant::Outline);
  }

 private:
  AccountRowMode mode_;
  std::string handle_;
  utils::AccountKey key_;
  bool marked_ = false;
};

// show_view has to run before the tab is useful: until then the labels are empty, handle_ is empty
// and both layouts are still in place. `add_account` may be an empty function; the two add buttons
// then do nothing.
AccountTab::AccountTab(const LauncherContext& context, AddAccount add_account, QWidget* parent)
    : QWidget(parent), context_(context), add_account_(std::move(add_account)) {
  setObjectName("instance-account");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(component::px(component::Space::OneAndHalf));

  simple_ = new QWidget(this);
  auto* simple = new QVBoxLayout(simple_);
  simple->setContentsMargins(0, 0, 0, 0);
  simple->setSpacing(component::px(component::Space::Half));
  hint_ = component::muted_text({}, simple_);
  add_offline_ = component::id_button("add-offline-account", simple_);
  add_offline_->set_icon("icons/user-plus.svg");
  add_offline_->set_variant(component::ButtonVariant::Outline);
  simple_card_ = component::section_card(simple_);
  simple->addWidget(hint_);
  simple->addWidget(button_line(add_offline_, simple_));
  simple->addWidget(simple_card_);
  column->addWidget(simple_);

  // The line, the card and the button are children of the section, so hiding required_section_ in
  // show_view hides them together. The override section below works the same way.
  required_section_ = component::section_title({}, this);
  required_line_ = component::muted_text({}, required_section_);
  required_line_->setObjectName("required-provider");
  compatible_card_ = component::section_card(required_section_);
  add_required_ = component::id_button("add-required-account", required_section_);
  add_required_->set_icon("icons/user-plus.svg");
  add_required_->set_variant(component::ButtonVariant::Outline);
  required_section_->add(required_line_);
  required_section_->add(compatible_card_);
  required_section_->add(button_line(add_required_, required_section_));
  column->addWidget(required_section_);

  override_section_ = component::section_title({}, this);
  override_line_ = component::muted_text({}, override_section_);
  override_card_ = component::section_card(override_section_);
  clear_override_ = component::id_button("clear-override", override_section_);
  clear_override_->set_variant(component::ButtonVariant::Outline);
  override_section_->add(override_line_);
  override_section_->add(override_card_);
  override_section_->add(button_line(clear_override_, override_section_));
  column->addWidget(override_section_);
  column->addStretch(1);

  connect(add_offline_, &QAbstractButton::clicked, this, [this] {
    if (add_account_) add_account_(utils::OfflineProviderConfig{});
  });
  // required_ is read at the click, so the button adds an account of the provider from the latest
  // show_view. Without one there is no provider to pass and the click is ignored.
  connect(add_required_, &QAbstractButton::clicked, this, [this] {
    if (add_account_ && required_) add_account_(*required_);
  });
  connect(clear_override_, &QAbstractButton::clicked, this, [this] {
    // An empty account in this command means no override, the counterpart of the key a row sends
    // in Override mode.
    context_.send(bridge::SetAccountOverride{handle_, std::nullopt});
  });
}

void AccountTab::show_view(const bridge::InstanceView& view,
                           const std::vector<bridge::AccountView>& accounts) {
  handle_ = view.handle;
  required_ = view.auth_backend;
  // Brings one card's rows in line with `list` and hides the card when no row is left, so an empty
  // list both clears a card and removes its frame. The mode goes into the row id as well as the
  // row, which keeps the select and override rows of one account apart.
  const auto fill = [&](component::KeyedRows<Row>& rows, component::SectionCard& card,
                        const std::vector<bridge::AccountView>& list, AccountRowMode mode) {
    rows.update(
        card, list,
        [mode](const bridge::AccountView& account) { return account_row_id(mode, account.key); },
        [this, mode](const std::string& id) { return new Row(id, mode, this); },
        [&view](Row& row, const bridge::AccountView& account) { row.show_account(view, account); });
    card.setVisible(!rows.empty());
  };

  simple_->setVisible(!required_);
  required_section_->setVisible(required_.has_value());
  if (!required_) {
    hint_->setText(pick({"Выберите аккаунт", "Choose an account"}));
    add_offline_->set_label(pick({"Добавить офлайн", "Add offline"}));
    // Offered while there are no accounts at all; with one or more, the list itself is the way
    // forward.
    add_offline_->setVisible(accounts.empty());
    fill(simple_rows_, *simple_card_, accounts, AccountRowMode::Select);
    // The lists of the other layout are emptied too, so rows from an earlier view with a required
    // provider do not linger with an outdated handle.
    fill(compatible_rows_, *compatible_card_, {}, AccountRowMode::Select);
    fill(override_rows_, *override_card_, {}, AccountRowMode::Override);
    override_section_->hide();
    return;
  }

  // Splits by equality of the whole provider configuration, not just its kind, and keeps the order
  // of `accounts` within each part. With accounts A, B, C where A and C use the required provider,
  // `compatible` is A, C and `others` is B.
  std::vector<bridge::AccountView> compatible;
  std::vector<bridge::AccountView> others;
  for (const bridge::AccountView& account : accounts) {
    (account.provider == *required_ ? compatible : others).push_back(account);
  }
  fill(simple_rows_, *simple_card_, {}, AccountRowMode::Select);
  required_section_->title()->setText(pick({"Аккаунт", "Account"}));
  required_line_->setText(qs(fmt::format(
      fmt::runtime(utils::Tr{"Требуемый провайдер: {}", "Required provider: {}"}.text()),
      provider_label(*required_))));
  add_required_->set_label(pick(texts::kAddAccount));
  // Matching accounts are chosen as the ordinary selection; the override command is reserved for
  // accounts of other providers.
  fill(compatible_rows_, *compatible_card_, compatible, AccountRowMode::Select);

  override_section_->setVisible(!others.empty());
  override_section_->title()->setText(pick({"Переопределение аккаунта", "Account override"}));
  override_line_->setText(pick({"Запускать с аккаунтом другого провайдера.",
                                "Launch with an account from another provider instead."}));
  clear_override_->set_label(pick({"Сбросить замену", "Clear override"}));
  // Hides the line made by button_line, not just the button, so no empty row with its spacing
  // stays behind.
  clear_override_->parentWidget()->setVisible(view.account_override.has_value());
  fill(override_rows_, *override_card_, others, AccountRowMode::Override);
}

}  // namespace tarvin::frontend
