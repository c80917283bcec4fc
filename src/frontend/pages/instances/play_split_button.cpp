/*
 * Draws the decision of play_control as a main button and an optional arrow with a menu. show_view
 * copies the decision into the widgets and into members, and the click handlers read those members
 * later, so a refresh needs no new connections. The menu is filled from the stored entries each
 * time it opens.
 */
#include "frontend/pages/instances/play_split_button.hpp"

#include <QHBoxLayout>
#include <QMenu>

#include <fmt/format.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/pages/instances/card_rules.hpp"
#include "frontend/qt_text.hpp"

namespace tarvin::frontend {
PlaySplitButton::PlaySplitButton(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The two halves stand a hairline apart, like the border between them.
  row->setSpacing(component::Theme::border_px);
  play_ = new component::IconButton("play", this);
  play_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  play_as_ = new component::IconButton("play-as", this);
  play_as_->set_variant(component::ButtonVariant::Primary);
  play_as_->set_label(QStringLiteral("▾"));
  row->addWidget(play_, 1);
  row->addWidget(play_as_);
  // Reads the members at click time, so the handler follows the latest show_view.
  connect(play_, &QAbstractButton::clicked, this, [this] {
    if (command_ && actions_.send) actions_.send(*command_);
    if (adds_account_ && actions_.add_account) actions_.add_account(provider_);
  });
  connect(play_as_, &QAbstractButton::clicked, this, [this] { open_menu(); });
}

void PlaySplitButton::show_view(const bridge::InstanceView& view,
                                const std::vector<bridge::AccountView>& accounts) {
  PlayControl control = play_control(view, accounts);
  const PlayButton& button = control.button;
  provider_ = view.auth_backend;
  play_->setObjectName(qs(button.id));
  play_->set_label(qs(button.text));
  play_->set_icon(button.icon.empty() ? std::string() : fmt::format("icons/{}.svg", button.icon));
  play_->set_variant(button.style == ButtonStyle::Emphasised ? component::ButtonVariant::Primary
                                                             : component::ButtonVariant::Outline);
  play_->setEnabled(button.enabled);
  // A disabled button drops its command and account flag too, so the handler has nothing to act
  // on.
  command_ = button.enabled ? button.command : std::nullopt;
  adds_account_ = button.enabled && button.adds_account;
  entries_.clear();
  for (PlayAsEntry& entry : control.play_as) {
    // Qt menus read & as a shortcut marker, so a username containing one has to be escaped.
    entries_.emplace_back(escape_mnemonics(qs(entry.text)), std::move(entry.command));
  }
  play_as_->setVisible(!entries_.empty());
  play_as_->setObjectName(qs(control.split_id));
}

void PlaySplitButton::open_menu() {
  // Made on first use: a library of hundreds of cards would otherwise build as many menus.
  if (menu_ == nullptr) menu_ = new QMenu(this);
  // Clearing also deletes the actions this menu owns, and their connections with them.
  menu_->clear();
  QAction* heading = menu_->addAction(escape_mnemonics(qs(play_as_heading())));
  heading->setEnabled(false);
  for (const auto& [text, command] : entries_) {
    QAction* action = menu_->addAction(text);
    // The command is copied into the handler because show_view may replace entries_ while the menu
    // is open.
    connect(action, &QAction::triggered, this, [this, launch = command] {
      if (actions_.send) actions_.send(launch);
    });
  }
  menu_->popup(play_as_->mapToGlobal(QPoint(0, play_as_->height())));
}

}  // namespace tarvin::frontend
