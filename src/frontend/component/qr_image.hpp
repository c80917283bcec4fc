#pragma once

// The QR picture of a sign-in link, so the link can be opened on a phone. Made once per prompt
// and kept beside it; drawing only shows the stored image.

#include <QImage>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tarvin::frontend::component {

struct QrImage {
  QImage image;      // ARGB32: bytes blue, green, red, alpha; opaque black on white
  std::uint64_t id;  // new for every image made, from one process-wide counter
};

// The link's bytes at error correction level M in the smallest version that holds them, without
// a quiet zone, each module ceil(200 / modules per side) pixels square. Null when the link does
// not fit a version-40 code.
std::shared_ptr<const QrImage> render_auth_qr_image(std::string_view link);

}  // namespace tarvin::frontend::component
