/*
 * Shows how the launcher update is going and, where the update cannot continue, offers a button to
 * go on without it. update_screen() reduces the update status and the backend's end to a plain
 * description of one screen, with no widgets involved. UpdatePage builds its widgets once, and
 * refresh() applies a new description to them whenever the update or the settings change. The
 * button only sends a command; the page itself changes when a later signal arrives.
 */
#include "frontend/pages/update_page.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "frontend/component/theme.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::rem_of;
using component::Space;

using State = bridge::UpdateState;

// Divided by 2^20, although the unit reads "MB".
float megabytes(std::uint64_t bytes) { return static_cast<float>(bytes) * 0x1p-20f; }

// Scales the label's present size, so a second call compounds: 0.875 twice gives about 0.77. It
// relies on a font sized in points, as Qt reports -1 for one sized in pixels.
void scale_font(QLabel* label, qreal factor) {
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * factor);
  label->setFont(font);
}

}  // namespace

// A stopped backend wins over any status, since the last status received would no longer advance.
// No value means there is nothing to show, and refresh() then hides the column.
std::optional<UpdateScreen> update_screen(const std::optional<bridge::UpdateState>& status,
                                          const std::optional<std::string>& backend_gone) {
  UpdateScreen screen;
  // Present but empty differs from absent: the backend has stopped but left no error text, so the
  // plain sentence is used.
  if (backend_gone) {
    // Nothing is left to proceed to: the launcher must be started again.
    screen.text = backend_gone->empty()
                      ? utils::Tr{"Бэкенд лаунчера остановился. Перезапустите лаунчер.",
                                  "Launcher backend stopped. Restart the launcher."}
                            .str()
                      : fmt::format(fmt::runtime(utils::Tr{"Бэкенд лаунчера остановился с "
                                                           "ошибкой: {}",
                                                           "Launcher backend stopped with an "
                                                           "error: {}"}
                                                     .text()),
                                    *backend_gone);
    screen.width_px = kUpdateColumnWidth;
    return screen;
  }
  if (!status) return std::nullopt;
  if (std::holds_alternative<State::Checking>(*status)) {
    screen.text = utils::Tr{"Проверка обновлений...", "Checking for updates..."}.str();
  } else if (const auto* downloading = std::get_if<State::Downloading>(&*status)) {
    screen.text = utils::Tr{"Загрузка обновления...", "Downloading update..."}.str();
    screen.progress = true;
    screen.width_px = kUpdateColumnWidth;
    const float downloaded = static_cast<float>(downloading->downloaded);
    const float total = static_cast<float>(downloading->total);
    // A total of 0 gives an empty bar instead of a division by zero, and more bytes than the total
    // stop at a full bar. 5 of 20 million bytes gives 0.25.
    screen.fraction = downloading->total == 0 ? 0.0f : std::min(downloaded / total, 1.0f);
    // 1572864 bytes of 20971520 reads "1.5 / 20.0 MB".
    screen.sizes = fmt::format("{:.1f} / {:.1f} MB", megabytes(downloading->downloaded),
                               megabytes(downloading->total));
  } else if (std::holds_alternative<State::Applying>(*status)) {
    screen.text = utils::Tr{"Применение обновления...", "Applying update..."}.str();
  } else if (const auto* failed = std::get_if<State::Failed>(&*status)) {
    // The format string depends on the language at run time, hence fmt::runtime, which gives up
    // the compile-time check. Both translations must keep their single {} for the message.
    screen.text =
        failed->unreachable
            ? utils::
                  Tr{"Не удаётся подключиться к серверу обновлений. Проверьте сетевое "
                     "соединение.",
                     "Cannot reach the update server. Check your network connection."}
                      .str()
            : fmt::format(
                  fmt::runtime(utils::Tr{"Ошибка обновления: {}", "Update failed: {}"}.text()),
                  failed->message);
    screen.proceed = true;
    screen.gap_rem = 1;
    screen.width_px = kUpdateColumnWidth;
  } else if (std::holds_alternative<State::ReadOnlyFilesystem>(*status)) {
    screen.text = utils::Tr{"Невозможно обновить: файловая система только для чтения.",
                            "Cannot update: the launcher is on a read-only filesystem."}
                      .str();
    screen.proceed = true;
    screen.gap_rem = 1;
    screen.width_px = kUpdateColumnWidth;
  } else {
    // Any state not named above shows no screen.
    return std::nullopt;
  }
  return screen;
}

UpdateProgressBar::UpdateProgressBar(QWidget* parent) : QWidget(parent) {
  setObjectName("update-progress");
  setFixedHeight(px(Space::ThreeEighths));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Clamped again here, so that painting can rely on 0 to 1 whoever the caller is.
void UpdateProgressBar::set_fraction(float fraction) {
  fraction_ = std::clamp(fraction, 0.0f, 1.0f);
  update();
}

QSize UpdateProgressBar::sizeHint() const { return QSize(kUpdateColumnWidth, 6); }

void UpdateProgressBar::paintEvent(QPaintEvent*) {
  const component::Theme& theme = component::current_theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track = rect();
  // Half the height as the radius makes the ends fully round.
  const qreal radius = track.height() / 2;
  painter.setBrush(theme.border);
  painter.drawRoundedRect(track, radius, radius);
  // At zero only the track is drawn. Otherwise the fill is a share of its width: 0.25 of a 200
  // pixel track is 50 pixels.
  if (fraction_ <= 0) return;
  QRectF fill = track;
  fill.setWidth(track.width() * fraction_);
  painter.setBrush(theme.blue);
  painter.drawRoundedRect(fill, radius, radius);
}

UpdatePage::UpdatePage(LauncherContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
  setObjectName("update-page");
  auto* frame = new QGridLayout(this);
  column_ = new QWidget(this);
  column_->setObjectName("update-column");
  frame->addWidget(column_, 0, 0, Qt::AlignCenter);

  column_layout_ = new QVBoxLayout(column_);
  column_layout_->setContentsMargins(0, 0, 0, 0);
  status_ = new QLabel(column_);
  status_->setObjectName("update-status");
  status_->setAlignment(Qt::AlignCenter);
  status_->setStyleSheet("color: #AAAAAA;");
  scale_font(status_, 0.875);
  column_layout_->addWidget(status_);

  // The bar and the sizes share one parent, so refresh() shows or hides both with a single call.
  progress_block_ = new QWidget(column_);
  auto* progress = new QVBoxLayout(progress_block_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(px(Space::Quarter, rem_of(this)));
  bar_ = new UpdateProgressBar(progress_block_);
  progress->addWidget(bar_);
  sizes_ = new QLabel(progress_block_);
  sizes_->setObjectName("update-sizes");
  sizes_->setStyleSheet("color: #888888;");
  scale_font(sizes_, 0.75);
  progress->addWidget(sizes_, 0, Qt::AlignHCenter);
  column_layout_->addWidget(progress_block_);

  proceed_ = new QPushButton(column_);
  proceed_->setObjectName("update-proceed");
  component::style_control(proceed_);
  proceed_->setCursor(Qt::PointingHandCursor);
  column_layout_->addWidget(proceed_, 0, Qt::AlignHCenter);
  connect(proceed_, &QPushButton::clicked, this,
          [this] { context_.send(bridge::ProceedFromUpdate{}); });

  connect(context_.update, &UpdateEntries::changed, this, &UpdatePage::refresh);
  // Its texts follow the language, which a settings change may switch.
  connect(context_.settings, &LauncherSettingsEntries::changed, this, &UpdatePage::refresh);
  // The signals report only later changes, so the present state has to be drawn once here.
  refresh();
}

// Sets every changing property on each call, so nothing of the screen before it lingers, whichever
// state comes next.
void UpdatePage::refresh() {
  const std::optional<UpdateScreen> screen =
      update_screen(context_.update->status(), context_.update->backend_gone());
  column_->setVisible(screen.has_value());
  if (!screen) return;
  const int unit = rem_of(this);
  // The gap is given in rem: 1 rem with a unit of 16 becomes 16 pixels.
  column_layout_->setSpacing(static_cast<int>(std::lround(screen->gap_rem * unit)));
  status_->setText(QString::fromStdString(screen->text));
  progress_block_->setVisible(screen->progress);
  bar_->set_fraction(screen->fraction);
  sizes_->setText(QString::fromStdString(screen->sizes));
  // Wrapping and visibility must be settled before the height is measured below, as both change
  // the height the layout asks for.
  status_->setWordWrap(screen->width_px.has_value());
  proceed_->setVisible(screen->proceed);
  proceed_->setText(
      QString::fromUtf8(utils::Tr{"Перейти к лаунчеру", "Proceed to launcher"}.text()));
  // A centred column is laid out at its size hint, which knows nothing of wrapped lines: fix
  // the height that its width needs.
  column_layout_->invalidate();
  if (screen->width_px) {
    column_->setFixedSize(*screen->width_px, column_layout_->heightForWidth(*screen->width_px));
  } else {
    // Lifts the limits that setFixedSize() put on both minimum and maximum. Without this, going
    // from a download to "Applying update..." would keep the download's column size.
    column_->setMinimumSize(0, 0);
    column_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

}  // namespace tarvin::frontend
