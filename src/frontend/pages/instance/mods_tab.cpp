/*
 * Shows a switch for each optional mod set of an instance and sends a command when one is flipped.
 * show_view drives it all: it matches rows to the view's sets by key, then refills each row with
 * the handle and set id that its next click will send.
 */
#include "frontend/pages/instance/mods_tab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "frontend/component/page_blocks.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/pages/instance/instance_rules.hpp"
#include "frontend/pages/instance/page_text.hpp"
#include "frontend/pages/instances/card_rules.hpp"

namespace tarvin::frontend {

using component::px;
using component::Space;
using instance_page::pick;
using instance_page::qs;

// The set's name at the left, its switch at the right.
class ModsTab::Row final : public QWidget {
 public:
  Row(const std::string& id, ModsTab* tab) : QWidget(tab) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(px(Space::One), px(Space::Half), px(Space::One), px(Space::Half));
    row->setSpacing(px(Space::ThreeQuarters));
    name_ = component::text_box({}, 14, QFont::Normal, std::nullopt, this);
    row->addWidget(name_, 1);
    switch_ = new component::Switch(id, false, this);
    row->addWidget(switch_);
    // Only asks for the change; the switch is set from the view in show_set. The ids are read at
    // the click, so a reused row sends what it was last given, and the tab outlives the row as its
    // parent.
    connect(switch_, &component::Switch::requested, this, [this, tab](bool on) {
      tab->context_.send(bridge::SetOptionalMods{handle_, set_id_, on});
    });
  }

  void show_set(const std::string& handle, const bridge::OptionalModSetView& set, bool locked) {
    handle_ = handle;
    set_id_ = set.id;
    name_->setText(qs(set.display_name));
    switch_->set_on(set.enabled);
    switch_->setEnabled(!locked);
  }

 private:
  std::string handle_;
  std::string set_id_;
  QLabel* name_;
  component::Switch* switch_;
};

ModsTab::ModsTab(const LauncherContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("instance-mods");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(Space::One));
  description_ = component::muted_text({}, this);
  description_->setWordWrap(true);
  card_ = component::section_card(this);
  lock_note_ = component::muted_text({}, this);
  lock_note_->setObjectName("mods-lock-note");
  lock_note_->setWordWrap(true);
  column->addWidget(description_);
  column->addWidget(card_);
  column->addWidget(lock_note_);
  column->addStretch(1);
}

void ModsTab::show_view(const bridge::InstanceView& view) {
  // One flag both disables the switches and shows the note, so the two cannot disagree.
  const bool locked = instance_busy(view.status);
  description_->setText(pick({"Выберите, какие опциональные моды устанавливать для этого инстанса.",
                              "Choose which optional mods to install for this instance."}));
  // The key includes the handle, so equal set ids in two instances do not share a row: handle "a1"
  // with set "maps" gives "mod-set-a1-maps".
  rows_.update(
      *card_, view.optional_set_views,
      [&](const bridge::OptionalModSetView& set) {
        return fmt::format("mod-set-{}-{}", view.handle, set.id);
      },
      [this](const std::string& id) { return new Row(id, this); },
      [&](Row& row, const bridge::OptionalModSetView& set) {
        row.show_set(view.handle, set, locked);
      });
  // Read after the update, so a view without sets hides the empty card.
  card_->setVisible(!rows_.empty());
  lock_note_->setText(pick({"Остановите игру или установку, чтобы менять моды.",
                            "Stop the game or install to change mods."}));
  lock_note_->setVisible(locked);
}

}  // namespace tarvin::frontend
