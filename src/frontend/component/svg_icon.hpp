#pragma once

// The launcher's line icons drawn without an SVG library, so that they draw the same wherever the
// interface runs. It reads the part of SVG its icons use: <svg> with a viewBox, <g>, <path> with
// every command, <circle>, <ellipse>, <rect> with rounded corners, <line>, <polyline> and
// <polygon>; fill and stroke as "none" or a paint, stroke width, caps, joins, miter limit and fill
// rule, inherited from the root and groups. Other elements are skipped with what they hold.
// Colours are not kept: every painted shape is opaque, and the caller tints the result.

#include <QPainterPath>
#include <QRectF>
#include <expected>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

class QPainter;

namespace tarvin::frontend::component {

class SvgIcon {
 public:
  static std::expected<SvgIcon, utils::TextError> parse(std::string_view svg);

  const QRectF& view_box() const noexcept { return view_box_; }
  // Draws the icon into `target`, scaled to fit it and centred; shapes are opaque black.
  void render(QPainter& painter, const QRectF& target) const;

  struct Shape {
    QPainterPath path;
    bool fill = false;
    bool stroke = false;
    qreal stroke_width = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::SvgMiterJoin;
    qreal miter_limit = 4;
  };
  const std::vector<Shape>& shapes() const noexcept { return shapes_; }

 private:
  QRectF view_box_;
  std::vector<Shape> shapes_;
};

// The outline of SVG path data, or an error naming where it stops making sense.
std::expected<QPainterPath, utils::TextError> parse_svg_path(std::string_view data);

}  // namespace tarvin::frontend::component
