/*
 * Lays out one card's widgets once and then refills them from each new instance view. A refill
 * first replaces the stored copy of the view, and the click handlers, the menu and the popover
 * work from that copy, so they act on the instance last shown. User actions leave through the
 * callbacks given at construction; nothing here writes a result back into the stored view. Presses
 * that reach the card itself open the instance page, while the rows of controls swallow theirs.
 */
#include "frontend/pages/instances/card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include <fmt/format.h>

#include "frontend/component/avatar.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/labels.hpp"
#include "frontend/pages/instances/card_mods.hpp"
#include "frontend/pages/instances/card_parts.hpp"
#include "frontend/pages/instances/card_rules.hpp"
#include "frontend/pages/instances/play_split_button.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;

// The account line is as high as its avatar, 1.25 rem.
constexpr int kAvatarSide = px(Space::OneAndQuarter);

// Swallows presses so that controls' surroundings never count as a click on the card.
class PressStop final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Qt passes an ignored mouse event on to the parent widget. Accepting it here ends that walk, so
  // a near miss beside a switch or button does not reach the card and open its page.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

// The round stand-in for an avatar when the line names no account.
class UserPlaceholder final : public QWidget {
 public:
  explicit UserPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName("account-placeholder");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The theme is read at each paint, so a repaint is enough to pick up changed colours.
    const component::Theme& theme = component::current_theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // Integer arithmetic rounds down: a height of 20 gives 100 / 8, an icon of 12 pixels, which
    // the box below centres with a margin of 4 on each side.
    const int side = height() * 5 / 8;
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, theme.muted_foreground);
    muted.setColor(QPalette::ButtonText, theme.muted_foreground);
    const QIcon icon = component::icon("icons/user.svg");
    const QRect box((width() - side) / 2, (height() - side) / 2, side, side);
    painter.drawPixmap(box, icon.pixmap(side, side, QIcon::Disabled));
  }
};

// Creates the whole widget tree with empty texts; show_view fills it in and decides which rows are
// visible. The menu and the popover are left null here.
InstanceCard::InstanceCard(CardActions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  constexpr int padding = px(Space::One);
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(px(Space::ThreeQuarters));

  auto* header = new QHBoxLayout();
  header->setSpacing(px(Space::Half));
  auto* names = new QVBoxLayout();
  names->setSpacing(px(Space::Eighth));
  title_ = new component::ElidedLabel({}, this);
  component::set_text_role(title_, component::TextRole::Title);
  subtitle_ = new component::ElidedLabel({}, this);
  component::set_text_role(subtitle_, component::TextRole::Muted);
  subtitle_->setFont(small_font(this));
  names->addWidget(title_);
  names->addWidget(subtitle_);
  // The stretch gives the names all the width the badge leaves, so a long title is the part that
  // gives way.
  header->addLayout(names, 1);
  badge_ = new StatusPill(this);
  header->addWidget(badge_, 0, Qt::AlignTop);
  column->addLayout(header);

  account_row_ = new QWidget(this);
  account_row_->setFixedHeight(kAvatarSide);
  auto* account = new QHBoxLayout(account_row_);
  account->setContentsMargins(0, 0, 0, 0);
  account->setSpacing(px(Space::Half));
  avatar_ = new component::Avatar("", account_row_);
  avatar_->setFixedSize(kAvatarSide, kAvatarSide);
  placeholder_ = new UserPlaceholder(account_row_);
  placeholder_->setFixedSize(kAvatarSide, kAvatarSide);
  account_label_ = new component::ElidedLabel({}, account_row_);
  account_label_->setFont(small_font(this));
  provider_ = new QLabel(account_row_);
  component::set_text_role(provider_, component::TextRole::Muted);
  provider_->setFont(small_font(this));
  // Avatar and placeholder have the same size and sit side by side in the row. show_view shows at
  // most one of them, so the label starts at the same place in both cases.
  account->addWidget(avatar_);
  account->addWidget(placeholder_);
  account->addWidget(account_label_, 1);
  account->addWidget(provider_);
  column->addWidget(account_row_);

  auto* body = new QVBoxLayout();
  body->setSpacing(px(Space::Quarter));
  // This stretch and its twin at the end of the body centre whichever rows are visible in the
  // space between account line and footer.
  body->addStretch(1);
  task_ = new TaskLineBar(this);
  body->addWidget(task_);
  // The row is a PressStop, so clicking its label or the gap beside the switch does not open the
  // page.
  launch_after_row_ = new PressStop(this);
  auto* launch_after = new QHBoxLayout(launch_after_row_);
  launch_after->setContentsMargins(0, 0, 0, 0);
  launch_after->setSpacing(px(Space::Half));
  launch_after_ = new component::Switch("launch-after-install", false, launch_after_row_);
  launch_after_label_ = new QLabel(launch_after_row_);
  launch_after_label_->setFont(small_font(this));
  launch_after->addWidget(launch_after_);
  launch_after->addWidget(launch_after_label_, 1);
  body->addWidget(launch_after_row_);
  mods_row_ = new PressStop(this);
  auto* mods = new QHBoxLayout(mods_row_);
  mods->setContentsMargins(0, 0, 0, 0);
  mods->setSpacing(px(Space::Half));
  mods_trigger_ = new component::IconButton("mods-trigger", mods_row_);
  mods_trigger_->set_size(component::ButtonSize::Compact);
  mods_trigger_->set_variant(component::ButtonVariant::Outline);
  mods_trigger_->set_icon("icons/puzzle.svg");
  mods_summary_ = new component::ElidedLabel({}, mods_row_);
  component::set_text_role(mods_summary_, component::TextRole::Muted);
  mods_summary_->setFont(small_font(this));
  mods->addWidget(mods_trigger_);
  mods->addWidget(mods_summary_, 1);
  body->addWidget(mods_row_);
  body->addStretch(1);
  column->addLayout(body, 1);

  auto* footer_row = new PressStop(this);
  auto* footer = new QHBoxLayout(footer_row);
  footer->setContentsMargins(0, 0, 0, 0);
  footer->setSpacing(px(Space::Half));
  // The callbacks come from actions_, because the constructor's parameter has already been moved
  // from.
  play_ =
      new PlaySplitButton({.send = actions_.send, .add_account = actions_.add_account}, footer_row);
  footer->addWidget(play_, 1);
  more_ = new component::IconButton("more", footer_row);
  more_->set_size(component::ButtonSize::Compact);
  more_->set_variant(component::ButtonVariant::Ghost);
  more_->set_icon("icons/ellipsis-vertical.svg");
  footer->addWidget(more_);
  column->addWidget(footer_row);

  connect(more_, &QAbstractButton::clicked, this, [this] { open_menu(); });
  // Sends the negation of what the switch shows, whatever the click would make of it.
  connect(launch_after_, &component::Switch::requested, this, [this](bool) {
    // The setting is optional in the view, and the negation below dereferences it, so an absent
    // value has to end the handler here.
    if (!view_.launch_after_install || !actions_.send) return;
    actions_.send(bridge::SetLaunchAfterInstall{view_.handle, !*view_.launch_after_install});
  });
  connect(mods_trigger_, &QAbstractButton::clicked, this, [this] { open_mods_popover(); });
}

// Rebuilds the entries from the stored view and shows the menu without waiting for a choice, so
// the returned menu is normally still open when the caller gets it.
QMenu* InstanceCard::open_menu() {
  const CardMenu built = card_menu(view_, actions_.data_dir);
  // The menu and the popover are made on first use: a library of hundreds of cards would
  // otherwise build as many of each at start-up.
  if (menu_ == nullptr) menu_ = new QMenu(this);
  // Clearing deletes the actions the menu owns, and their connections go with them. Without it
  // each opening would append another set of entries.
  menu_->clear();
  menu_->setObjectName(qs(fmt::format("card-menu-{}", view_.handle)));
  for (const CardMenuItem& item : built.items) {
    // A separator is added only after a real entry, so the menu neither starts with one nor shows
    // two in a row.
    if (item.separator_before && !menu_->actions().isEmpty() &&
        !menu_->actions().back()->isSeparator()) {
      menu_->addSeparator();
    }
    // Qt treats an ampersand in an action's text as a shortcut mark, hence the escaping of the
    // text.
    QAction* action = menu_->addAction(component::icon(item.icon), escape_mnemonics(qs(item.text)));
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this,
            [this, what = item.action, handle = view_.handle, folder = built.folder] {
              switch (what) {
                case CardMenuAction::JavaMemory:
                  if (actions_.open_tab) actions_.open_tab(handle, InstanceTab::JavaMemory);
                  break;
                case CardMenuAction::Logs:
                  if (actions_.open_tab) actions_.open_tab(handle, InstanceTab::Logs);
                  break;
                case CardMenuAction::OpenFolder:
                  // The folder is optional, so without one the entry does nothing.
                  if (folder && actions_.open_folder) actions_.open_folder(*folder);
                  break;
                case CardMenuAction::Delete:
                  if (actions_.delete_instance) actions_.delete_instance(handle);
                  break;
              }
            });
  }
  // Aligns the menu's right edge with the button's, directly below it. With the button's right
  // edge at x = 500 and a menu 180 wide, the menu starts at x = 320. The entries must be in place
  // by now, since the size hint depends on them.
  menu_->popup(more_->mapToGlobal(QPoint(more_->width(), more_->height())) -
               QPoint(menu_->sizeHint().width(), 0));
  return menu_;
}

// Returns null when the card was given no instance list. Otherwise it creates the popover at the
// first call and reuses it afterwards.
ModsPopover* InstanceCard::open_mods_popover() {
  if (actions_.instances == nullptr) return nullptr;
  if (popover_ == nullptr) {
    popover_ = new ModsPopover(
        *actions_.instances,
        [this](bridge::UiCommand command) {
          if (actions_.send) actions_.send(command);
        },
        this);
  }
  // The handle must be set before popup_at, which looks the instance up by it.
  popover_->set_handle(view_.handle);
  popover_->popup_at(mods_trigger_->mapToGlobal(QPoint(0, mods_trigger_->height() + 4)));
  return popover_;
}

bool InstanceCard::popup_open() const {
  // The menu and popover objects stay alive after closing, so a non-null pointer alone does not
  // mean open.
  const auto open = [](const QWidget* popup) { return popup != nullptr && popup->isVisible(); };
  return open(menu_) || open(popover_) || open(play_->menu());
}

// Applies a view to every part of the card and can be called again at any time. The widgets are
// changed in place, and rows that do not apply are hidden rather than removed.
void InstanceCard::show_view(const bridge::InstanceView& view,
                             const std::vector<bridge::AccountView>& accounts,
                             bool hide_usernames) {
  // Stored before anything else, since the handlers connected in the constructor read view_ when
  // they fire.
  view_ = view;
  const std::string& h = view.handle;
  setObjectName(qs(fmt::format("card-{}", h)));
  more_->setObjectName(qs(fmt::format("more-{}", h)));
  mods_trigger_->setObjectName(qs(fmt::format("mods-trigger-{}", h)));
  launch_after_->setObjectName(qs(fmt::format("launch-after-install-{}", h)));
  // Keeps an existing popover on the card's instance. The call only changes the handle; the rows
  // follow at the popover's next refresh.
  if (popover_ != nullptr) popover_->set_handle(h);

  title_->setText(qs(view.display_name));
  // A non-breaking space keeps the line's height when there is no subtitle.
  subtitle_->setText(qs(instance_subtitle_text(view).value_or("\u00a0")));
  // Any launch blocker counts as an account problem: it affects the badge, rules out the avatar
  // and turns the label into a yellow prompt to add an account.
  const bool account_error = view.launch_blocker.has_value();
  badge_->set_badge(instance_status_badge(view.status, account_error));

  // Hiding usernames hides the four widgets but not account_row_, whose fixed height keeps the
  // rest of the card from moving up.
  const bool show_account = !hide_usernames;
  // A blocker wins over a known name: a view with both shows the placeholder, not the avatar.
  const bool named = !account_error && view.launch_account_name.has_value();
  avatar_->setVisible(show_account && named);
  placeholder_->setVisible(show_account && !named);
  account_label_->setVisible(show_account);
  provider_->setVisible(show_account);
  if (show_account) {
    avatar_->set_name(named ? *view.launch_account_name : std::string());
    QString label;
    if (account_error) {
      label = pick(texts::kAddAccount);
    } else if (view.launch_account_name) {
      label = qs(*view.launch_account_name);
    } else {
      label = qs(utils::Tr{"Аккаунт не выбран", "No account selected"}.text());
    }
    account_label_->setText(label);
    const component::Theme& theme = component::current_theme();
    QPalette palette = account_label_->palette();
    palette.setColor(QPalette::WindowText, account_error ? theme.yellow : theme.foreground);
    account_label_->setPalette(palette);
    // The account's own provider comes first, then the backend the instance asks for, then the
    // "any provider" text. With an override the chosen label gets a suffix, as in "Any provider ·
    // override".
    std::string provider = view.launch_account_provider
                               ? provider_short_label(*view.launch_account_provider)
                           : view.auth_backend ? provider_short_label(*view.auth_backend)
                                               : utils::Tr{"Любой провайдер", "Any provider"}.str();
    if (view.account_override) {
      provider = fmt::format("{} · {}", provider, utils::Tr{"замена", "override"}.text());
    }
    provider_->setText(qs(provider));
  }

  const std::vector<bridge::TaskEntry> tasks = status_tasks(view.status);
  // The card has room for one task, so it takes the first that is not done. From a list of done,
  // running, running it shows the second; if all are done or the list is empty, it shows none.
  const auto running = std::find_if(tasks.begin(), tasks.end(),
                                    [](const bridge::TaskEntry& entry) { return !entry.done; });
  const bool has_task = running != tasks.end();
  task_->setVisible(has_task);
  if (has_task) task_->set_line(task_progress_row(*running));
  // The switch needs both a running task and a value in the view, which also makes the dereference
  // below valid.
  const bool launch_after = has_task && view.launch_after_install.has_value();
  launch_after_row_->setVisible(launch_after);
  if (launch_after) {
    launch_after_->set_on(*view.launch_after_install);
    launch_after_label_->setText(
        qs(utils::Tr{"Запустить после установки", "Launch after install"}.text()));
  }
  const auto& sets = view.optional_set_views;
  // The mods row gives way to a running task. With two optional sets and an unfinished task only
  // the task line shows; once no task is running, the mods row returns.
  mods_row_->setVisible(!has_task && !sets.empty());
  if (!has_task && !sets.empty()) {
    const ModsSummary summary = mods_summary(sets);
    mods_trigger_->set_label(qs(summary.trigger));
    mods_summary_->setText(qs(summary.names));
  }
  play_->show_view(view, accounts);
}

void InstanceCard::paintEvent(QPaintEvent*) {
  const component::Theme& theme = component::current_theme();
  QPainter painter(this);
  // The half-pixel inset below centres the one-pixel border on the edge pixels. A card 300 wide is
  // outlined from 0.5 to 299.5, so the line is neither blurred nor cut.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(theme.border, 1));
  painter.setBrush(theme.card);
  const double radius = theme.radius_large_px;
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void InstanceCard::mousePressEvent(QMouseEvent* event) {
  // Assigned on every press, not only set for the left button: a right press while the left is
  // held clears it, and the later left release is no click.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void InstanceCard::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press that began on the card and a release inside it, so dragging off the
  // card before letting go cancels it.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
  pressed_ = false;
  event->accept();
  // The callback runs last, after the press state is reset and the event accepted, so nothing here
  // depends on the card's state after it.
  if (click && actions_.open_page) actions_.open_page(view_.handle);
}

}  // namespace tarvin::frontend
