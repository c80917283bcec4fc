/*
 * Lays out one account row: avatar, two stacked text lines, then a button. The constructor builds
 * the widgets with empty texts, and show_account fills them, so the same row can be reused for
 * another account without rebuilding it. The child widgets are parented to the row, which deletes
 * them with itself.
 */
#include "frontend/component/account_line.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <optional>

#include "frontend/component/avatar.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/qt_text.hpp"

namespace tarvin::frontend::component {
namespace {

// The font and palette are copied, changed and set back, because the label only hands them out
// read-only. Without a colour the label keeps the palette it already has.
ElidedLabel* line_of(int pixels, std::optional<QColor> colour, QWidget* parent) {
  auto* label = new ElidedLabel({}, parent);
  QFont font = label->font();
  font.setPixelSize(pixels);
  label->setFont(font);
  if (colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *colour);
    label->setPalette(palette);
  }
  return label;
}

}  // namespace

AccountLine::AccountLine(const std::string& button_id, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(px(Space::One), px(Space::FiveEighths), px(Space::One),
                          px(Space::FiveEighths));
  row->setSpacing(px(Space::ThreeQuarters));
  avatar_ = new Avatar({}, this);
  row->addWidget(avatar_);
  auto* text = new QVBoxLayout();
  text->setSpacing(0);
  name_ = line_of(14, std::nullopt, this);
  provider_ = line_of(12, current_theme().muted_foreground, this);
  text->addWidget(name_);
  text->addWidget(provider_);
  // The only stretch in the row, so spare width goes to the texts and the button stays at the end.
  row->addLayout(text, 1);
  button_ = id_button(button_id, this);
  row->addWidget(button_);
}

void AccountLine::show_account(std::string_view name, std::string_view provider) {
  avatar_->set_name(name);
  name_->setText(qs(name));
  provider_->setText(qs(provider));
}

QString AccountLine::name() const { return name_->text(); }

}  // namespace tarvin::frontend::component
