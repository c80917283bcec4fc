/*
 * Reads a subset of SVG into painter paths and draws them in black, scaled to fit a rectangle.
 * SvgIcon::parse() pulls tags one by one from TagReader, keeps a stack of open elements with their
 * inherited styles, and has outline() turn shapes into paths; path data goes on to
 * parse_svg_path(). NumberReader scans the numbers in path data, point lists, the view box and
 * attributes. Tags are views into the source text, which must therefore live until parsing ends,
 * while the finished icon holds its own paths and style values, which is what render() works from.
 */
#include "frontend/component/svg_icon.hpp"

#include <QPainter>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "utils/text/text.hpp"

namespace tarvin::frontend::component {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Numbers as SVG writes them: "-.5.5" is two numbers, "1e-3" one.
class NumberReader {
 public:
  explicit NumberReader(std::string_view text) : text_(text) {}

  void skip_separators() {
    while (pos_ < text_.size() && (is_space(text_[pos_]) || text_[pos_] == ',')) ++pos_;
  }
  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' at the end matches no digit, sign, letter or flag, so callers can test the result
  // without asking at_end() first.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() { ++pos_; }
  std::size_t position() const { return pos_; }

  // Steps over separators even when the answer is no. It judges by the first character alone: "-x"
  // passes here and then fails in number().
  bool at_number() {
    skip_separators();
    const char c = peek();
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
  }

  std::optional<qreal> number() {
    skip_separators();
    std::size_t start = pos_;
    // from_chars() does not accept a leading plus, so it is stepped over here.
    if (start < text_.size() && text_[start] == '+') ++start;
    double value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + text_.size();
    if (start < text_.size() && text_[start] == '-' && start + 1 < text_.size() &&
        text_[start + 1] == '+') {
      return std::nullopt;
    }
    // Parsing stops at the first character that cannot continue the number: "-.5.5" gives -0.5 and
    // leaves ".5" for the next call.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars() also reads "inf" and "nan", which are no use as coordinates. On failure pos_
    // stays where the number should begin, and path_error() reports that offset.
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    pos_ = static_cast<std::size_t>(end - text_.data());
    return value;
  }

  // An arc flag is one character, and may touch the next number ("a1 1 0 01.5 2").
  std::optional<bool> flag() {
    skip_separators();
    const char c = peek();
    if (c != '0' && c != '1') return std::nullopt;
    // Taking exactly one character reads "01.5 2" as the flags 0 and 1, then the numbers 0.5 and
    // 2.
    ++pos_;
    return c == '1';
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The cubic curves of an SVG elliptical arc from `from` to `to`: the endpoint form turned into
// centre, radii and angles, then cut into pieces of at most a quarter turn.
void arc_to(QPainterPath& path, QPointF from, qreal rx, qreal ry, qreal rotation_degrees,
            bool large, bool sweep, QPointF to) {
  // An arc that ends where it starts draws nothing; its centre could not be determined either.
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  // A zero radius means a straight line in SVG, and the formulas below divide by both radii.
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const qreal phi = rotation_degrees * std::numbers::pi / 180;
  const qreal cos_phi = std::cos(phi);
  const qreal sin_phi = std::sin(phi);
  const qreal dx = (from.x() - to.x()) / 2;
  const qreal dy = (from.y() - to.y()) / 2;
  // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin.
  const qreal x1 = cos_phi * dx + sin_phi * dy;
  const qreal y1 = -sin_phi * dx + cos_phi * dy;
  // Above 1 the radii are too short to reach both ends, and both grow by the same factor until
  // they just do. From (0, 0) to (10, 0) with radii 2, x1 is -5 and lambda 25 / 4 = 6.25, so the
  // radii become 2 * 2.5 = 5: a half circle around (5, 0).
  const qreal lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const qreal numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const qreal denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After the radii have grown, the numerator is zero in theory but may round to slightly below;
  // max() keeps the square root real.
  qreal factor = denominator == 0 ? 0 : std::sqrt(std::max<qreal>(0, numerator / denominator));
  // Two ellipses pass through both ends; the sign picks the centre that suits the two flags.
  if (large == sweep) factor = -factor;
  const qreal cx1 = factor * rx * y1 / ry;
  const qreal cy1 = -factor * ry * x1 / rx;
  const qreal cx = cos_phi * cx1 - sin_phi * cy1 + (from.x() + to.x()) / 2;
  const qreal cy = sin_phi * cx1 + cos_phi * cy1 + (from.y() + to.y()) / 2;

  // The signed angle from u to v, between -pi and pi.
  auto angle = [](qreal ux, qreal uy, qreal vx, qreal vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const qreal theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  // The angle comes out as the shorter way round, so a full turn is added or taken off when its
  // sign disagrees with the sweep flag: a quarter turn of pi/2 without sweep becomes -3 pi/2.
  qreal delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;

  // The small subtraction keeps a quarter turn that rounds to just over pi/2 from being cut in
  // two. At least one piece remains, so the division below never meets zero.
  const int segments =
      std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const qreal step = delta / segments;
  // The length of the control handles for a piece of the unit circle; for a quarter turn it is
  // about 0.552.
  const qreal k = 4.0 / 3.0 * std::tan(step / 4);
  // Maps a point of the unit circle onto the scaled, turned and shifted ellipse.
  auto point = [&](qreal x, qreal y) {
    return QPointF(cx + rx * cos_phi * x - ry * sin_phi * y,
                   cy + rx * sin_phi * x + ry * cos_phi * y);
  };
  qreal t = theta1;
  for (int i = 0; i < segments; ++i) {
    const qreal c0 = std::cos(t);
    const qreal s0 = std::sin(t);
    const qreal c1 = std::cos(t + step);
    const qreal s1 = std::sin(t + step);
    // The last piece ends on the given point itself, so rounding leaves no gap before the next
    // command.
    const QPointF end = i + 1 == segments ? to : point(c1, s1);
    path.cubicTo(point(c0 - k * s0, s0 + k * c0), point(c1 + k * s1, s1 - k * c1), end);
    t += step;
  }
}

utils::TextError path_error(std::size_t position) {
  return utils::TextError(fmt::format("bad path data at offset {}", position));
}

}  // namespace

// Each pass of the loop handles one command with one set of arguments. Bad data fails as a whole
// and the part already read is dropped; empty data gives an empty path.
std::expected<QPainterPath, utils::TextError> parse_svg_path(std::string_view data) {
  QPainterPath path;
  NumberReader in(data);
  QPointF current;
  QPointF start;
  QPointF last_control;  // the second control point of the last curve, for S and T
  char previous = '\0';
  char command = '\0';
  bool open = false;  // whether a subpath has begun since the last M or Z
  auto fail = [&]() -> std::expected<QPainterPath, utils::TextError> {
    return std::unexpected(path_error(in.position()));
  };
  // A drawing command may follow Z without a new M; it then begins a subpath at the point Z went
  // back to.
  auto ensure_open = [&] {
    if (!open) {
      path.moveTo(current);
      open = true;
    }
  };
  while (true) {
    in.skip_separators();
    if (in.at_end()) break;
    const char c = in.peek();
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      command = c;
      in.advance();
    } else if (command == '\0' || command == 'z' || command == 'Z' || !in.at_number()) {
      // A number in place of a letter repeats the last command. After Z that is refused, because Z
      // reads no arguments and repeating it would never move forward.
      return fail();
    }
    const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
    // Fixed for the whole command: in "c" both control points and the end count from the point
    // where the curve starts, not from each other.
    const QPointF origin = relative ? current : QPointF();
    auto pair = [&]() -> std::optional<QPointF> {
      const auto x = in.number();
      if (!x) return std::nullopt;
      const auto y = in.number();
      if (!y) return std::nullopt;
      return QPointF(*x, *y) + origin;
    };
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    // Path data begins with a move.
    if (previous == '\0' && upper != 'M') return fail();
    switch (upper) {
      case 'M': {
        const auto p = pair();
        if (!p) return fail();
        path.moveTo(*p);
        // The start is kept so that Z can return to it.
        current = start = *p;
        open = true;
        // Further pairs are lines.
        command = relative ? 'l' : 'L';
        break;
      }
      case 'L': {
        const auto p = pair();
        if (!p) return fail();
        ensure_open();
        path.lineTo(*p);
        current = *p;
        break;
      }
      case 'H':
      case 'V': {
        const auto v = in.number();
        if (!v) return fail();
        ensure_open();
        QPointF p = current;
        if (upper == 'H') {
          p.setX(*v + (relative ? current.x() : 0));
        } else {
          p.setY(*v + (relative ? current.y() : 0));
        }
        path.lineTo(p);
        current = p;
        break;
      }
      case 'C':
      case 'S': {
        QPointF c1;
        if (upper == 'C') {
          const auto p = pair();
          if (!p) return fail();
          c1 = *p;
        } else {
          // The reflected control point counts only directly after another cubic curve, since Q
          // and T write last_control too. With current (10, 10) and last control (8, 6), S starts
          // with (12, 14); after other commands it starts with the current point.
          const bool follows = previous == 'C' || previous == 'S';
          c1 = follows ? 2 * current - last_control : current;
        }
        const auto c2 = pair();
        if (!c2) return fail();
        const auto end = pair();
        if (!end) return fail();
        ensure_open();
        path.cubicTo(c1, *c2, *end);
        last_control = *c2;
        current = *end;
        break;
      }
      case 'Q':
      case 'T': {
        QPointF control;
        if (upper == 'Q') {
          const auto p = pair();
          if (!p) return fail();
          control = *p;
        } else {
          const bool follows = previous == 'Q' || previous == 'T';
          control = follows ? 2 * current - last_control : current;
        }
        const auto end = pair();
        if (!end) return fail();
        ensure_open();
        path.quadTo(control, *end);
        // For T this stores the reflected point, so that a chain of T commands goes on reflecting
        // from one to the next.
        last_control = control;
        current = *end;
        break;
      }
      case 'A': {
        const auto rx = in.number();
        // Each value is read only if the one before it was there, so the reported offset is that
        // of the first bad one, and a present end means the others are present too.
        const auto ry = rx ? in.number() : std::nullopt;
        const auto rotation = ry ? in.number() : std::nullopt;
        const auto large = rotation ? in.flag() : std::nullopt;
        const auto sweep = large ? in.flag() : std::nullopt;
        const auto end = sweep ? pair() : std::nullopt;
        if (!end) return fail();
        ensure_open();
        arc_to(path, current, *rx, *ry, *rotation, *large, *sweep, *end);
        current = *end;
        break;
      }
      case 'Z':
        // A second Z in a row finds nothing open and closes nothing.
        if (open) path.closeSubpath();
        // A relative command after Z counts from the start of the closed subpath.
        current = start;
        open = false;
        break;
      default: return fail();
    }
    previous = upper;
  }
  return path;
}

namespace {

// What a shape inherits from the root and its groups.
struct Style {
  // The defaults are SVG's initial values. Of fill and stroke only whether they are painted is
  // kept, not the colour.
  bool fill = true;
  bool stroke = false;
  qreal stroke_width = 1;
  Qt::PenCapStyle cap = Qt::FlatCap;
  Qt::PenJoinStyle join = Qt::SvgMiterJoin;
  qreal miter_limit = 4;
  Qt::FillRule fill_rule = Qt::WindingFill;
};

struct Attribute {
  // Both are views into the document; the value is the raw text between the quotes.
  std::string_view name;
  std::string_view value;
};

struct Tag {
  std::string_view name;
  std::vector<Attribute> attributes;
  bool closing = false;       // </name>
  bool self_closing = false;  // <name ... />
};

std::optional<std::string_view> attribute(const Tag& tag, std::string_view name) {
  for (const Attribute& a : tag.attributes) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

// "24", "24px" and "24 px" give 24, while "50%" or "2em" give nothing, and the caller then falls
// back to its own default or keeps the inherited value.
std::optional<qreal> number_attribute(const Tag& tag, std::string_view name) {
  const auto value = attribute(tag, name);
  if (!value) return std::nullopt;
  NumberReader in(*value);
  auto number = in.number();
  // A length in user units, perhaps with "px".
  in.skip_spaces();
  if (!in.at_end() && value->substr(in.position()) != "px") return std::nullopt;
  return number;
}

// The caller passes a copy of the parent's style; attributes the tag lacks leave their fields as
// inherited. A negative stroke width, a miter limit below 1 and an unknown cap or join word change
// nothing.
void apply_style(Style& style, const Tag& tag) {
  if (const auto fill = attribute(tag, "fill"))
    style.fill = utils::trim_white_space(*fill) != "none";
  if (const auto stroke = attribute(tag, "stroke"))
    style.stroke = utils::trim_white_space(*stroke) != "none";
  if (const auto width = number_attribute(tag, "stroke-width"); width && *width >= 0) {
    style.stroke_width = *width;
  }
  if (const auto cap = attribute(tag, "stroke-linecap")) {
    if (*cap == "round") style.cap = Qt::RoundCap;
    if (*cap == "square") style.cap = Qt::SquareCap;
    if (*cap == "butt") style.cap = Qt::FlatCap;
  }
  if (const auto join = attribute(tag, "stroke-linejoin")) {
    if (*join == "round") style.join = Qt::RoundJoin;
    if (*join == "bevel") style.join = Qt::BevelJoin;
    if (*join == "miter") style.join = Qt::SvgMiterJoin;
  }
  if (const auto limit = number_attribute(tag, "stroke-miterlimit"); limit && *limit >= 1) {
    style.miter_limit = *limit;
  }
  if (const auto rule = attribute(tag, "fill-rule")) {
    style.fill_rule = *rule == "evenodd" ? Qt::OddEvenFill : Qt::WindingFill;
  }
}

// One bad number spoils the whole list, whereas empty text is a valid, empty list.
std::optional<std::vector<qreal>> numbers_of(std::string_view text) {
  std::vector<qreal> numbers;
  NumberReader in(text);
  while (true) {
    in.skip_separators();
    if (in.at_end()) return numbers;
    const auto n = in.number();
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
}

// The outline of one shape element, nothing for one that draws nothing, or an error.
std::expected<std::optional<QPainterPath>, utils::TextError> outline(const Tag& tag) {
  QPainterPath path;
  // A missing or unreadable attribute counts as 0. For coordinates that is SVG's default, and for
  // sizes it leads to the checks that draw nothing.
  auto num = [&](std::string_view name) { return number_attribute(tag, name).value_or(0); };
  if (tag.name == "path") {
    const auto d = attribute(tag, "d");
    // A path without data draws nothing, but one with bad data fails the whole icon.
    if (!d) return std::nullopt;
    auto parsed = parse_svg_path(*d);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(*parsed);
  }
  if (tag.name == "circle" || tag.name == "ellipse") {
    const qreal rx = tag.name == "circle" ? num("r") : num("rx");
    const qreal ry = tag.name == "circle" ? num("r") : num("ry");
    if (rx <= 0 || ry <= 0) return std::nullopt;
    path.addEllipse(QPointF(num("cx"), num("cy")), rx, ry);
    return path;
  }
  if (tag.name == "rect") {
    const QRectF rect(num("x"), num("y"), num("width"), num("height"));
    if (rect.width() <= 0 || rect.height() <= 0) return std::nullopt;
    // A missing radius takes the other one's value; both are at most half the side.
    auto rx = number_attribute(tag, "rx");
    auto ry = number_attribute(tag, "ry");
    // With neither radius given both stay empty and count as 0, which makes a plain rectangle. For
    // a 10 by 4 rectangle with just rx="3", ry becomes 3 as well and is then cut to 2, half the
    // height.
    if (!rx) rx = ry;
    if (!ry) ry = rx;
    const qreal radius_x = std::clamp<qreal>(rx.value_or(0), 0, rect.width() / 2);
    const qreal radius_y = std::clamp<qreal>(ry.value_or(0), 0, rect.height() / 2);
    if (radius_x > 0 && radius_y > 0) {
      path.addRoundedRect(rect, radius_x, radius_y);
    } else {
      path.addRect(rect);
    }
    return path;
  }
  if (tag.name == "line") {
    path.moveTo(num("x1"), num("y1"));
    path.lineTo(num("x2"), num("y2"));
    return path;
  }
  if (tag.name == "polyline" || tag.name == "polygon") {
    const auto points = numbers_of(attribute(tag, "points").value_or(""));
    if (!points) {
      return std::unexpected(utils::TextError(fmt::format("bad points in <{}>", tag.name)));
    }
    // An odd last number is dropped, as SVG does.
    for (std::size_t i = 0; i + 1 < points->size(); i += 2) {
      const QPointF p((*points)[i], (*points)[i + 1]);
      if (i == 0) {
        path.moveTo(p);
      } else {
        path.lineTo(p);
      }
    }
    // Four numbers are two points; fewer leave no line to close.
    if (tag.name == "polygon" && points->size() >= 4) path.closeSubpath();
    return path;
  }
  return std::nullopt;
}

// Must agree with the branches of outline(): a name listed here alone would draw nothing, and one
// handled there alone would never be reached.
bool is_shape(std::string_view name) {
  return name == "path" || name == "circle" || name == "ellipse" || name == "rect" ||
         name == "line" || name == "polyline" || name == "polygon";
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' ||
         c == '.';
}

// Reads the XML tags of a document in order; text between them is ignored.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text) {}

  // The next tag, nothing at the end, or an error.
  std::expected<std::optional<Tag>, utils::TextError> next() {
    while (true) {
      const std::size_t open = text_.find('<', pos_);
      if (open == std::string_view::npos) return std::nullopt;
      // Moving to the "<" first makes an error name the offset where the unclosed construct
      // begins, since a failed skip_past() leaves pos_ alone.
      pos_ = open;
      const std::string_view rest = text_.substr(pos_);
      if (rest.starts_with("<!--")) {
        if (!skip_past("-->")) return fault("an unclosed comment");
        continue;
      }
      if (rest.starts_with("<?")) {
        if (!skip_past("?>")) return fault("an unclosed declaration");
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        if (!skip_past("]]>")) return fault("an unclosed CDATA section");
        continue;
      }
      // Has to come after the comment and CDATA checks: both also begin with "<!", and here they
      // would end at the first ">" inside them.
      if (rest.starts_with("<!")) {
        if (!skip_past(">")) return fault("an unclosed declaration");
        continue;
      }
      return tag();
    }
  }

 private:
  bool skip_past(std::string_view end) {
    const std::size_t at = text_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  std::unexpected<utils::TextError> fault(std::string_view what) const {
    return std::unexpected(utils::TextError(fmt::format("{} at offset {}", what, pos_)));
  }

  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  std::string_view name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::expected<std::optional<Tag>, utils::TextError> tag() {
    Tag tag;
    ++pos_;  // '<'
    if (pos_ < text_.size() && text_[pos_] == '/') {
      tag.closing = true;
      ++pos_;
    }
    tag.name = name();
    if (tag.name.empty()) return fault("a tag without a name");
    while (true) {
      skip_spaces();
      if (pos_ >= text_.size()) return fault("an unclosed tag");
      const char c = text_[pos_];
      if (c == '>') {
        ++pos_;
        return tag;
      }
      if (c == '/' && !tag.closing && text_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        tag.self_closing = true;
        return tag;
      }
      // After the name, a closing tag may hold spaces and the ">" and nothing else.
      if (tag.closing) return fault("text in a closing tag");
      const std::string_view attribute_name = name();
      if (attribute_name.empty()) return fault("a bad attribute");
      skip_spaces();
      if (pos_ >= text_.size() || text_[pos_] != '=') return fault("an attribute without a value");
      ++pos_;
      skip_spaces();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        return fault("an unquoted attribute value");
      }
      const char quote = text_[pos_++];
      // The value runs to the next quote of the same kind, so a ">" or the other quote inside it
      // ends neither value nor tag.
      const std::size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return fault("an unclosed attribute value");
      tag.attributes.push_back({attribute_name, text_.substr(pos_, end - pos_)});
      pos_ = end + 1;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<SvgIcon, utils::TextError> SvgIcon::parse(std::string_view svg) {
  SvgIcon icon;
  TagReader reader(svg);
  // One entry per open element: its style, and whether it and what it holds are skipped.
  struct Open {
    std::string_view name;
    Style style;
    bool skipped;
  };
  std::vector<Open> open;
  bool seen_root = false;
  while (true) {
    auto next = reader.next();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    // The tag lives in this pass's result, but its name views the source text and may therefore be
    // kept on the stack.
    const Tag& tag = **next;
    if (tag.closing) {
      if (open.empty() || open.back().name != tag.name) {
        return std::unexpected(utils::TextError(fmt::format("unexpected </{}>", tag.name)));
      }
      open.pop_back();
      continue;
    }
    if (!seen_root) {
      if (tag.name != "svg") return std::unexpected(utils::TextError("not an SVG document"));
      seen_root = true;
      if (const auto box = attribute(tag, "viewBox")) {
        const auto numbers = numbers_of(*box);
        // A size of zero or less is refused, as render() divides by it.
        if (!numbers || numbers->size() != 4 || (*numbers)[2] <= 0 || (*numbers)[3] <= 0) {
          return std::unexpected(utils::TextError("bad viewBox"));
        }
        icon.view_box_ = QRectF((*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]);
      } else {
        const qreal width = number_attribute(tag, "width").value_or(0);
        const qreal height = number_attribute(tag, "height").value_or(0);
        if (width <= 0 || height <= 0) {
          return std::unexpected(utils::TextError("an SVG document without a size"));
        }
        icon.view_box_ = QRectF(0, 0, width, height);
      }
    } else if (open.empty()) {
      // The stack is empty again once the root has closed, so a second root ends up here.
      return std::unexpected(utils::TextError(fmt::format("<{}> after the document", tag.name)));
    }
    Style style = open.empty() ? Style{} : open.back().style;
    const bool parent_skipped = !open.empty() && open.back().skipped;
    apply_style(style, tag);
    // An svg element is known only as the root. Unknown elements such as "defs" hide what they
    // hold: a shape inside one is neither outlined nor drawn.
    const bool known = tag.name == "svg" ? open.empty() : tag.name == "g" || is_shape(tag.name);
    if (!parent_skipped && known && is_shape(tag.name)) {
      auto path = outline(tag);
      if (!path) return std::unexpected(std::move(path.error()));
      if (*path && (style.fill || style.stroke)) {
        (*path)->setFillRule(style.fill_rule);
        // A stroke of width 0 is turned off here, because QPen would draw it as a one-pixel line
        // whatever the scale.
        icon.shapes_.push_back(Shape{.path = std::move(**path),
                                     .fill = style.fill,
                                     .stroke = style.stroke && style.stroke_width > 0,
                                     .stroke_width = style.stroke_width,
                                     .cap = style.cap,
                                     .join = style.join,
                                     .miter_limit = style.miter_limit});
      }
    }
    // Skipped elements go on the stack as well, so that their closing tags still match.
    if (!tag.self_closing) open.push_back({tag.name, style, parent_skipped || !known});
  }
  if (!seen_root) return std::unexpected(utils::TextError("not an SVG document"));
  // The text ended while elements were still open; the innermost one is named.
  if (!open.empty()) {
    return std::unexpected(utils::TextError(fmt::format("unclosed <{}>", open.back().name)));
  }
  return icon;
}

void SvgIcon::render(QPainter& painter, const QRectF& target) const {
  if (view_box_.isEmpty() || target.isEmpty()) return;
  // The smaller ratio keeps the proportions and the rest is split evenly on both sides. A 24 by 24
  // box in a 48 by 32 target gets scale 4/3, is 32 wide and starts 8 from the left.
  const qreal scale =
      std::min(target.width() / view_box_.width(), target.height() / view_box_.height());
  const QPointF offset(target.x() + (target.width() - view_box_.width() * scale) / 2,
                       target.y() + (target.height() - view_box_.height() * scale) / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The last transform given acts first on a point: the view box's corner moves to the origin,
  // then comes the scale, then the offset.
  painter.translate(offset);
  painter.scale(scale, scale);
  painter.translate(-view_box_.topLeft());
  for (const Shape& shape : shapes_) {
    if (shape.fill) painter.fillPath(shape.path, Qt::black);
    if (shape.stroke) {
      // The width is in view box units and grows with the painter's scale.
      QPen pen(Qt::black, shape.stroke_width, Qt::SolidLine, shape.cap, shape.join);
      // Without this the pen would use Qt's own default limit of 2 instead of SVG's 4.
      pen.setMiterLimit(shape.miter_limit);
      painter.strokePath(shape.path, pen);
    }
  }
  painter.restore();
}

}  // namespace tarvin::frontend::component
