/*
 * Builds and shows a standalone window that explains why start-up stopped. The language has to be
 * set through apply_stored_language before startup_notice is called, because that call turns the
 * translations into plain strings and a later change would not reach them. show_startup_notice
 * then prepares the application, icons and theme, lets make_startup_notice_window lay out the
 * strings, and blocks in the event loop until the window closes. The notice's id carries its kind
 * along: it names the window and also picks the icon and its colour.
 */
#include "launcher/startup_notice.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include <fmt/format.h>

#include "backend/settings_file.hpp"
#include "frontend/close_signals.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/main_window.hpp"
#include "frontend/qt_text.hpp"
#include "launcher/application.hpp"
#include "launcher/assets.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/system_language.hpp"
#include "utils/tr.hpp"

namespace tarvin::launcher {
namespace {

using frontend::qs;
namespace component = frontend::component;

constexpr utils::Tr kInUseHeading{.ru = "Лаунчер уже запущен",
                                  .en = "The launcher is already running"};
constexpr utils::Tr kInUseBody{
    .ru =
        "Другой Tarvin Launcher уже работает с этой папкой данных. С одной папкой данных "
        "работает только один лаунчер: перейдите в открытый или сначала закройте его.",
    .en =
        "Another Tarvin Launcher is working with this data directory. Only one launcher works "
        "with a data directory at a time: switch to the open one, or close it first."};
constexpr utils::Tr kFailedHeading{.ru = "Не удалось запустить лаунчер",
                                   .en = "The launcher could not start"};
constexpr utils::Tr kFailedBody{.ru = "Запуск остановился на этой ошибке:",
                                .en = "Starting stopped at this error:"};
constexpr utils::Tr kDataDirFootnote{.ru = "Папка данных: {}", .en = "Data directory: {}"};
constexpr utils::Tr kClose{.ru = "Закрыть", .en = "Close"};

constexpr int kWindowWidth = 480;
constexpr int kIconPx = 28;

std::string format_text(utils::Tr text, std::string_view value) {
  // The format string depends on the current language, so it cannot be checked at compile time.
  // Each translation passed here needs a placeholder that accepts one string: `Data directory: {}`
  // with `/srv/data` gives `Data directory: /srv/data`.
  return fmt::format(fmt::runtime(text.text()), value);
}

// The kit's icons follow the text colour; this one is drawn in `colour`.
QPixmap tinted_icon(std::string_view path, const QColor& colour, int pixels, qreal scale) {
  // `pixels` is a logical size: 28 at a scale of 2 asks for an image 56 device pixels wide, which
  // keeps the icon sharp on dense screens.
  QPixmap pixmap = component::icon(path).pixmap(QSize(pixels, pixels), scale);
  QPainter painter(&pixmap);
  // SourceIn keeps the fill only where the icon is already opaque, in proportion to its alpha.
  // With the default mode the fill would cover the whole square.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), colour);
  return pixmap;
}

void drop_qt_message(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

// The two kinds place the directory differently. When it is in use, the path is the detail and
// `report` is not shown; when start-up failed, the report is the detail and the path moves to the
// footnote.
StartupNotice startup_notice(StartupNoticeKind kind, const std::filesystem::path& data_dir,
                             std::string_view report) {
  const std::string path = utils::platform::display_path(data_dir);
  if (kind == StartupNoticeKind::DataDirInUse) {
    return {.id = kDataDirInUseId,
            .heading = kInUseHeading.str(),
            .body = kInUseBody.str(),
            .detail = path,
            .footnote = {},
            .close_label = kClose.str()};
  }
  return {.id = kStartupFailedId,
          .heading = kFailedHeading.str(),
          .body = kFailedBody.str(),
          .detail = std::string(report),
          .footnote = format_text(kDataDirFootnote, path),
          .close_label = kClose.str()};
}

void apply_stored_language(const std::filesystem::path& data_dir) {
  const std::optional<std::string> system = utils::platform::system_language_tag();
  // A read failure is not reported: a missing or unreadable file, like settings without a
  // language, leaves `configured` empty, so only the system's tag can decide.
  auto settings =
      utils::read_json_file<backend::LauncherSettings>(data_dir / backend::kSettingsFile);
  std::optional<std::string_view> configured;
  // This is a view into `settings`, which therefore has to stay alive and unmoved until the tag is
  // parsed.
  if (settings && settings->language) configured = *settings->language;
  utils::set_language_code(utils::parse_language_tag(configured, system));
}

// The window is returned without a parent, so the caller owns it. The widgets and layouts made
// here end up under it and are deleted with it.
QWidget* make_startup_notice_window(const StartupNotice& notice) {
  const component::Theme& theme = component::current_theme();
  auto* window = new QWidget();
  window->setObjectName(qs(notice.id));
  window->setWindowTitle(qs(frontend::kWindowTitle));
  // Closing may only hide the window: show_startup_notice holds it in a unique_ptr, and deletion
  // on close would free it twice.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setFixedWidth(kWindowWidth);

  auto* row = new QHBoxLayout(window);
  row->setContentsMargins(24, 24, 24, 20);
  row->setSpacing(16);
  auto* icon = new QLabel(window);
  const bool in_use = notice.id == kDataDirInUseId;
  icon->setPixmap(tinted_icon(in_use ? "icons/lock.svg" : "icons/triangle-alert.svg",
                              in_use ? theme.yellow : theme.red, kIconPx,
                              window->devicePixelRatioF()));
  icon->setFixedSize(kIconPx, kIconPx);
  row->addWidget(icon, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout();
  column->setSpacing(8);
  row->addLayout(column, 1);
  QLabel* heading = component::text_box(qs(notice.heading), 18, 600, std::nullopt, window);
  heading->setObjectName(qs(kNoticeHeadingId));
  heading->setWordWrap(true);
  column->addWidget(heading);
  QLabel* body = component::text_box(qs(notice.body), 14, 400, theme.muted_foreground, window);
  body->setObjectName(qs(kNoticeBodyId));
  body->setWordWrap(true);
  column->addWidget(body);
  QLabel* detail = component::text_box(qs(notice.detail), 13, 400, std::nullopt, window);
  detail->setObjectName(qs(kNoticeDetailId));
  detail->setWordWrap(true);
  // A report or path may contain `<` or `&`. QLabel's automatic detection could take such text for
  // markup and hide part of it.
  detail->setTextFormat(Qt::PlainText);
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail->setFont(QFont(QStringLiteral("monospace"), -1));
  detail->setContentsMargins(10, 8, 10, 8);
  // A label normally leaves its background to its parent; without this flag the palette colour set
  // below would not be painted.
  detail->setAutoFillBackground(true);
  QPalette palette = detail->palette();
  palette.setColor(QPalette::Window, theme.tab_bar);
  detail->setPalette(palette);
  column->addWidget(detail);
  // Without a footnote no label is added, so the column has no empty row and no extra spacing
  // above the button.
  if (!notice.footnote.empty()) {
    QLabel* footnote =
        component::text_box(qs(notice.footnote), 12, 400, theme.muted_foreground, window);
    footnote->setObjectName(qs(kNoticeFootnoteId));
    footnote->setWordWrap(true);
    footnote->setTextFormat(Qt::PlainText);
    footnote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(footnote);
  }
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 12, 0, 0);
  // The stretch takes up the free width on the left and pushes the button to the right edge.
  buttons->addStretch(1);
  component::IconButton* close = component::id_button(kNoticeCloseId, window);
  close->set_label(qs(notice.close_label));
  close->set_variant(component::ButtonVariant::Primary);
  buttons->addWidget(close);
  column->addLayout(buttons);
  QObject::connect(close, &QAbstractButton::clicked, window, &QWidget::close);
  // A plain QWidget does not close on Escape as a QDialog does, so the key is bound here, for
  // whichever child of the window has the focus.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
  // With the focus on the button, the notice can be dismissed from the keyboard at once.
  close->setFocus();
  // Wrapped texts: the height that fits them at the window's width, and no more.
  window->setFixedHeight(window->layout()->totalHeightForWidth(kWindowWidth));
  return window;
}

void show_startup_notice(const StartupNotice& notice) {
  // The report is on standard error already; Qt's own remarks would only bury it.
  qInstallMessageHandler(drop_qt_message);
  std::unique_ptr<QApplication> app = create_application();
  QGuiApplication::setDesktopFileName(qs(frontend::kApplicationId));
  // The icon source and the theme must be in place before the window is built, since building it
  // loads an icon by path and reads the current theme's colours.
  component::install_asset_source(std::make_shared<LauncherAssets>());
  component::apply_theme(*app, component::launcher_theme());
  // Declared after `app`, so it is destroyed first: a widget must not outlive its QApplication.
  std::unique_ptr<QWidget> window(make_startup_notice_window(notice));
  frontend::close_on_termination_signals(window.get());
  window->show();
  window->raise();
  window->activateWindow();
  // By Qt's default the loop ends when the last visible window closes, and this is the only one
  // opened here.
  QApplication::exec();
}

}  // namespace tarvin::launcher
