/*
 * Turns SVG assets into icons that are rendered on demand in the palette's text colour. icon()
 * takes a copy of the shared pointer to the installed source, loads and parses the bytes, and
 * gives the parsed SVG to an engine owned by the QIcon. Each later paint or pixmap request renders
 * the shape anew, so the next drawing picks up a changed palette. The source is process-wide
 * state, so it must be installed before the first icon() call, or that icon stays null.
 */
#include "frontend/component/icons.hpp"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <mutex>

#include "frontend/component/svg_icon.hpp"
#include "utils/log.hpp"

namespace tarvin::frontend::component {
namespace {

namespace log = utils::log;

// Guards the pointer alone: asset_source() returns a copy, so loading runs outside the lock and a
// replaced source lives until its last user lets go.
std::mutex g_source_mutex;
std::shared_ptr<const AssetSource> g_source;

QColor text_colour(QIcon::Mode mode) {
  QPalette palette = QGuiApplication::palette();
  return palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                       QPalette::WindowText);
}

// Renders the SVG, then paints the text colour through its shape, so currentColor strokes take
// the colour of the surrounding text.
class TintedSvgEngine final : public QIconEngine {
 public:
  explicit TintedSvgEngine(std::shared_ptr<const SvgIcon> svg) : svg_(std::move(svg)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // The rect is in logical pixels, the image in device pixels: 16 x 16 at a ratio of 1.5 renders
    // 24 x 24, which stays sharp.
    qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawImage(rect, render(rect.size() * ratio, mode, ratio));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    return QPixmap::fromImage(render(size, mode, 1.0));
  }

  // Copies share the parsed SVG, which is const, so copying costs no second parse.
  QIconEngine* clone() const override { return new TintedSvgEngine(svg_); }

 private:
  QImage render(const QSize& size, QIcon::Mode mode, qreal ratio) const {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg_->render(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn keeps the alpha already drawn and replaces its colour, so smooth edges stay smooth.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), text_colour(mode));
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
  }

  std::shared_ptr<const SvgIcon> svg_;
};

}  // namespace

std::string AssetError::message() const {
  return fmt::format("could not find asset at path \"{}\"", path_);
}

std::string AssetError::debug() const {
  return fmt::format("AssetNotFound({})", utils::debug_quote(path_));
}

void install_asset_source(std::shared_ptr<const AssetSource> source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

std::shared_ptr<const AssetSource> asset_source() {
  std::lock_guard lock(g_source_mutex);
  return g_source;
}

QIcon icon(std::string_view path) {
  auto source = asset_source();
  if (!source) {
    log::warn(kLogTarget, "No asset source for icon {}", path);
    return {};
  }
  auto bytes = source->load(path);
  if (!bytes) {
    log::warn(kLogTarget, "Failed to load icon: {}", bytes.error().message());
    return {};
  }
  // A load that succeeds with nothing gives a null icon and logs nothing.
  if (!*bytes) return {};
  auto svg = SvgIcon::parse(
      std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
  if (!svg) {
    log::warn(kLogTarget, "Failed to read icon {}: {}", path, svg.error().message());
    return {};
  }
  return QIcon(new TintedSvgEngine(std::make_shared<const SvgIcon>(std::move(*svg))));
}

}  // namespace tarvin::frontend::component
