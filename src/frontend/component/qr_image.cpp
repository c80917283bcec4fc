#include "frontend/component/qr_image.hpp"

#include <QColor>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

namespace tarvin::frontend::component {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// Numeric mode at the lowest level holds at most this many characters; anything longer cannot
// be encoded, so it is refused before the encoder builds its bit buffers.
constexpr std::size_t kMostEncodableCharacters = 7089;
constexpr int kLeastSidePixels = 200;

std::atomic<std::uint64_t> next_image_id{1};

std::vector<QrSegment> segments_of(std::string_view link) {
  // The encoder reads a C string; a link with a NUL in it is neither numeric nor alphanumeric,
  // so the automatic split would give one byte segment of the whole text anyway.
  if (link.find('\0') != std::string_view::npos) {
    return {QrSegment::makeBytes(std::vector<std::uint8_t>(link.begin(), link.end()))};
  }
  return QrSegment::makeSegments(std::string(link).c_str());
}

}  // namespace

std::shared_ptr<const QrImage> render_auth_qr_image(std::string_view link) {
  if (link.size() > kMostEncodableCharacters) return nullptr;
  std::optional<QrCode> code;
  try {
    // encodeText would raise the level above M when a version has room to spare.
    code.emplace(QrCode::encodeSegments(segments_of(link), QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                        QrCode::MAX_VERSION, -1, false));
  } catch (const std::length_error&) {
    return nullptr;
  }
  const int modules = code->getSize();
  const int module_px = (kLeastSidePixels + modules - 1) / modules;
  const int side = modules * module_px;
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(QColor(255, 255, 255, 255));
  constexpr QRgb kDark = 0xFF000000u;
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if (!code->getModule(x, y)) continue;
      for (int row = y * module_px; row < (y + 1) * module_px; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        std::fill(line + x * module_px, line + (x + 1) * module_px, kDark);
      }
    }
  }
  return std::make_shared<const QrImage>(
      QrImage{std::move(image), next_image_id.fetch_add(1, std::memory_order_relaxed)});
}

}  // namespace tarvin::frontend::component
