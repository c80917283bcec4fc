/*
 * Shows an instance's failure, launch blocker, running tasks, details, maintenance and deletion in
 * one column. The constructor builds each block once and wires the buttons; show_view then decides
 * what is visible, enabled and written, using the rules in overview_actions. The handle and folder
 * path it saves are what the buttons act on later, so a click concerns the view shown last.
 * Progress lines are the exception to the fixed layout, as show_tasks adds and removes them to
 * match the status.
 */
#include "frontend/pages/instance/overview_tab.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/pages/instance/instance_rules.hpp"
#include "frontend/pages/instance/page_text.hpp"
#include "frontend/pages/instances/card_parts.hpp"
#include "frontend/pages/instances/card_rules.hpp"
#include "frontend/system_open.hpp"
#include "frontend/texts.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;
using instance_page::pick;
using instance_page::qs;

// A rounded box tinted with a role colour: the border at half its opacity, the fill at a tenth.
class TintedBox final : public QWidget {
 public:
  TintedBox(QColor colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {}

 protected:
  // The alpha is changed on copies, so the stored colour stays opaque for the next paint. A
  // 1-pixel pen is centred on its path, so the box is inset by half a pixel: a 100 by 40 widget is
  // outlined from 0.5 to 99.5 and 39.5, which keeps the whole border inside.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = colour_;
    border.setAlphaF(0.5F);
    QColor fill = colour_;
    fill.setAlphaF(0.1F);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    const double radius = component::current_theme().radius_px;
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }

 private:
  QColor colour_;
};

// The button has no text, so the tooltip set in show_view is what tells the user its purpose.
component::IconButton* icon_only(const char* id, const char* icon, QWidget* parent) {
  auto* button = component::id_button(id, parent);
  button->set_icon(icon);
  button->set_size(component::ButtonSize::Compact);
  button->set_variant(component::ButtonVariant::Ghost);
  return button;
}

}  // namespace

OverviewTab::OverviewTab(const LauncherContext& context,
                         std::function<void(const std::string& handle)> request_delete,
                         QWidget* parent)
    : QWidget(parent), context_(context), request_delete_(std::move(request_delete)) {
  setObjectName("instance-overview");
  const component::Theme& theme = component::current_theme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(Space::OneAndHalf));

  failure_box_ = new TintedBox(theme.red, this);
  failure_box_->setObjectName("instance-failure");
  auto* failure_layout = new QVBoxLayout(failure_box_);
  failure_layout->setContentsMargins(px(Space::ThreeQuarters), px(Space::FiveEighths),
                                     px(Space::ThreeQuarters), px(Space::FiveEighths));
  failure_text_ = component::text_box({}, 12, QFont::Normal, std::nullopt, failure_box_);
  failure_text_->setWordWrap(true);
  // Lets the user select the failure text and copy it.
  failure_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failure_layout->addWidget(failure_text_);
  column->addWidget(failure_box_);

  account_notice_ = component::text_box({}, 12, QFont::Normal, theme.yellow, this);
  account_notice_->setObjectName("instance-account-notice");
  account_notice_->setWordWrap(true);
  column->addWidget(account_notice_);

  // Starts with an empty layout that show_tasks fills; being a separate widget, it can be hidden
  // as a whole when nothing runs.
  tasks_ = new QWidget(this);
  tasks_->setObjectName("instance-tasks");
  auto* tasks_layout = new QVBoxLayout(tasks_);
  tasks_layout->setContentsMargins(0, 0, 0, 0);
  tasks_layout->setSpacing(px(Space::Quarter));
  column->addWidget(tasks_);

  // Details: the folder with its two buttons, and the Java the instance asks for.
  details_ = component::section_title({}, this);
  auto* details_card = component::section_card(details_);
  details_->add(details_card);
  // The name and its two buttons are wrapped into one widget because the row takes a single value.
  auto* folder_value = new QWidget(this);
  auto* folder_layout = new QHBoxLayout(folder_value);
  folder_layout->setContentsMargins(0, 0, 0, 0);
  folder_layout->setSpacing(px(Space::Quarter));
  folder_name_ = new QLabel(folder_value);
  folder_name_->setObjectName("instance-folder-name");
  // QLabel guesses the format by default, so a folder name that looks like markup, such as "<b>x",
  // would otherwise be rendered instead of shown as written.
  folder_name_->setTextFormat(Qt::PlainText);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  folder_name_->setFont(mono);
  folder_name_->setStyleSheet(
      QStringLiteral("background: %1; border-radius: %2px; padding: 2px 6px;")
          .arg(theme.border.name())
          .arg(theme.radius_px));
  copy_dir_ = icon_only("instance-copy-dir", "icons/copy.svg", folder_value);
  open_folder_ = icon_only("instance-open-folder", "icons/folder-open.svg", folder_value);
  folder_layout->addWidget(folder_name_);
  folder_layout->addWidget(copy_dir_);
  folder_layout->addWidget(open_folder_);
  folder_row_ = component::field_row({}, std::nullopt, folder_value, details_card);
  details_card->add(folder_row_);
  // Kept as a member because it has to disappear together with the Java row; the divider in the
  // maintenance card needs no such handle, as its two rows show or hide together.
  java_divider_ = component::row_divider(details_card);
  details_card->add(java_divider_);
  java_version_ = component::text_box({}, 12, QFont::Normal, std::nullopt, this);
  java_version_->setObjectName("instance-java-version");
  java_row_ =
      component::field_row(QStringLiteral("Java"), std::nullopt, java_version_, details_card);
  details_card->add(java_row_);
  column->addWidget(details_);

  maintenance_ = component::section_title({}, this);
  auto* maintenance_card = component::section_card(maintenance_);
  maintenance_->add(maintenance_card);
  resync_ = component::id_button("instance-resync", this);
  resync_->set_variant(component::ButtonVariant::Outline);
  hard_resync_ = component::id_button("instance-hard-resync", this);
  hard_resync_->set_variant(component::ButtonVariant::Outline);
  resync_row_ = component::action_row({}, QString(), resync_, maintenance_card);
  hard_resync_row_ = component::action_row({}, QString(), hard_resync_, maintenance_card);
  maintenance_card->add(resync_row_);
  maintenance_card->add(component::row_divider(maintenance_card));
  maintenance_card->add(hard_resync_row_);
  column->addWidget(maintenance_);

  danger_ = component::section_title({}, this);
  auto* danger_card = component::section_card(danger_);
  danger_->add(danger_card);
  // Delete and Remove share one row, and show_view leaves just one of them visible.
  auto* danger_buttons = new QWidget(this);
  auto* danger_layout = new QHBoxLayout(danger_buttons);
  danger_layout->setContentsMargins(0, 0, 0, 0);
  delete_ = component::id_button("instance-delete", danger_buttons);
  delete_->set_variant(component::ButtonVariant::Danger);
  delete_->set_icon("icons/trash.svg");
  remove_ = component::id_button("instance-remove", danger_buttons);
  remove_->set_variant(component::ButtonVariant::Danger);
  danger_layout->addWidget(delete_);
  danger_layout->addWidget(remove_);
  delete_row_ = component::action_row({}, QString(), danger_buttons, danger_card);
  danger_card->add(delete_row_);
  column->addWidget(danger_);
  column->addStretch(1);

  // Without a valid folder path the click does nothing, even if the button were still enabled.
  connect(copy_dir_, &QAbstractButton::clicked, this, [this] {
    if (folder_) copy_instance_path(*folder_, *context_.notifications);
  });
  // Needs a path opener as well as a folder, and the context may come without one.
  connect(open_folder_, &QAbstractButton::clicked, this, [this] {
    if (folder_ && context_.openers.paths) {
      open_instance_folder(*context_.openers.paths, *folder_, *context_.notifications);
    }
  });
  // Captured by value in both handlers, since this local ends with the constructor. The handle is
  // read at the click; the flag is the only difference between the two, false for Resync and true
  // for also overwriting files the user changed.
  const auto resync = [this](bool overwrite) {
    context_.send(bridge::Install{handle_, bridge::InstallMode::Resync, overwrite});
  };
  connect(resync_, &QAbstractButton::clicked, this, [resync] { resync(false); });
  connect(hard_resync_, &QAbstractButton::clicked, this, [resync] { resync(true); });
  // Sends no command itself: the owner's callback gets the handle and decides what follows.
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    if (request_delete_) request_delete_(handle_);
  });
  // Remove goes out as a Cancel for the instance and does not pass through the delete callback.
  connect(remove_, &QAbstractButton::clicked, this,
          [this] { context_.send(bridge::Cancel{handle_}); });
}

void OverviewTab::show_view(const bridge::InstanceView& view) {
  handle_ = view.handle;
  // A folder name that cannot name one folder under "instances" is never opened or copied.
  folder_ = instance_folder_path(context_.data_dir, view.folder_name);

  using S = bridge::InstanceStatus;
  // The status holds one alternative at a time, so the two tests cannot both set the pointer. It
  // points into the view and is used only during this call.
  const std::string* failure = nullptr;
  if (const auto* failed = std::get_if<S::Failed>(&view.status)) failure = &failed->text;
  if (const auto* failed = std::get_if<S::LaunchFailed>(&view.status)) failure = &failed->text;
  failure_box_->setVisible(failure != nullptr);
  if (failure) failure_text_->setText(qs(*failure));
  // The blocker's text is shown as the view gives it; when there is none, the label hides and its
  // old text stays unseen.
  account_notice_->setVisible(view.launch_blocker.has_value());
  if (view.launch_blocker) account_notice_->setText(qs(*view.launch_blocker));
  show_tasks(view);

  details_->title()->setText(pick({"Подробности", "Details"}));
  folder_row_->title()->setText(pick({"Папка", "Folder"}));
  // The name is shown even when it yields no usable path; in that case only the two buttons beside
  // it are disabled.
  folder_name_->setText(qs(view.folder_name));
  copy_dir_->setToolTip(pick({"Скопировать путь", "Copy path"}));
  open_folder_->setToolTip(pick({"Открыть папку инстанса", "Open instance folder"}));
  java_divider_->setVisible(view.required_java.has_value());
  java_row_->setVisible(view.required_java.has_value());
  if (view.required_java) java_version_->setText(qs(*view.required_java));

  const OverviewActions actions = overview_actions(view);
  // Copying needs just a valid path, while opening also needs the rules to allow it.
  copy_dir_->setEnabled(folder_.has_value());
  open_folder_->setEnabled(actions.open_folder_enabled && folder_.has_value());

  // Hides the whole section for an instance that has no maintenance. Where it is offered but not
  // possible right now, the section stays and both buttons are greyed out by the same flag.
  maintenance_->setVisible(actions.maintenance);
  maintenance_->title()->setText(pick({"Обслуживание", "Maintenance"}));
  resync_row_->title()->setText(pick({"Синхронизировать", "Resync"}));
  resync_row_->description()->setText(
      pick({"Скачать недостающие и изменённые файлы.", "Download missing or changed files."}));
  resync_->set_label(pick({"Синхронизировать", "Resync"}));
  hard_resync_row_->title()->setText(pick({"Сбросить", "Hard resync"}));
  hard_resync_row_->description()->setText(
      pick({"Также перезаписать изменённые вами файлы.", "Also overwrite files you changed."}));
  hard_resync_->set_label(pick({"Сбросить", "Hard resync"}));
  resync_->setEnabled(actions.resync_enabled);
  hard_resync_->setEnabled(actions.resync_enabled);

  danger_->title()->setText(pick({"Опасная зона", "Danger zone"}));
  delete_row_->title()->setText(pick(texts::kDelete));
  delete_row_->description()->setText(
      pick({"Удаляет папку сборки вместе с мирами и настройками игры.",
            "Removes the instance folder, including worlds and game settings."}));
  delete_->set_label(pick(texts::kDelete));
  remove_->set_label(pick({"Убрать", "Remove"}));
  // The two are exact opposites, so one is always offered. The enabled flag applies to Delete
  // alone; Remove is not disabled here.
  delete_->setVisible(!actions.offers_remove);
  remove_->setVisible(actions.offers_remove);
  delete_->setEnabled(actions.delete_enabled);
}

// Matches the number of bars to the number of lines, then rewrites them all, so existing bars are
// reused across updates. Going from three lines to one deletes the last two bars and gives the
// first its new content.
void OverviewTab::show_tasks(const bridge::InstanceView& view) {
  const std::vector<TaskLine> lines = task_progress_list(status_tasks(view.status));
  while (task_lines_.size() < lines.size()) {
    auto* line = new TaskLineBar(tasks_);
    tasks_->layout()->addWidget(line);
    task_lines_.push_back(line);
  }
  while (task_lines_.size() > lines.size()) {
    // Deleting a widget also takes it out of its parent and layout, so only the pointer in the
    // vector is left to drop, and it must go before anything reads it again.
    delete task_lines_.back();
    task_lines_.pop_back();
  }
  // Both sizes are equal by now, which makes the shared index valid.
  for (std::size_t i = 0; i < lines.size(); ++i) task_lines_[i]->set_line(lines[i]);
  tasks_->setVisible(!lines.empty());
}

}  // namespace tarvin::frontend
