// Renders the launcher's SVG icon into a Windows .ico, on the build host: a dark rounded square
// with the icon's strokes in white, at the sizes Explorer and the taskbar ask for, each entry a
// PNG. Usage: render_ico ICON.svg OUT.ico
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>
#include <vector>

namespace {

// Draws the icon afresh at each size instead of scaling one bitmap. Radius and margin are
// fractions of the size: at 256 the corners have radius 51.2 and the inset is 43.52, leaving a
// square of 168.96 for the strokes.
QImage render(QSvgRenderer& svg, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, and the area outside the rounded corners is never
  // painted.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#262626"));
  const qreal radius = size * 0.2;
  painter.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
  const qreal inset = size * 0.17;
  svg.render(&painter, QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
  return image;
}

// ICO numbers are little-endian, so the value is converted before its bytes are copied out as they
// lie in memory.
void put16(QByteArray& out, quint16 value) {
  value = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&value), 2);
}
void put32(QByteArray& out, quint32 value) {
  value = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_ico ICON.svg OUT.ico\n");
    return 2;
  }
  // Qt picks its platform plugin while QGuiApplication is constructed, so this must come first;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "render_ico: cannot read %s\n", argv[1]);
    return 1;
  }
  QByteArray source = in.readAll();
  // The colour is replaced in the source text before parsing, which makes strokes drawn in
  // currentColor white.
  source.replace("currentColor", "#ffffff");
  QSvgRenderer svg(source);
  if (!svg.isValid()) {
    std::fprintf(stderr, "render_ico: %s is not an SVG it can draw\n", argv[1]);
    return 1;
  }

  const std::vector<int> sizes = {16, 20, 24, 32, 40, 48, 64, 256};
  std::vector<QByteArray> pngs;
  // Fills pngs in the order of sizes; the directory loop below pairs the two by index.
  for (int size : sizes) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    render(svg, size).save(&buffer, "PNG");
    pngs.push_back(png);
  }

  QByteArray ico;
  put16(ico, 0);  // reserved
  put16(ico, 1);  // an icon, not a cursor
  put16(ico, static_cast<quint16>(sizes.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per size: with 8 sizes, at 6 +
  // 128 = 134. Each entry then moves the offset on by its PNG's length, so the PNGs must be
  // appended in the same order.
  quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int size = sizes[i];
    ico.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    ico.append(static_cast<char>(size >= 256 ? 0 : size));
    ico.append('\0');  // no palette
    ico.append('\0');
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, static_cast<quint32>(pngs[i].size()));
    put32(ico, offset);
    offset += static_cast<quint32>(pngs[i].size());
  }
  for (const auto& png : pngs) ico.append(png);

  QFile out(QString::fromLocal8Bit(argv[2]));
  // A short write counts as a failure too.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ico) != ico.size()) {
    std::fprintf(stderr, "render_ico: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
