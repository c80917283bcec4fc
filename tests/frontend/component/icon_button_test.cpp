/*
 * Checks the icon button and the elided label by size, click and pixel, then paints the kit
 * together for screenshots. The fixture applies the theme and installs an icon source around each
 * test, since the buttons load their icons through the program-wide source. Expected widths are
 * built from the widget's own font metrics plus fixed padding, so they hold for whichever font is
 * in use. Colour checks grab a button into an image and count the pixels near a theme colour.
 */
#include "frontend/component/icon_button.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>

#include <gtest/gtest.h>

#include "assets/embedded_icons.hpp"
#include "frontend/component/applied_theme.hpp"
#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/qt_app.hpp"

namespace tarvin::frontend::component {
namespace {

// The kit's real icon set.
class KitIcons final : public AssetSource {
 public:
  std::expected<std::optional<Bytes>, AssetError> load(std::string_view path) const override {
    for (const assets::EmbeddedFile& file : assets::kit_icons()) {
      if (file.path == path) return file.bytes;
    }
    // An unknown path is an error that carries the path, not an empty result.
    return std::unexpected(AssetError(std::string(path)));
  }
  std::vector<std::string> list(std::string_view) const override { return {}; }
};

class IconButtonTest : public ::testing::Test {
 protected:
  // The source is shared by the whole program, so TearDown() clears it again. The theme member is
  // built before this runs and put back after TearDown().
  void SetUp() override { install_asset_source(std::make_shared<KitIcons>()); }
  void TearDown() override { install_asset_source(nullptr); }

  testing::AppliedTheme theme_;
};

// The share of pixels of `image` inside `box` that are close to `colour`.
double share_of(const QImage& image, const QRect& box, const QColor& colour) {
  int near = 0;
  int all = 0;
  // QRect's bottom() and right() are the last pixels inside the box, hence the "<=" in both loops.
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      ++all;
      // All three channels must be within 23 of the colour, which lets slightly blended pixels
      // count while keeping other colours out.
      if (std::abs(pixel.red() - colour.red()) < 24 &&
          std::abs(pixel.green() - colour.green()) < 24 &&
          std::abs(pixel.blue() - colour.blue()) < 24) {
        ++near;
      }
    }
  }
  // An empty box gives 0 instead of a division by zero.
  return all == 0 ? 0.0 : static_cast<double>(near) / all;
}

TEST_F(IconButtonTest, StartsAtTheDefaultsWithItsIdAndSizesToItsContent) {
  QWidget host;
  IconButton* button = id_button("sidebar-refresh", &host);
  EXPECT_EQ(button->objectName(), "sidebar-refresh");
  EXPECT_EQ(button->text(), "");
  EXPECT_EQ(button->icon_path(), "");
  EXPECT_EQ(button->toolTip(), "");
  EXPECT_EQ(button->variant(), ButtonVariant::Default);
  EXPECT_EQ(button->size_kind(), ButtonSize::Default);
  EXPECT_FALSE(button->selected());
  EXPECT_FALSE(button->loading());
  EXPECT_TRUE(button->isEnabled());

  // An icon alone gives a square of the size's height.
  const struct {
    ButtonSize size;
    int side;
  } squares[] = {{ButtonSize::Default, 36}, {ButtonSize::Small, 32}, {ButtonSize::Compact, 28}};
  button->set_icon("icons/refresh-cw.svg");
  // The same button goes through all three sizes, so this also checks that set_size() changes the
  // hint of a button that already has its icon.
  for (const auto& square : squares) {
    button->set_size(square.size);
    EXPECT_EQ(button->sizeHint(), QSize(square.side, square.side));
  }

  // A label widens it by its text; an icon beside the label adds the icon and a gap.
  button->set_size(ButtonSize::Default);
  button->set_icon("");
  button->set_label("Open link");
  const int text = button->fontMetrics().horizontalAdvance("Open link");
  // 16 pixels of padding on either side of the text; the height stays that of the size, 36.
  EXPECT_EQ(button->sizeHint(), QSize(2 * 16 + text, 36));
  button->set_icon("icons/external-link.svg");
  // The icon adds 16 and the gap 8, so the width is 56 plus the text.
  EXPECT_EQ(button->sizeHint(), QSize(2 * 16 + 16 + 8 + text, 36));
  // Loading puts the loader in the icon's place; without an icon it adds one.
  button->set_icon("");
  button->set_loading(true);
  EXPECT_EQ(button->sizeHint(), QSize(2 * 16 + 16 + 8 + text, 36));
  EXPECT_EQ(button->minimumSizeHint(), button->sizeHint());  // buttons never shrink
}

TEST_F(IconButtonTest, ClicksReachItOnlyWhileEnabledAndNeverTakeTheFocus) {
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  IconButton* button = id_button("add-backend", &host);
  button->set_label("Add");
  row->addWidget(button);
  host.show();
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  // The click was delivered, yet the focus stays where it was.
  EXPECT_FALSE(button->hasFocus());
  button->setEnabled(false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  button->setEnabled(true);
  button->set_loading(true);  // loading alone does not stop a click
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 2);
}

TEST_F(IconButtonTest, ALabelIsPaintedAsWrittenAndGrabsNoKey) {
  QWidget host;
  IconButton* button = id_button("remove-account", &host);
  // In a plain Qt button "&J" would underline the J and claim Alt+J as a shortcut. Here the
  // ampersand stays an ordinary character, so it also counts in the width below.
  button->set_label("Tom&Jerry");
  EXPECT_EQ(button->text(), "Tom&Jerry");
  EXPECT_TRUE(button->shortcut().isEmpty());
  EXPECT_EQ(button->sizeHint().width(),
            2 * 16 + button->fontMetrics().horizontalAdvance("Tom&Jerry"));
}

TEST_F(IconButtonTest, PaintsTheVariantsColoursAndTheIconInTheTextColour) {
  const Theme theme = launcher_theme();
  const struct {
    ButtonVariant variant;
    QColor fill;
  } looks[] = {
      {ButtonVariant::Default, theme.tab_bar},
      {ButtonVariant::Primary, theme.blue},
      {ButtonVariant::Danger, theme.red},
  };
  for (const auto& look : looks) {
    IconButton button("b", nullptr);
    button.set_variant(look.variant);
    button.set_icon("icons/square.svg");
    // The hint is 36 × 36, so a 16-pixel icon in the middle covers pixels 10 to 25 both ways. The
    // boxes below depend on that.
    button.resize(button.sizeHint());
    const QImage image = button.grab().toImage();
    // Away from the corners and the icon, the button shows its fill.
    EXPECT_GT(share_of(image, QRect(3, 14, 4, 8), look.fill), 0.9);
    // The square's outline in the middle is drawn in the text colour: its sharpest pixels match.
    EXPECT_GT(share_of(image, QRect(10, 10, 16, 16), theme.foreground), 0.0);
    // This strip, x from 3 to 6, lies left of the icon. No text colour there means that the match
    // in the middle comes from the icon and not from the fill.
    EXPECT_EQ(share_of(image, QRect(3, 3, 4, 30), theme.foreground), 0.0);
  }
}

using ElidedLabelTest = IconButtonTest;

TEST_F(ElidedLabelTest, CutsItsOneLineAtTheEndAndMayShrinkToNothing) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  const QString name = "A very long instance name that cannot fit in the row";
  auto* label = new ElidedLabel(name, &row);
  IconButton* more = id_button("more-1", &row);
  more->set_icon("icons/ellipsis-vertical.svg");
  // The stretch gives the label all the spare width, and its minimum of 0 lets it take all the
  // shrinking, so the button beside it is never squeezed.
  layout->addWidget(label, 1);
  layout->addWidget(more);
  EXPECT_EQ(label->minimumSizeHint().width(), 0);
  EXPECT_EQ(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(name));

  row.resize(160, 40);
  row.show();
  // The layout places its children when events run; before that, the widths below would be stale.
  QCoreApplication::processEvents();
  EXPECT_EQ(more->width(), 36);  // the button keeps its size
  EXPECT_TRUE(label->elided());
  EXPECT_TRUE(label->shown_text().endsWith(QChar(0x2026)));
  // Without the ellipsis, what is shown must be an unchanged beginning of the name, so nothing is
  // cut from the middle or the front.
  EXPECT_TRUE(name.startsWith(label->shown_text().chopped(1)));
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shown_text()), label->width());

  row.resize(2000, 40);
  QCoreApplication::processEvents();
  EXPECT_FALSE(label->elided());
  EXPECT_EQ(label->shown_text(), name);

  // Line breaks become spaces: the text stays on one line.
  label->setText("two\nlines");
  EXPECT_EQ(label->shown_text(), "two lines");
  EXPECT_EQ(label->sizeHint().height(), label->fontMetrics().height());

  // 36 is exactly the button's width, which leaves nothing for the label.
  row.resize(36, 40);
  QCoreApplication::processEvents();
  EXPECT_EQ(label->width(), 0);
}

}  // namespace
}  // namespace tarvin::frontend::component

namespace tarvin::frontend::component {
namespace {

// The kit's pieces together, for a look in both languages: buttons of every look and size, a
// row whose long name is cut, and a confirmation on the dialog layer above it all.
TEST_F(IconButtonTest, ScreenshotsOfTheKitInBothLanguages) {
  struct Texts {
    const char* language;
    const char* open;
    const char* cancel;
    const char* remove;
    const char* name;
    const char* question;
  };
  const Texts languages[] = {
      {"en", "Open link", "Cancel", "Remove",
       "A very long instance name that cannot fit in its row", "Remove Steve?"},
      {"ru", "Открыть ссылку", "Отмена", "Удалить",
       "Очень длинное имя инстанса, которое не помещается в строку", "Удалить Steve?"},
  };
  // Each pass builds its own window, which takes its widgets with it at the end of the pass. The
  // body has no expectations of its own: it produces two pictures per language to be looked at.
  for (const Texts& texts : languages) {
    QWidget window;
    window.setObjectName("launcher-root");
    window.resize(720, 420);
    auto* column = new QVBoxLayout(&window);
    auto* buttons = new QHBoxLayout;
    const struct {
      ButtonVariant variant;
      const char* label;
      const char* icon;
    } looks[] = {{ButtonVariant::Primary, texts.open, "icons/external-link.svg"},
                 {ButtonVariant::Default, texts.cancel, ""},
                 {ButtonVariant::Danger, texts.remove, ""},
                 {ButtonVariant::Outline, "", "icons/settings.svg"},
                 {ButtonVariant::Ghost, "", "icons/refresh-cw.svg"}};
    for (const auto& look : looks) {
      // These buttons share one id, which does no harm here because nothing looks them up by name.
      IconButton* button = id_button("b", &window);
      button->set_variant(look.variant);
      button->set_label(QString::fromUtf8(look.label));
      button->set_icon(look.icon);
      buttons->addWidget(button);
    }
    IconButton* loading = id_button("loading", &window);
    loading->set_variant(ButtonVariant::Ghost);
    loading->set_size(ButtonSize::Small);
    // With neither label nor icon, this button shows the loader alone.
    loading->set_loading(true);
    buttons->addWidget(loading);
    IconButton* disabled = id_button("disabled", &window);
    disabled->set_label(QString::fromUtf8(texts.remove));
    disabled->set_size(ButtonSize::Compact);
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addStretch();
    column->addLayout(buttons);

    auto* row = new QHBoxLayout;
    auto* name = new ElidedLabel(QString::fromUtf8(texts.name), &window);
    IconButton* more = id_button("more", &window);
    more->set_icon("icons/ellipsis-vertical.svg");
    more->set_variant(ButtonVariant::Ghost);
    more->set_size(ButtonSize::Compact);
    row->addWidget(name, 1);
    row->addWidget(more);
    auto* narrow = new QWidget(&window);
    narrow->setLayout(row);
    // Narrower than the long name needs, so the label has to cut it while the button beside it
    // keeps its size.
    narrow->setFixedWidth(260);
    column->addWidget(narrow);
    column->addStretch();
    window.show();
    QCoreApplication::processEvents();
    // Taken before the dialog opens, so the controls appear without the veil.
    testing::save_screenshot(window, QString("kit_controls_%1").arg(texts.language));

    // Made without a parent, since the layer takes it over in open() below.
    auto* confirm = new QWidget;
    auto* body = new QVBoxLayout(confirm);
    body->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QString::fromUtf8(texts.question));
    set_text_role(title, TextRole::Title);
    body->addWidget(title);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    IconButton* cancel = id_button("confirm-cancel", confirm);
    cancel->set_label(QString::fromUtf8(texts.cancel));
    IconButton* ok = id_button("confirm-ok", confirm);
    ok->set_label(QString::fromUtf8(texts.remove));
    ok->set_variant(ButtonVariant::Danger);
    actions->addWidget(cancel);
    actions->addWidget(ok);
    body->addLayout(actions);
    confirm->setMinimumWidth(360);
    // The confirmation stays open until the window goes; the next language gets a new window and
    // so a layer of its own.
    DialogLayer::of(&window).open(confirm);
    QCoreApplication::processEvents();
    testing::save_screenshot(window, QString("kit_dialog_%1").arg(texts.language));
  }
}

}  // namespace
}  // namespace tarvin::frontend::component
