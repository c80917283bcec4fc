#include "frontend/component/page_blocks.hpp"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "frontend/component/theme.hpp"
#include "frontend/qt_app.hpp"

namespace tarvin::frontend::component {
namespace {

// Lays `widget` out at `width` the way a window would.
void lay_out(QWidget& widget, int width, int height = 600) {
  widget.resize(width, height);
  widget.show();
  QCoreApplication::processEvents();
}

QPushButton* fixed_button(const QString& text, QSize size) {
  auto* button = new QPushButton(text);
  button->setFixedSize(size);
  return button;
}

TEST(PageBlocks, SettingRowKeepsTheControlsSizeAndDropsAMissingDescription) {
  testing::qt_app();
  struct Case {
    const char* name;
    QString title;
    std::optional<QString> description;
    int row_width;
  };
  const QString long_text = QString("very long words ").repeated(40);
  const Case cases[] = {
      {"title only", "Hide after launch", std::nullopt, 480},
      {"with description", "Hide after launch", QString("Minimise the window"), 480},
      {"long title", long_text, std::nullopt, 320},
      {"long description", "Title", long_text, 320},
      {"empty title", "", std::nullopt, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    QPushButton* control = fixed_button("Open", QSize(96, 30));
    SettingRow* row = setting_row(c.title, c.description, control);
    column->addWidget(row);
    column->addStretch();
    lay_out(host, c.row_width);

    EXPECT_EQ(row->width(), c.row_width);
    EXPECT_EQ(control->size(), QSize(96, 30));
    // 16 px of padding at the right end; the control is never pushed out.
    EXPECT_EQ(control->mapTo(row, QPoint(control->width(), 0)).x(), c.row_width - 16);
    EXPECT_EQ(row->description() != nullptr, c.description.has_value());
    EXPECT_EQ(row->title()->text(), c.title);
    EXPECT_EQ(row->title()->font().pixelSize(), 14);
    EXPECT_LE(row->title()->mapTo(row, QPoint(row->title()->width(), 0)).x(),
              c.row_width - 16 - 96 - 16);
    if (!c.description) {
      // One line of title or the control, whichever is taller, plus 12 px above and below.
      const int line = row->title()->heightForWidth(row->title()->width());
      EXPECT_EQ(row->height(), std::max(line, 30) + 24);
    } else {
      EXPECT_EQ(row->description()->font().pixelSize(), 12);
      EXPECT_EQ(row->description()->palette().color(QPalette::WindowText),
                current_theme().muted_foreground);
      EXPECT_EQ(row->description()->y() - (row->title()->y() + row->title()->height()), 2);
    }
  }
}

TEST(PageBlocks, ContainersHaveTheirSizesWhateverTheSpaceAround) {
  testing::qt_app();
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 0, 0, 0);
  BlockColumn* page = page_header("Settings");
  BlockColumn* section = section_title("General");
  SectionCard* empty_card = section_card();
  SectionCard* card = section_card();
  card->add(setting_row("One", std::nullopt, fixed_button("a", QSize(40, 20))));
  card->add(row_divider());
  card->add(setting_row("Two", std::nullopt, fixed_button("b", QSize(40, 20))));
  section->add(card);
  page->add(section);
  page->add(empty_card);
  column->addWidget(page);
  column->addStretch();
  lay_out(host, 1400);

  EXPECT_EQ(page->width(), 720);
  EXPECT_EQ(page->x(), 0);  // the builder does not centre it
  EXPECT_EQ(page->title()->font().pixelSize(), 24);
  EXPECT_EQ(page->title()->font().weight(), QFont::DemiBold);
  EXPECT_EQ(page->title()->mapTo(page, QPoint(0, 0)), QPoint(32, 24));
  EXPECT_EQ(section->x(), 32);
  EXPECT_EQ(section->width(), 720 - 64);
  EXPECT_EQ(section->title()->font().pixelSize(), 12);
  EXPECT_EQ(section->title()->font().weight(), QFont::Medium);
  EXPECT_EQ(card->y() - (section->title()->y() + section->title()->height()), 8);
  EXPECT_EQ(empty_card->height(), 2);  // its top and bottom borders
  EXPECT_EQ(empty_card->y() - (section->y() + section->height()), 24);

  // Two rows of 20 + 24 px, a 1 px divider and the two border lines.
  EXPECT_EQ(card->height(), 2 * 44 + 1 + 2);
  const QImage image = host.grab().toImage();
  const QPoint top = card->mapTo(&host, QPoint(card->width() / 2, 0));
  EXPECT_EQ(image.pixelColor(top), current_theme().border);
  EXPECT_EQ(image.pixelColor(top + QPoint(0, 1 + 44)), current_theme().border);
  EXPECT_EQ(image.pixelColor(top + QPoint(0, 1 + 20)), current_theme().card);

  page->setParent(nullptr);
  lay_out(*page, 480);
  EXPECT_EQ(page->width(), 480);
  delete page;
}

TEST(PageBlocks, StatusDotIsAFilledCircleOfTheGivenColour) {
  testing::qt_app();
  QWidget host;
  QPalette palette = host.palette();
  palette.setColor(QPalette::Window, QColor("#0000ff"));
  host.setPalette(palette);
  StatusDot* dot = status_dot(QColor("#22c55e"), &host);
  dot->move(10, 10);
  lay_out(host, 40, 40);
  EXPECT_EQ(dot->size(), QSize(8, 8));
  const QImage image = host.grab().toImage();
  EXPECT_EQ(image.pixelColor(14, 14), QColor("#22c55e"));
  EXPECT_EQ(image.pixelColor(10, 10), QColor("#0000ff"));  // a circle leaves the corners empty
  dot->set_colour(QColor("#ef4444"));
  EXPECT_EQ(host.grab().toImage().pixelColor(14, 14), QColor("#ef4444"));
}

TEST(PageBlocks, ModalOverlayCoversItsParentAndKeepsClicksFromThePageBelow) {
  testing::qt_app();
  QWidget root;
  // A page of its own white background, as the launcher's pages paint theirs: a bare window's is
  // the window system's (a grab leaves it black on Windows), and the application's palette is
  // whatever theme a test before set.
  QPalette palette = root.palette();
  palette.setColor(QPalette::Window, Qt::white);
  root.setPalette(palette);
  root.setAutoFillBackground(true);
  auto* below = new QPushButton("Below", &root);
  below->setGeometry(10, 10, 200, 200);
  QSignalSpy below_clicks(below, &QPushButton::clicked);
  lay_out(root, 900, 700);

  ModalOverlay* overlay = modal_overlay(&root);
  TitledPanel* panel = titled_panel("Sign in");
  auto* inside = new QPushButton("Cancel");
  QSignalSpy inside_clicks(inside, &QPushButton::clicked);
  panel->add(inside);
  overlay->add(panel);
  overlay->show();
  QCoreApplication::processEvents();

  EXPECT_EQ(overlay->geometry(), root.rect());
  EXPECT_EQ(panel->width(), 440);
  EXPECT_EQ(panel->y(), kModalOverlayTopPadding);
  EXPECT_EQ(panel->x(), (900 - 440) / 2);
  EXPECT_EQ(panel->title()->font().pixelSize(), 18);
  EXPECT_EQ(panel->title()->mapTo(panel, QPoint(0, 0)), QPoint(24, 24));

  QTest::mouseClick(&root, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(below_clicks.count(), 0);

  // A press inside the panel but off its controls stops at the panel.
  struct PressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonPress) ++presses;
      return false;
    }
  } counter;
  overlay->installEventFilter(&counter);
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(440 - 4, 4));
  EXPECT_EQ(counter.presses, 0);
  QTest::mouseClick(inside, Qt::LeftButton);
  EXPECT_EQ(inside_clicks.count(), 1);

  // Still within the test screen's 1280x800, which Windows keeps a window inside.
  root.resize(1000, 740);
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 1000, 740));

  // The overlay colour lies over the page; the shadow darkens it just below the panel.
  const QImage image = root.grab().toImage();
  const QColor page = root.palette().color(QPalette::Window);
  const QColor far = image.pixelColor(5, 730);
  const QColor under_panel =
      image.pixelColor(panel->x() + 440 / 2, panel->y() + panel->height() + 4);
  const double veil = current_theme().overlay.alphaF();
  EXPECT_NEAR(far.red(), page.red() * (1 - veil), 2.0);
  EXPECT_LT(under_panel.red(), far.red() - 4);
  testing::save_screenshot(root, "page_blocks_modal_overlay");
}

}  // namespace
}  // namespace tarvin::frontend::component
