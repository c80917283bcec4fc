/*
 * Drives the memory widget through typing, dragging, stepping and resetting, then checks what it
 * displays and which commands it emits. Each test builds a Fixture, whose recorder collects the
 * commands in a vector. Calling refresh() binds the widget to an instance handle and must come
 * before an edit that should send something. Nothing feeds a command back, so a value read after a
 * commit is the widget's own state.
 */
#include "frontend/component/memory_control.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/component/embedded_icons.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/qt_app.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend::component {
namespace {

struct Sent {
  std::vector<bridge::SetMemoryOverride> commands;

  // The callback captures this, so the recorder must stay at the same address for as long as the
  // control may send. std::get throws if the control sends some other kind of command, which fails
  // the test.
  MemoryControl::Send sender() {
    return [this](bridge::UiCommand command) {
      commands.push_back(std::get<bridge::SetMemoryOverride>(command));
    };
  }
};

struct Fixture {
  // The memory size sets the end of the slider's scale and the threshold of the warning. With
  // 16384 the scale ends at 16 GB.
  explicit Fixture(std::uint64_t system_mib = 16384)
      : app(testing::qt_app()),
        control(sent.sender(), system_mib, nullptr),
        input(control.findChild<MemoryInput*>("memory-input")),
        slider(control.findChild<QSlider*>("memory-slider")),
        reset(control.findChild<IconButton*>("memory-reset")),
        note(control.findChild<QLabel*>("memory-note")) {
    control.resize(560, 80);
  }

  // Replaces the whole text and presses Return, which is what commits it; setText alone stands for
  // a half-finished edit.
  void type(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    input->lineEdit()->setText(text);
    QTest::keyClick(input, Qt::Key_Return, modifiers);
  }

  // Declaration order matters here, because members are initialised in this order. The application
  // must exist before any widget, the recorder before the control that gets its callback, and the
  // control before the lookups of its children. Destruction runs in reverse, so the control goes
  // before the recorder it points to.
  QApplication& app;
  Sent sent;
  MemoryControl control;
  MemoryInput* input;
  QSlider* slider;
  IconButton* reset;
  QLabel* note;
};

TEST(MemoryControl, TypedValuesCommitOnEnter) {
  Fixture f;
  f.control.refresh("inst", std::nullopt, std::nullopt);
  ASSERT_NE(f.input, nullptr);
  struct Row {
    const char* typed;
    Qt::KeyboardModifiers modifiers;
    // An engaged outer value holding an empty inner one means a command was sent that clears the
    // override.
    std::optional<std::optional<std::uint64_t>> sent;  // outer none: nothing sent
    const char* shown;
  };
  // The rows share one control, so each starts from the value the previous one left: "abc" falls
  // back to 4.5 because of the row above it. 2.3 GB is 2355 MB, which rounds to the nearest 512 as
  // 2560, shown as 2.5. 64 GB lies beyond the 16 GB scale and is still accepted.
  const Row rows[] = {
      {"6", Qt::NoModifier, std::optional<std::uint64_t>{6144}, "6"},
      {"4,5", Qt::NoModifier, std::optional<std::uint64_t>{4608}, "4.5"},
      {"abc", Qt::NoModifier, std::nullopt, "4.5"},
      {"4.50", Qt::NoModifier, std::nullopt, "4.5"},  // unchanged
      {"2.3", Qt::ControlModifier, std::optional<std::uint64_t>{2560}, "2.5"},
      {" 4 ", Qt::NoModifier, std::optional<std::uint64_t>{}, "4"},  // the default clears
      {"64", Qt::NoModifier, std::optional<std::uint64_t>{65536}, "64"},
  };
  for (const Row& row : rows) {
    // Drops the previous row's command so that the count below covers this row alone.
    f.sent.commands.clear();
    f.type(QString::fromUtf8(row.typed), row.modifiers);
    if (row.sent) {
      ASSERT_EQ(f.sent.commands.size(), 1U) << row.typed;
      EXPECT_EQ(f.sent.commands[0].handle, "inst");
      EXPECT_EQ(f.sent.commands[0].memory_mb, *row.sent) << row.typed;
    } else {
      EXPECT_TRUE(f.sent.commands.empty()) << row.typed;
    }
    EXPECT_EQ(f.input->text().toStdString(), row.shown) << row.typed;
  }
}

TEST(MemoryControl, ADragCommitsOnceOnRelease) {
  Fixture f;
  f.control.refresh("inst", std::nullopt, std::nullopt);
  // Marks the thumb as held, so the moves below count as a drag and not as separate changes.
  f.slider->setSliderDown(true);
  for (int position = f.slider->value() + 1; position <= 14; ++position) {
    f.slider->setSliderPosition(position);
  }
  EXPECT_TRUE(f.sent.commands.empty());
  // Position 14 stands for 1024 + 14 * 512 = 8192 MB.
  EXPECT_EQ(f.input->text(), "8");  // the field follows the thumb
  // A refresh while dragging leaves the value alone.
  f.control.refresh("inst", std::nullopt, std::nullopt);
  EXPECT_EQ(f.control.value_mb(), 8192U);
  // Letting go is the commit, and the moves before it collapse into one command with the final
  // value.
  f.slider->setSliderDown(false);
  ASSERT_EQ(f.sent.commands.size(), 1U);
  EXPECT_EQ(f.sent.commands[0].memory_mb, 8192U);

  // A key step commits at once.
  f.sent.commands.clear();
  f.slider->setFocus();
  QTest::keyClick(f.slider, Qt::Key_Right);
  ASSERT_EQ(f.sent.commands.size(), 1U);
  // One step to the right adds 512 to the 8192 left by the drag.
  EXPECT_EQ(f.sent.commands[0].memory_mb, 8704U);
}

TEST(MemoryControl, StepsResetAndNoInstance) {
  Fixture f;
  // Unbound: the value moves on screen, nothing is sent and reset does nothing.
  f.type("6");
  EXPECT_EQ(f.control.value_mb(), 6144U);
  f.reset->click();
  EXPECT_EQ(f.control.value_mb(), 6144U);
  EXPECT_TRUE(f.sent.commands.empty());

  // The pack default is 6144 and the override 2048; the override wins while it is set.
  f.control.refresh("inst", 6144, 2048);
  EXPECT_EQ(f.control.value_mb(), 2048U);
  // The values go 2048, 1536, 1024 and 1024 again. The third step changes nothing but still sends
  // a command, hence three in all.
  f.input->stepBy(-1);
  f.input->stepBy(-1);
  f.input->stepBy(-1);
  ASSERT_EQ(f.sent.commands.size(), 3U);
  EXPECT_EQ(f.sent.commands[2].memory_mb, 1024U);  // stepping below 1024 stays there
  EXPECT_TRUE(f.reset->isEnabled());
  f.reset->click();
  ASSERT_EQ(f.sent.commands.size(), 4U);
  // Reset sends an empty value, not a copy of the default, then shows the 6144 default and
  // disables itself since no override is left.
  EXPECT_EQ(f.sent.commands[3].memory_mb, std::nullopt);
  EXPECT_EQ(f.control.value_mb(), 6144U);
  EXPECT_FALSE(f.reset->isEnabled());
}

TEST(MemoryControl, ThePackDefaultHasItsTickOnTheScale) {
  testing::AppliedTheme theme;
  Fixture f(16384);  // the scale runs from 1 GB to 16 GB
  // The positions checked below exist only once the layout has run, which showing the control
  // brings about.
  f.control.show();
  auto* tick = f.control.findChild<QWidget*>("memory-default-tick");
  auto* max_label = f.control.findChild<QLabel*>("memory-scale-max");
  ASSERT_NE(tick, nullptr);
  ASSERT_NE(max_label, nullptr);
  // The tick's x is relative to this parent, so the fractions must be measured against the
  // parent's width and not the control's.
  QWidget* scale = tick->parentWidget();
  ASSERT_EQ(max_label->parentWidget(), scale);
  struct Row {
    std::optional<std::uint64_t> pack_default;
    double fraction;  // (default - 1024) / (16384 - 1024), worked out by hand
  };
  // With no pack default the tick stands at 4096: 3072 / 15360 = 0.2. A default of 65536 is past
  // the end of the scale and is held at 1.0.
  for (const Row& row :
       {Row{std::nullopt, 0.2}, Row{9216, 8192.0 / 15360}, Row{1024, 0.0}, Row{65536, 1.0}}) {
    SCOPED_TRACE(row.pack_default.value_or(0));
    f.control.refresh("inst", row.pack_default, std::nullopt);
    EXPECT_TRUE(tick->isVisibleTo(&f.control));
    EXPECT_EQ(tick->size(), QSize(2, 6));
    EXPECT_EQ(tick->y(), 0);
    // Its left edge at the fraction of the scale's width, one pixel to the left.
    EXPECT_NEAR(tick->x(), row.fraction * scale->width() - 1, 0.51);
  }
  EXPECT_EQ(scale->height(), 16);
  // QRect::right() is x + width - 1, so equality means the label ends flush with the scale.
  EXPECT_EQ(max_label->geometry().right(), scale->width() - 1);
}

TEST(MemoryControl, NoteAndScaleInBothLanguages) {
  testing::AppliedTheme theme;
  install_asset_source(std::make_shared<testing::EmbeddedIcons>());
  // The language and the asset source are global, so both are put back at the end. The checks in
  // the loop are EXPECT, which carries on after a failure; an ASSERT would return early and skip
  // the restore.
  const utils::Language saved = utils::current_language();
  for (const utils::Language language : {utils::Language::English, utils::Language::Russian}) {
    utils::set_language(language);
    // Built anew after each language change, so that its texts are created in that language. 16236
    // MB is about 15.86 GB: the scale stops at the whole 15 GB, while the warning shows 15.9.
    Fixture f(16236);
    f.control.refresh("inst", std::nullopt, std::nullopt);
    const bool ru = language == utils::Language::Russian;
    EXPECT_EQ(f.note->text(), ru ? "По умолчанию: 4 ГБ" : "Default: 4 GB");
    EXPECT_EQ(f.control.max_mb(), 15360U);
    // Every unit is in the language of the rest.
    EXPECT_EQ(f.control.findChild<QLabel*>("memory-scale-min")->text(), ru ? "1 ГБ" : "1 GB");
    EXPECT_EQ(f.control.findChild<QLabel*>("memory-scale-max")->text(), ru ? "15 ГБ" : "15 GB");
    EXPECT_EQ(f.control.findChild<QLabel*>("memory-unit")->text(), ru ? "ГБ" : "GB");
    testing::save_screenshot(f.control, ru ? "memory_control_ru" : "memory_control_en");
    // 13 GB is 13312 MB, above three quarters of 16236 (12177), so the warning takes the place of
    // the default note.
    f.type("13");
    EXPECT_EQ(f.note->text(),
              ru ? "Больше 75% от 15.9 ГБ в системе" : "Over 75% of this system's 15.9 GB");
    testing::save_screenshot(f.control,
                             ru ? "memory_control_warning_ru" : "memory_control_warning_en");
  }
  utils::set_language(saved);
  install_asset_source(nullptr);
}

}  // namespace
}  // namespace tarvin::frontend::component
