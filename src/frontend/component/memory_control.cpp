/*
 * Builds the memory row and keeps its slider, field, scale and note in step with one value in MB.
 * Slider moves, typed text and steps each update that value first, then rewrite the widgets, then
 * send it; a reset sends an empty override instead. Stored values come in through refresh(), which
 * never sends, and nothing is sent before it has bound a handle. Slider signals are blocked while
 * the code itself moves the slider, so its own changes are not taken for the user's.
 */
#include "frontend/component/memory_control.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/memory_value.hpp"
#include "frontend/component/theme.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend::component {
namespace {

constexpr utils::Tr kGb{"ГБ", "GB"};
constexpr int kScaleHeight = 16;
constexpr int kTickWidth = 2;
constexpr int kTickHeight = 6;
constexpr int kFieldWidth = 128;

QString gb_label(std::uint64_t mb) {
  return QString::fromStdString(memory_gb_text(mb) + " ") + QString::fromUtf8(kGb.text());
}

// refresh_texts runs on every refresh and slider move, so an unchanged text is left alone.
void set_text(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

// A pill in the muted colour.
class Tick final : public QWidget {
 public:
  explicit Tick(QWidget* parent) : QWidget(parent) { setObjectName("memory-default-tick"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(current_theme().muted_foreground);
    // Half the shorter side gives round ends: a 2 by 6 tick gets a radius of 1.
    const double radius = std::min(width(), height()) / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
  }
};

QLabel* small_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  return label;
}

void set_colour(QLabel* label, const QColor& colour) {
  const QString rule = QStringLiteral("color: %1;").arg(colour.name());
  // Set again on every refresh; a style sheet that did not change is not polished again.
  if (label->styleSheet() != rule) label->setStyleSheet(rule);
}

}  // namespace

// The scale under the slider, 1 rem high: the minimum at the left edge, the maximum at the right
// and the pack default's tick where it stands between them.
class MemoryScale final : public QWidget {
 public:
  MemoryScale(QLabel* min_label, QLabel* max_label, QWidget* tick, QWidget* parent)
      : QWidget(parent), min_(min_label), max_(max_label), tick_(tick) {
    setFixedHeight(kScaleHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The children were made with the control as parent; place() moves them in this widget's
    // coordinates, so they must belong to it.
    for (QWidget* child : {static_cast<QWidget*>(min_), static_cast<QWidget*>(max_), tick_}) {
      child->setParent(this);
    }
    tick_->setFixedSize(kTickWidth, kTickHeight);
  }

  void set_fraction(float fraction) {
    fraction_ = fraction;
    place();
  }
  // Positions are set by hand because the tick stands at a fraction of the width. The labels are
  // measured first, since the right one is aligned by its own width.
  void place() {
    min_->adjustSize();
    max_->adjustSize();
    min_->move(0, (height() - min_->height()) / 2);
    max_->move(width() - max_->width(), (height() - max_->height()) / 2);
    // A default of 4096 on a scale from 1024 to 8192 is 3/7; at a width of 400 that is 171.4,
    // rounded to 171, and the 2 px tick starts at 170 to straddle the point.
    const float left = fraction_ * static_cast<float>(width());
    tick_->move(static_cast<int>(std::lround(left)) - 1, 0);
  }

 protected:
  // The right label and the tick depend on the width, so each resize places them again.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  QLabel* min_;
  QLabel* max_;
  QWidget* tick_;
  float fraction_ = 0;
};

MemoryInput::MemoryInput(QWidget* parent) : QAbstractSpinBox(parent) {
  setObjectName(QStringLiteral("memory-input"));
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setKeyboardTracking(false);
  // For the line edit inside.
  style_control(this);
}

// Several steps become as many single signals. The value lives in the control, so each signal
// starts from what the previous one left.
void MemoryInput::stepBy(int steps) {
  const bool up = steps > 0;
  for (int i = 0; i < std::abs(steps); ++i) emit stepped(up);
}

// Any text may stand while typing; the commit decides what it means.
QValidator::State MemoryInput::validate(QString& /*input*/, int& /*pos*/) const {
  return QValidator::Acceptable;
}

// Both directions stay enabled, since this box holds no value to compare with a limit; the control
// bounds each step.
QAbstractSpinBox::StepEnabled MemoryInput::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

// The floor of 2048 on the machine's memory keeps the maximum above the 1024 minimum, so the
// unsigned subtraction for the slider range cannot wrap. With a maximum of 8192 the slider runs
// from 0 to 14.
MemoryControl::MemoryControl(Send send, std::uint64_t system_mib, QWidget* parent)
    : QWidget(parent),
      send_(std::move(send)),
      system_mib_(std::max(system_mib, kSystemMemoryFloorMib)),
      max_mb_(memory_slider_max_mb(system_mib_)),
      value_mb_(kMemoryFallbackDefaultMb) {
  setObjectName(QStringLiteral("memory-control"));
  const Theme& theme = current_theme();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(Space::Half));
  auto* row = new QHBoxLayout;
  row->setSpacing(px(Space::One));
  column->addLayout(row);

  auto* slider_column = new QVBoxLayout;
  slider_column->setSpacing(px(Space::Quarter));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("memory-slider"));
  // One slider step is 512 MB, so every position lies on the grid.
  slider_->setRange(0, static_cast<int>((max_mb_ - kMemoryMinimumMb) / kMemoryStepMb));
  slider_->setSingleStep(1);
  // A page is two steps, 1 GB.
  slider_->setPageStep(2);
  slider_column->addWidget(slider_);
  min_label_ = small_label(this);
  min_label_->setObjectName(QStringLiteral("memory-scale-min"));
  set_colour(min_label_, theme.muted_foreground);
  max_label_ = small_label(this);
  max_label_->setObjectName(QStringLiteral("memory-scale-max"));
  set_colour(max_label_, theme.muted_foreground);
  tick_ = new Tick(this);
  // The scale takes over the two labels and the tick, so all three must exist by now.
  scale_ = new MemoryScale(min_label_, max_label_, tick_, this);
  slider_column->addWidget(scale_);
  row->addLayout(slider_column, 1);

  auto* field = new QWidget(this);
  field->setFixedWidth(kFieldWidth);
  auto* field_row = new QHBoxLayout(field);
  field_row->setContentsMargins(0, 0, 0, 0);
  field_row->setSpacing(px(Space::ThreeEighths));
  input_ = new MemoryInput(field);
  field_row->addWidget(input_, 1);
  unit_ = small_label(field);
  unit_->setObjectName(QStringLiteral("memory-unit"));
  set_colour(unit_, theme.muted_foreground);
  field_row->addWidget(unit_);
  row->addWidget(field, 0, Qt::AlignTop);

  reset_ = id_button("memory-reset", this);
  reset_->set_variant(ButtonVariant::Ghost);
  reset_->set_size(ButtonSize::Small);
  reset_->set_icon("icons/rotate-ccw.svg");
  row->addWidget(reset_, 0, Qt::AlignTop);

  note_ = small_label(this);
  note_->setObjectName(QStringLiteral("memory-note"));
  column->addWidget(note_);

  // While the handle is held, a change updates the texts without sending; the release below sends
  // the final value. A change without a held handle, such as an arrow key, sends at once.
  connect(slider_, &QSlider::valueChanged, this,
          [this](int position) { on_slider(position, !slider_->isSliderDown()); });
  connect(slider_, &QSlider::sliderReleased, this, [this] { on_slider(slider_->value(), true); });
  connect(input_, &MemoryInput::stepped, this, &MemoryControl::on_step);
  connect(input_, &QAbstractSpinBox::editingFinished, this, &MemoryControl::commit_input);
  connect(reset_, &QAbstractButton::clicked, this, &MemoryControl::reset_to_pack_default);

  set_memory_value(kMemoryFallbackDefaultMb);
  // The value starts at 4096 even where the maximum is lower; the first binding bounds it.
  value_mb_ = kMemoryFallbackDefaultMb;
  sync_input();
  refresh_texts();
}

void MemoryControl::refresh(const std::string& handle, std::optional<std::uint64_t> pack_default_mb,
                            std::optional<std::uint64_t> override_mb) {
  // No handle is bound before the first call, so that call counts as a change and always applies
  // the stored value.
  const bool changed_instance = handle_ != handle;
  handle_ = handle;
  pack_default_mb_ = pack_default_mb;
  // The pack default is already stored, so the note, tick and reset button follow it even while
  // the user's unfinished value stands.
  if (!changed_instance && (slider_->isSliderDown() || input_->hasFocus())) {
    refresh_texts();
    return;
  }
  const std::uint64_t target = override_mb.value_or(effective_pack_default_mb(pack_default_mb));
  // The raw target is compared, not the rounded one: a stored 3000 is held as 3072, so it is
  // applied again on each refresh, with the same result.
  if (changed_instance || target != value_mb_) {
    set_memory_value(target);
  } else {
    refresh_texts();
  }
}

// Bounds and shows a value without sending it; the callers that act for the user send afterwards.
void MemoryControl::set_memory_value(std::uint64_t requested_mb) {
  value_mb_ = bounded_memory_value(requested_mb, max_mb_);
  // The value may lie above the slider's maximum: 16384 with a maximum of 8192 stays 16384, and
  // the slider rests at its right end.
  const std::uint64_t on_slider = std::min(value_mb_, max_mb_);
  // Without the blocker setValue would run on_slider, which would replace the value by the
  // slider's position and send it.
  const QSignalBlocker block(slider_);
  slider_->setValue(static_cast<int>((on_slider - kMemoryMinimumMb) / kMemoryStepMb));
  sync_input();
  refresh_texts();
}

// A step down from 1024 requests 512, which is bounded back to 1024.
void MemoryControl::on_step(bool up) {
  set_memory_value(memory_step_request(value_mb_, up));
  send_value();
}

// Position 6 stands for 1024 + 6 * 512 = 4096 MB. Positions are whole steps, so no rounding to the
// grid is needed here.
void MemoryControl::on_slider(int position, bool commit) {
  const double mb = static_cast<double>(kMemoryMinimumMb) +
                    static_cast<double>(position) * static_cast<double>(kMemoryStepMb);
  value_mb_ = slider_position_mb(mb);
  sync_input();
  refresh_texts();
  if (commit) send_value();
}

// Unreadable text or an unchanged amount only restores the field. The amount is compared before
// rounding: "4.1" means 4198, differs from 4096, then settles on 4096 and is sent.
void MemoryControl::commit_input() {
  const std::optional<std::uint64_t> mb = typed_memory_mb(input_->text().toStdString());
  if (!mb || *mb == value_mb_) {
    sync_input();
    return;
  }
  set_memory_value(*mb);
  send_value();
}

void MemoryControl::reset_to_pack_default() {
  if (!handle_) return;
  set_memory_value(effective_pack_default_mb(pack_default_mb_));
  // Sends the empty override directly rather than through send_value: a default of 3000 is shown
  // as 3072, which send_value would turn into an override.
  send_(bridge::SetMemoryOverride{*handle_, std::nullopt});
}

// A value equal to the pack default goes out as no override, so choosing it by hand also clears a
// stored one.
void MemoryControl::send_value() {
  if (!handle_) return;
  send_(bridge::SetMemoryOverride{*handle_, memory_override_for(value_mb_, pack_default_mb_)});
}

// Setting the line edit's text in code does not emit editingFinished, so this cannot lead back
// into commit_input.
void MemoryControl::sync_input() {
  input_->lineEdit()->setText(QString::fromStdString(memory_gb_text(value_mb_)));
}

void MemoryControl::refresh_texts() {
  const Theme& theme = current_theme();
  const std::uint64_t pack_default = effective_pack_default_mb(pack_default_mb_);
  reset_->setEnabled(value_mb_ != pack_default);
  reset_->setToolTip(QString::fromUtf8(
      utils::Tr{"Сбросить на значение по умолчанию", "Reset to pack default"}.text()));
  set_text(min_label_, gb_label(kMemoryMinimumMb));
  set_text(max_label_, gb_label(max_mb_));
  set_text(unit_, QString::fromUtf8(kGb.text()));
  // Comes after the label texts, because placing the scale measures the labels.
  scale_->set_fraction(pack_default_tick_fraction(pack_default, max_mb_));
  // The warning takes the place of the default in the same label. Both format texts are picked at
  // run time, hence fmt::runtime; each translation must keep its one placeholder, or formatting
  // fails only when shown.
  if (memory_over_three_quarters(value_mb_, system_mib_)) {
    set_text(note_, QString::fromStdString(
                        fmt::format(fmt::runtime(utils::Tr{"Больше 75% от {} ГБ в системе",
                                                           "Over 75% of this system's {} GB"}
                                                     .text()),
                                    memory_gb_text(system_mib_))));
    set_colour(note_, theme.yellow);
  } else {
    set_text(note_, QString::fromStdString(fmt::format(
                        fmt::runtime(utils::Tr{"По умолчанию: {} ГБ", "Default: {} GB"}.text()),
                        memory_gb_text(pack_default))));
    set_colour(note_, theme.muted_foreground);
  }
}

void MemoryControl::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) refresh_texts();
  QWidget::changeEvent(event);
}

}  // namespace tarvin::frontend::component
