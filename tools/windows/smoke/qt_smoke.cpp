// Qt's DLLs load, a widget lays out and paints, and (when built) SVG renders.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyleFactory>
#ifdef SMOKE_WITH_SVG
#include <QSvgRenderer>
#endif
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Fusion is built into Qt Widgets, so it needs no style plugin.
  app.setStyle(QStyleFactory::create("Fusion"));
  QLabel label(QString::fromUtf8("Привет"));
  label.resize(120, 40);
  QImage image(120, 40, QImage::Format_ARGB32);
  image.fill(Qt::white);
  // Paints the label straight into the image, without showing a window.
  label.render(&image);
#ifdef SMOKE_WITH_SVG
  QSvgRenderer svg(QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                              R"(<rect width="8" height="8" fill="#ff0000"/></svg>)"));
  if (!svg.isValid()) {
    std::puts("svg did not parse");
    return 1;
  }
  QImage red(8, 8, QImage::Format_ARGB32);
  red.fill(Qt::transparent);
  QPainter painter(&red);
  // Without a target rectangle the drawing fills the whole 8 by 8 image, so pixel (4, 4) lies
  // inside the red square and would stay transparent if nothing were painted.
  svg.render(&painter);
  painter.end();
  if (red.pixelColor(4, 4) != QColor(255, 0, 0)) {
    std::puts("svg did not paint");
    return 1;
  }
#endif
  std::puts("qt ok");
  return 0;
}
