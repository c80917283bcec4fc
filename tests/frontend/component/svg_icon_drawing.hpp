#pragma once

// What the icon tests share: a square image drawn by a painter, and an icon document around a
// body of shapes in the icon set's common form.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <functional>
#include <string>
#include <string_view>

namespace tarvin::frontend::component::test {

inline QImage draw(const std::function<void(QPainter&, const QRectF&)>& paint, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paint(painter, QRectF(0, 0, size, size));
  painter.end();
  return image;
}

inline std::string document(std::string_view body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
         "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
         "stroke-linejoin=\"round\">" +
         std::string(body) + "</svg>";
}

}  // namespace tarvin::frontend::component::test
