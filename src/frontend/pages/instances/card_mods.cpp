/*
 * Shows an instance's optional mod sets as a pop-up column of switches, matched to the live list
 * at each refresh. The popover stores only a handle and looks the instance up again each time.
 * List changes trigger a refresh only while it is visible, and showing it refreshes it again, so a
 * hidden popover costs nothing and still opens up to date. Flipping a switch sends a command.
 */
#include "frontend/pages/instances/card_mods.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include <fmt/format.h>

#include "frontend/component/elided_label.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/entity/instances.hpp"
#include "frontend/pages/instances/card_rules.hpp"
#include "frontend/pages/main_view/main_view_state.hpp"
#include "frontend/qt_text.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;

constexpr int kRem = component::Theme::rem_px;
constexpr int kPadding = px(Space::ThreeQuarters);

}  // namespace

// The list is held by reference and must outlive the popover. The popup flag makes it a separate
// window that closes when the user clicks outside it.
ModsPopover::ModsPopover(const InstanceEntries& instances,
                         std::function<void(bridge::UiCommand)> send, QWidget* parent)
    : QFrame(parent, Qt::Popup), instances_(instances), send_(std::move(send)) {
  // Leaves the corners outside the painted rounded frame transparent.
  setAttribute(Qt::WA_TranslucentBackground);
  // kWidth is the width of the content, so the padding of both sides is added to it.
  setFixedWidth(kWidth + 2 * kPadding);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column_->setSpacing(px(Space::Quarter));
  title_ = new QLabel(this);
  title_->setObjectName("mods-popover-title");
  QFont title_font = title_->font();
  title_font.setPixelSize(kRem * 7 / 8);
  title_font.setWeight(QFont::DemiBold);
  title_->setFont(title_font);
  title_->setContentsMargins(0, 0, 0, px(Space::Quarter));
  column_->addWidget(title_);
  // The rows have a layout of their own, so adding and removing them never disturbs the title
  // above or the note below.
  rows_box_ = new QVBoxLayout();
  rows_box_->setSpacing(px(Space::Quarter));
  column_->addLayout(rows_box_);
  note_ = new QLabel(this);
  note_->setObjectName("mods-popover-note");
  component::set_text_role(note_, component::TextRole::Muted);
  note_->setWordWrap(true);
  QFont note_font = note_->font();
  note_font.setPixelSize(kRem * 3 / 4);
  note_->setFont(note_font);
  note_->setContentsMargins(0, px(Space::Quarter), 0, 0);
  column_->addWidget(note_);
  connect(&instances_, &InstanceEntries::changed, this, [this] {
    if (isVisible()) refresh();
  });
}

// Changes only the handle and the object name; the rows still show the former instance until
// refresh runs.
void ModsPopover::set_handle(const std::string& handle) {
  if (handle == handle_) return;
  handle_ = handle;
  setObjectName(qs(fmt::format("mods-{}", handle)));
}

// Builds the widgets of one row. Name, state and object name stay blank, as refresh sets them for
// new and reused rows alike.
ModsPopover::Row ModsPopover::make_row(const std::string& set_id) {
  Row made;
  made.set_id = set_id;
  made.row = new QWidget(this);
  auto* line = new QHBoxLayout(made.row);
  line->setContentsMargins(0, px(Space::Quarter), 0, px(Space::Quarter));
  line->setSpacing(px(Space::ThreeQuarters));
  made.name = new component::ElidedLabel({}, made.row);
  QFont font = made.name->font();
  font.setPixelSize(kRem * 7 / 8);
  made.name->setFont(font);
  made.toggle = new component::Switch("", false, made.row);
  line->addWidget(made.name, 1);
  line->addWidget(made.toggle, 0);
  // The handle is read when the switch is flipped, so a reused row always names its instance.
  connect(made.toggle, &component::Switch::requested, this, [this, set_id](bool on) {
    if (send_) send_(bridge::SetOptionalMods{handle_, set_id, on});
  });
  return made;
}

void ModsPopover::refresh() {
  // An instance that has left the list gives null. The content then stays empty, so the title is
  // hidden and the loop at the end deletes all rows.
  const bridge::InstanceView* instance = find_instance(instances_.instances(), handle_);
  ModsPopoverContent content;
  if (instance != nullptr) content = mods_popover_content(*instance);
  title_->setVisible(instance != nullptr);
  title_->setText(qs(content.title));

  // Rows are kept by set id, so a switch under the pointer survives a republished list.
  std::vector<Row> kept;
  // Each wanted row claims its match out of rows_, and what remains there is obsolete. With rows
  // a, b, c and wanted c, a, the result is c, a, and b is deleted.
  for (const ModSetRow& wanted : content.rows) {
    auto found = std::find_if(rows_.begin(), rows_.end(),
                              [&](const Row& row) { return row.set_id == wanted.set_id; });
    Row row;
    if (found != rows_.end()) {
      // Copied before the erase, which invalidates the iterator. A Row holds plain pointers, so
      // erasing it leaves the widgets alive.
      row = *found;
      rows_.erase(found);
    } else {
      row = make_row(wanted.set_id);
    }
    row.name->setText(qs(wanted.name));
    row.toggle->setObjectName(qs(wanted.id));
    row.toggle->set_on(wanted.on);
    row.toggle->setEnabled(wanted.enabled);
    // Taking the row out and appending it puts the layout in the wanted order, even when reused
    // rows have changed places.
    rows_box_->removeWidget(row.row);
    rows_box_->addWidget(row.row);
    kept.push_back(row);
  }
  for (const Row& gone : rows_) delete gone.row;
  rows_ = std::move(kept);

  note_->setVisible(content.note.has_value());
  note_->setText(qs(content.note.value_or("")));
  // The height depends on the number of rows and on the note, so the window is fitted again after
  // each change.
  adjustSize();
}

void ModsPopover::popup_at(const QPoint& global) {
  // Refreshing first gives the window its final size before it appears.
  refresh();
  move(global);
  show();
  raise();
}

void ModsPopover::showEvent(QShowEvent* event) {
  refresh();
  QFrame::showEvent(event);
}

void ModsPopover::paintEvent(QPaintEvent*) {
  const component::Theme& theme = component::current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(theme.border, 1));
  painter.setBrush(theme.popover);
  const double radius = theme.radius_px;
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace tarvin::frontend
