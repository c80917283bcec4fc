/*
 * Drives LogView through its buttons, its file select and a growing log file, and checks text,
 * folds, colours, clipboard and outgoing commands. A load finishes through the event loop, so
 * tests wait for loading() to end before they look at the result; a follow step on a loaded file
 * adds its lines within the call. Tests with a tick of one hour call poll_followed_file
 * themselves, which keeps the timer out of their results. LogViewTest builds the view from
 * hand-made services, ContextLogViewTest from a launcher context with real dialogs.
 */
#include "frontend/pages/log_view/log_view.hpp"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/embedded_icons.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/popup_shot.hpp"
#include "frontend/component/searchable_select.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/processor.hpp"
#include "frontend/qt_app.hpp"
#include "support/eventually.hpp"
#include "support/gzip.hpp"
#include "support/temp_dir.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_file;

// The stream closes on return, so the bytes are in the file before the caller polls. Append mode
// keeps what is there, and the view sees the same file grown.
void append_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class RecordingFiles final : public utils::platform::PathOpener {
 public:
  std::expected<void, utils::IoError> open_path(const fs::path& path) override {
    // Noted before the failure is returned, so a refused path is in `opened` too.
    opened.push_back(path);
    if (fail)
      return std::unexpected(utils::IoError::custom(utils::IoError::Kind::NotFound, "no opener"));
    return {};
  }
  std::vector<fs::path> opened;
  bool fail = false;
};

// The visible labels under `root` reading exactly `text`.
int visible_labels_with_text(QWidget& root, const QString& text) {
  int count = 0;
  // isVisibleTo asks whether the label would show if `root` did, so labels hidden inside `root`
  // are left out without `root` having to be on screen.
  for (QLabel* label : root.findChildren<QLabel*>())
    count += label->text() == text && label->isVisibleTo(&root) ? 1 : 0;
  return count;
}

// Runs the event loop until `done` holds or `timeout` passes.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds timeout = test::kEventually) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds succeeds without running
  // an event. Both waits below are short, so the loop comes back to the timeout even when no event
  // arrives.
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

// A log of `lines` numbered lines, each `trace_every`-th one an error whose Java trace follows
// (three "at" lines, so it folds), written with CR LF.
std::string game_log(std::size_t lines, std::size_t trace_every = 0) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    if (trace_every && i % trace_every == trace_every - 1) {
      text +=
          "[12:00:00] [Render thread/ERROR]: Failed to load texture " + std::to_string(i) + "\r\n";
      text += "java.io.FileNotFoundException: minecraft:textures/missing.png\r\n";
      text += "\tat net.minecraft.client.Texture.load(Texture.java:42)\r\n";
      text += "\tat net.minecraft.client.Texture.bind(Texture.java:17)\r\n";
      text += "\tat net.minecraft.client.Main.run(Main.java:3)\r\n";
      i += 4;
      continue;
    }
    if (i % 7 == 3) {
      text += "[12:00:01] [Worker-Main-2/WARN]: Slow chunk " + std::to_string(i) + "\r\n";
    } else if (i % 11 == 5) {
      text += "[12:00:01] [main/DEBUG]: Tick " + std::to_string(i) + "\r\n";
    } else {
      text += "[12:00:01] [main/INFO]: Loaded line " + std::to_string(i) + "\r\n";
    }
  }
  return text;
}

class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    component::apply_theme(testing::qt_app(), component::launcher_theme());
    component::install_asset_source(std::make_shared<testing::EmbeddedIcons>());
    paths = *log_view_paths(dir.path(), "pack");
  }
  void TearDown() override {
    // The view goes first, while the services it was given still exist. The language is global, so
    // it is set back for the tests that follow.
    view.reset();
    utils::set_language(utils::Language::English);
  }

  LogView& open(std::chrono::milliseconds tick = 30ms) {
    LogViewServices services{
        .commands = bridge.frontend.commands,
        .notifications = &notifications,
        .path_opener = files,
        .upload_host = "paste.example",
        .open_upload_confirm =
            [this](QWidget&, std::shared_ptr<const std::string> text,
                   bridge::CommandSender commands) {
              // Agrees at once, with no dialog. The copy is taken before the text is moved into
              // the command; the other way round it would read through an empty pointer.
              uploads.push_back(*text);
              bridge::send_ui_command(commands, bridge::UploadLog{std::move(text)});
            },
    };
    view = std::make_unique<LogView>(paths, std::move(services), nullptr, tick);
    view->resize(1000, 620);
    view->show();
    return *view;
  }
  void wait_loaded() {
    // A failed load ends the loading as well, so tests check load_failed() where it matters. A
    // timeout leaves just this helper.
    ASSERT_TRUE(wait_until([&] { return !view->loading(); }));
  }
  component::IconButton& tool(const char* id) {
    auto found = view->findChildren<component::IconButton*>(id);
    EXPECT_EQ(found.size(), 1) << id;
    return *found.front();
  }
  bool selected(const char* id) { return tool(id).selected(); }
  int hidden_blocks() {
    int hidden = 0;
    // Folded lines stay in the document as invisible blocks, so block numbers and line numbers
    // remain equal.
    for (QTextBlock b = view->text_view().document()->begin(); b.isValid(); b = b.next())
      hidden += b.isVisible() ? 0 : 1;
    return hidden;
  }
  QString shown_text() { return view->text_view().toPlainText(); }

  test::TempDir dir;
  LogViewPaths paths;
  bridge::Bridge bridge = bridge::make_bridge();
  NotificationEntries notifications;
  std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
  std::vector<std::string> uploads;
  std::unique_ptr<LogView> view;
};

TEST_F(LogViewTest, ANeverLaunchedInstanceWaitsForItsLaunchLog) {
  LogView& v = open(1h);
  // The load has begun but its result has not been delivered, and until then the view says nothing
  // rather than claim that there is no log.
  EXPECT_TRUE(v.loading());
  EXPECT_EQ(v.empty_state_text(), "");
  wait_loaded();
  EXPECT_TRUE(v.load_failed());
  EXPECT_EQ(v.empty_state_text(), "No launch log yet");
  EXPECT_TRUE(v.findChild<QLabel*>("log-empty-state")->isVisible());
  for (const char* id : {"log-wrap", "log-color", "log-collapse", "log-follow"})
    EXPECT_TRUE(selected(id)) << id;
  for (const char* id :
       {"log-find", "log-bottom", "log-clear", "log-copy", "log-upload", "log-open"})
    EXPECT_FALSE(tool(id).isEnabled()) << id;
  EXPECT_EQ(v.file_select().selected_text(), "Current run");

  // The game starts: each complete line shows after one follow step (a tick runs one), the
  // first through a reload of the file.
  write_file(paths.launch_log, "[main/INFO]: Starting\n[main/INFO]: half");
  v.poll_followed_file();
  // After a failed load the step starts a load, whose result comes later. The next step appends to
  // a loaded file and needs no wait: `way` completes the held `half`, and the line is there when
  // the call returns.
  EXPECT_TRUE(v.loading());
  ASSERT_TRUE(wait_until([&] { return shown_text() == "[main/INFO]: Starting"; }));
  EXPECT_FALSE(v.load_failed());
  EXPECT_TRUE(tool("log-open").isEnabled());
  append_file(paths.launch_log, "way\n");
  v.poll_followed_file();
  EXPECT_EQ(v.text(), "[main/INFO]: Starting\n[main/INFO]: halfway");
}

TEST_F(LogViewTest, AnExistingEmptyLogIsAnEmptyFile) {
  write_file(paths.launch_log, "");
  LogView& v = open();
  wait_loaded();
  // An empty file counts as loaded, unlike a missing one: the message differs and the file can be
  // opened.
  EXPECT_FALSE(v.load_failed());
  EXPECT_EQ(v.empty_state_text(), "Empty file");
  EXPECT_TRUE(tool("log-open").isEnabled());
  utils::set_language(utils::Language::Russian);
  v.refresh_log_files();
  v.toggle_wrap_lines();  // any change renders again
  EXPECT_EQ(v.empty_state_text(), "Пустой файл");
  EXPECT_EQ(tool("log-wrap").toolTip(), "Переносить строки");
}

// The select is 16 rem wide where there is room and gives way in a narrow page; the ten buttons
// keep their size and nothing is drawn over anything.
TEST_F(LogViewTest, TheHeaderRowFitsANarrowPage) {
  LogView& v = open(1h);
  wait_loaded();
  // In the order they stand from left to right, as each button is compared with the one before it.
  const char* ids[] = {"log-find",   "log-wrap",  "log-color", "log-collapse", "log-follow",
                       "log-bottom", "log-clear", "log-copy",  "log-upload",   "log-open"};
  for (const int width : {1000, 470}) {
    SCOPED_TRACE(width);
    v.resize(width, 400);
    QCoreApplication::processEvents();
    QRect previous = v.file_select().geometry();
    // 16 rem are 256 pixels. At 470 the select may shrink to a width that is not fixed here, and
    // just the order and the button sizes count.
    if (width == 1000) {
      EXPECT_EQ(previous.width(), 256);
    }
    for (const char* id : ids) {
      const QRect button = tool(id).geometry();
      EXPECT_GT(button.left(), previous.right()) << id;
      EXPECT_EQ(button.size(), QSize(28, 28)) << id;
      previous = button;
    }
    EXPECT_LE(previous.right(), width);
  }
}

TEST_F(LogViewTest, ShowsTheLastFiftyThousandLinesColouredAndFolded) {
  std::string log = game_log(70000, 50);
  log += "[12:00:02] [main/INFO]: carriage\rreturn\r\n";
  write_file(paths.launch_log, log);
  LogView& v = open();
  wait_loaded();
  ASSERT_FALSE(v.load_failed());
  QTextDocument& doc = *v.text_view().document();
  // The log has 70,005 complete lines: the last trace, begun at 69999, runs to 70003 and the extra
  // line follows. The first 20,005 go, and with them the trace at 19999 to 20003, so no trace is
  // cut at the top. 1,000 traces stay, begun at 20049 to 69999.
  EXPECT_EQ(doc.blockCount(), 50000);
  EXPECT_EQ(v.line_data().line_marks.size(), 50000u);
  // The first CR found is the lone one in the last line, so the CRs of all CR LF endings are gone.
  EXPECT_EQ(v.text().find('\r'), v.text().size() - std::string("\rreturn").size());
  // The document's last line shows a stand-in for the lone CR and has no block break there.
  EXPECT_EQ(doc.lastBlock().text(), QString::fromUtf8("[12:00:02] [main/INFO]: carriage↵return"));
  QScrollBar* bar = v.text_view().verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(bar->maximum(), 0);

  // Every trace folds its three "at" lines under the exception line that heads it.
  EXPECT_FALSE(v.line_data().folds.empty());
  const FoldRange fold = v.line_data().folds.front();
  // end_line is the line behind the fold: with the exception at n, the three frames are n + 1 to n
  // + 3 and end_line is n + 4.
  EXPECT_EQ(fold.end_line - fold.start_line - 1, 3u);
  EXPECT_EQ(hidden_blocks(), static_cast<int>(3 * v.line_data().folds.size()));
  const QTextBlock header = doc.findBlockByNumber(static_cast<int>(fold.start_line));
  EXPECT_TRUE(header.text().startsWith("java.io.FileNotFoundException"));
  EXPECT_FALSE(header.next().isVisible());

  // Colours are the theme's danger, warning and muted roles, whole lines, on the lines in sight.
  const FoldRange last_fold = v.line_data().folds.back();
  const component::Theme& theme = component::current_theme();
  auto colour_of = [&](int line) -> QColor {
    const QTextBlock block = doc.findBlockByNumber(line);
    const auto formats = block.layout()->formats();
    // A line without formats gives an invalid colour, which the checks below read as not coloured.
    // A block's length counts its separator, hence one less.
    if (formats.isEmpty()) return {};
    EXPECT_EQ(formats.front().start, 0);
    EXPECT_EQ(formats.front().length, block.length() - 1);
    return formats.front().format.foreground().color();
  };
  EXPECT_EQ(colour_of(static_cast<int>(last_fold.start_line)), theme.red);
  EXPECT_EQ(colour_of(static_cast<int>(last_fold.start_line) - 1), theme.red);
  int warn = -1, debug = -1, info = -1;
  // Looks through the last 29 lines only, because colours are set for lines in sight and the view
  // is at the end.
  for (int i = doc.blockCount() - 1; i > doc.blockCount() - 30; --i) {
    const QString text = doc.findBlockByNumber(i).text();
    if (text.contains("/WARN]") && warn < 0) warn = i;
    if (text.contains("/DEBUG]") && debug < 0) debug = i;
    if (text.contains("/INFO]") && info < 0) info = i;
  }
  EXPECT_EQ(colour_of(warn), theme.yellow);
  EXPECT_EQ(colour_of(debug), theme.muted_foreground);
  EXPECT_FALSE(colour_of(info).isValid());
  // A line out of sight, whatever the font's height, is coloured once it comes into sight.
  const FoldRange middle_fold = v.line_data().folds[v.line_data().folds.size() / 2];
  const int early = static_cast<int>(middle_fold.start_line);
  EXPECT_FALSE(colour_of(early).isValid());
  QTextCursor top(doc.findBlockByNumber(early));
  v.text_view().setTextCursor(top);
  v.text_view().centerCursor();
  EXPECT_EQ(colour_of(early), theme.red);
  // Back to the end, where the warning line is in sight for the checks that follow.
  v.text_view().scroll_to_end();

  testing::save_screenshot(v, "log-view-folded-en");
  v.toggle_color_lines();
  EXPECT_FALSE(selected("log-color"));
  EXPECT_FALSE(colour_of(warn).isValid());
  v.toggle_color_lines();
  EXPECT_EQ(colour_of(warn), theme.yellow);

  v.set_collapse(false);
  EXPECT_EQ(hidden_blocks(), 0);
  v.set_collapse(true);
  EXPECT_EQ(hidden_blocks(), static_cast<int>(3 * v.line_data().folds.size()));

  // Copy takes the real text, folded lines and the lone CR included.
  v.copy_log_text();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), v.text());
  ASSERT_FALSE(notifications.notifications().empty());
  EXPECT_EQ(notifications.notifications().back().text, "Copied");
  EXPECT_EQ(notifications.notifications().back().kind, NotificationKind::Info);
}

TEST_F(LogViewTest, AppendingPastSixtyThousandLinesRebuildsFromTheLastFiftyThousand) {
  std::string log;
  for (int i = 0; i < 59999; ++i) log += "l" + std::to_string(i) + "\n";
  write_file(paths.launch_log, log);
  LogView& v = open(1h);
  wait_loaded();
  ASSERT_EQ(v.line_data().line_marks.size(), 49999u + 1);  // a load keeps 50,000
  // Fill to 59,999 through appends, then the two steps of the threshold.
  std::string more;
  for (int i = 0; i < 9999; ++i) more += "m" + std::to_string(i) + "\n";
  v.append_log_lines(more);
  ASSERT_EQ(v.line_data().line_marks.size(), 59999u);
  v.append_log_lines("a\n");
  EXPECT_EQ(v.line_data().line_marks.size(), 60000u);
  EXPECT_EQ(v.text_view().document()->blockCount(), 60000);
  v.append_log_lines("b\n");
  EXPECT_EQ(v.line_data().line_marks.size(), 50000u);
  EXPECT_EQ(v.text_view().document()->blockCount(), 50000);
  EXPECT_TRUE(v.text().ends_with("\na\nb"));
  EXPECT_EQ(v.line_data().line_starts.size(), 50000u);
  // Starts count from the new first line; the last line, `b`, is one byte long.
  EXPECT_EQ(v.line_data().line_starts.back(), v.text().size() - 1);
}

TEST_F(LogViewTest, FollowedTracesGrowTheirFoldsAndKeepTheUsersChoice) {
  write_file(paths.launch_log, "[main/ERROR]: boom\n\tat a.A(A.java:1)\n");
  LogView& v = open(1h);
  wait_loaded();
  EXPECT_TRUE(v.line_data().folds.empty());
  v.append_log_lines("\tat b.B(B.java:2)\n");
  ASSERT_EQ(v.line_data().folds, (std::vector<FoldRange>{{0, 2}}));
  EXPECT_TRUE(v.text_view().is_folded(0));
  v.append_log_lines("\tat c.C(C.java:3)\n[main/INFO]: next\n");
  ASSERT_EQ(v.line_data().folds, (std::vector<FoldRange>{{0, 4}}));
  EXPECT_TRUE(v.text_view().is_folded(0));
  EXPECT_EQ(hidden_blocks(), 3);
  // A frame names no level itself and takes that of the error it belongs to.
  EXPECT_EQ(v.line_data().line_marks[3], (LineMark{1, LogLevel::Error}));

  v.text_view().unfold(0);
  v.append_log_lines("[main/WARN]: w\nx.YException: z\n\tat d.D\n\tat e.E\n");
  EXPECT_FALSE(v.text_view().is_folded(0));
  EXPECT_TRUE(v.text_view().is_folded(6));
  EXPECT_EQ(hidden_blocks(), 1);  // the new trace's last line stays visible at the end
}

TEST_F(LogViewTest, FollowingReloadsANewRunAndClearKeepsTheFollowPosition) {
  write_file(paths.launch_log, std::string(1000, 'a') + "\n");
  LogView& v = open();
  wait_loaded();
  // Truncated and rewritten longer between two polls: only the new run shows.
  {
    std::ofstream out(paths.launch_log, std::ios::binary | std::ios::trunc);
    out << std::string(8000, 'b') << "\n";
  }
  ASSERT_TRUE(wait_until([&] { return v.text() == std::string(8000, 'b'); }));

  // Clearing empties the view, not the file, and keeps the read position: the next step brings the
  // new line and not the 8,000 bytes before it.
  v.clear_log_lines();
  EXPECT_EQ(shown_text(), "");
  EXPECT_EQ(v.empty_state_text(), "Empty file");
  EXPECT_FALSE(tool("log-copy").isEnabled());
  append_file(paths.launch_log, "after clear\n");
  ASSERT_TRUE(wait_until([&] { return v.text() == "after clear"; }));
  EXPECT_EQ(shown_text(), "after clear");

  // Off, the view stands still (a tick's follow step takes nothing); back on, what was written
  // shows at once.
  v.toggle_following();
  EXPECT_FALSE(selected("log-follow"));
  append_file(paths.launch_log, "while off\n");
  v.poll_followed_file();
  EXPECT_EQ(v.text(), "after clear");
  // Turning it on again takes a step within the call, so the line is there with no wait for the
  // tick.
  v.toggle_following();
  EXPECT_EQ(v.text(), "after clear\nwhile off");
}

// Following paints only what changed; what the window shows must still be what a full paint
// draws: new lines in sight, traces folding across ticks, labels that count on, the gutter.
TEST_F(LogViewTest, FollowedLinesPaintAsAFullPaintWould) {
  write_file(paths.launch_log, game_log(200, 25));
  LogView& v = open(1h);
  wait_loaded();
  // Sends the pending paint requests first, then runs what is left in the queue, so that a picture
  // is not taken before the paint.
  auto flush = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::processEvents();
  };
  auto shown = [&] {
    flush();
    // Takes the pixels of the window as they stand. Rendering the widget anew would paint it in
    // full and hide a part that following had left unpainted.
    return QGuiApplication::primaryScreen()->grabWindow(v.winId()).toImage();
  };
  flush();
  const std::vector<std::string> chunks = {
      "[12:00:03] [main/INFO]: one\n[12:00:03] [main/WARN]: two\n",
      "[12:00:04] [main/ERROR]: boom\njava.lang.IllegalStateException: x\n\tat a.A(A.java:1)\n",
      "\tat b.B(B.java:2)\n",                      // the trace reaches three lines and folds
      "\tat c.C(C.java:3)\n\tat d.D(D.java:4)\n",  // its label counts on
      "[12:00:05] [main/INFO]: after the trace\n" + game_log(40, 10),
  };
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    append_file(paths.launch_log, chunks[i]);
    v.poll_followed_file();
    const QImage partial = shown();
    // Asks for a full repaint of both widgets; the next picture is what the partial one must
    // equal.
    v.text_view().viewport()->update();
    v.text_view().gutter()->update();
    EXPECT_EQ(partial, shown());
  }
  EXPECT_TRUE(v.text_view().at_bottom());
  testing::save_screenshot(v, "log-view-followed-en");
}

// Wrapping lines or not keeps the place in the log: at the bottom the view goes on showing what
// the game writes; scrolled up, its first line in sight stays first. A line cut at 64 KiB near
// the end wraps into hundreds, more once the scroll bar has narrowed the view: the end is still
// the end.
TEST_F(LogViewTest, WrapLinesKeepsThePlaceAndTheFollowing) {
  std::string log = game_log(3000, 25);
  for (int i = 0; i < 200; ++i)
    log += "[12:00:05] [main/WARN]: wide " + std::to_string(i) + " " + std::string(300, 'w') + "\n";
  log += "[12:00:06] [main/ERROR]: dump " + std::string(100 << 10, 'd') + "\n";
  log += "[12:00:06] [main/INFO]: after the dump\n";
  write_file(paths.launch_log, log);
  LogView& v = open(1h);
  wait_loaded();
  LogTextView& text = v.text_view();
  auto last_line_in_sight = [&] {
    QCoreApplication::processEvents();
    QTextCursor last(text.document());
    last.movePosition(QTextCursor::End);
    // The end of the text could lie on a later row of a wrapped line; the start of the block
    // stands for its first row.
    last.movePosition(QTextCursor::StartOfBlock);
    return text.viewport()->rect().contains(text.cursorRect(last).center());
  };
  auto first_line_in_sight = [&] {
    QCoreApplication::processEvents();
    return text.cursorForPosition(QPoint(4, 4)).blockNumber();
  };
  ASSERT_TRUE(last_line_in_sight());
  // Wrapping is on at first, so the two toggles turn it off and on again, and the part below
  // starts from the same state.
  for (const bool wrap : {false, true}) {
    SCOPED_TRACE(wrap);
    v.toggle_wrap_lines();
    EXPECT_EQ(v.wrap_lines(), wrap);
    EXPECT_EQ(selected("log-wrap"), wrap);
    EXPECT_TRUE(last_line_in_sight());
    const std::string line = "[12:00:09] [main/INFO]: written after the toggle " +
                             std::to_string(static_cast<int>(wrap));
    append_file(paths.launch_log, line + "\n");
    v.poll_followed_file();
    ASSERT_TRUE(v.text().ends_with(line));
    EXPECT_TRUE(last_line_in_sight());
  }

  QScrollBar* bar = text.verticalScrollBar();
  bar->setValue(bar->maximum() / 3);
  const int top = first_line_in_sight();
  // More than 100 lines above make a jump to the start show as a failure.
  ASSERT_GT(top, 100);
  for (const bool wrap : {false, true}) {
    SCOPED_TRACE(wrap);
    v.toggle_wrap_lines();
    EXPECT_EQ(first_line_in_sight(), top);
    EXPECT_FALSE(last_line_in_sight());
  }
  // The lines in sight keep their colours.
  int coloured = 0;
  for (int line = top; line < top + 20; ++line) {
    // An info line has no colour, so its missing format proves nothing.
    if (v.line_data().line_marks[static_cast<std::size_t>(line)].level == LogLevel::Info) continue;
    coloured += text.document()->findBlockByNumber(line).layout()->formats().isEmpty() ? 0 : 1;
  }
  EXPECT_GT(coloured, 0);
}

TEST_F(LogViewTest, ChoosesFilesFromTheSelect) {
  write_file(paths.launch_log, "run\n");
  const fs::path logs = paths.game_dir / "logs";
  write_file(logs / "latest.log", "latest line\n");
  const fs::path gz = logs / "2024-05-01-1.log.gz";
  write_file(gz, test::gzip({"old\nlog\n"}));
  write_file(logs / "broken.log.gz", "not gzip");
  LogView& v = open();
  wait_loaded();
  // The launch log and three files in logs; the broken archive is listed like the others and fails
  // when it is chosen.
  EXPECT_EQ(v.known_paths().size(), 4u);

  v.choose_file(logs / "latest.log");
  wait_loaded();
  EXPECT_EQ(v.text(), "latest line");
  const auto read_before = v.follow_state().bytes_read;
  v.choose_file(logs / "latest.log");  // the shown one: nothing happens
  EXPECT_FALSE(v.loading());
  EXPECT_EQ(v.follow_state().bytes_read, read_before);

  v.choose_file(gz);
  wait_loaded();
  EXPECT_EQ(v.text(), "old\nlog");
  // An archive cannot be followed, so the button is off and looks unselected, while the user's
  // choice to follow is kept.
  EXPECT_FALSE(tool("log-follow").isEnabled());
  EXPECT_FALSE(selected("log-follow"));
  EXPECT_TRUE(v.following());
  v.choose_file(logs / "broken.log.gz");
  wait_loaded();
  EXPECT_TRUE(v.load_failed());
  EXPECT_EQ(v.empty_state_text(), "Empty file");
  EXPECT_FALSE(tool("log-open").isEnabled());

  // A load replaced before its result arrives is never shown.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "big line " + std::to_string(i) + "\n";
  write_file(logs / "big.log", big);
  // The second choice comes while the first load is running or waiting: 200,000 lines make it
  // likely that the old result arrives last.
  v.choose_file(logs / "big.log");
  v.choose_file(logs / "latest.log");
  wait_loaded();
  EXPECT_EQ(v.text(), "latest line");
  // Once the replaced load has finished too and its end has been delivered.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(
      static_cast<int>(std::chrono::milliseconds(test::kEventually).count())));
  // A result can be queued as an event when its worker ends, so the events are run before the text
  // is checked again.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(v.text(), "latest line");

  // The shown file vanishes: the select chooses nothing, the text stays.
  fs::remove(logs / "latest.log");
  v.refresh_log_files();
  EXPECT_FALSE(v.file_select().has_choice());
  EXPECT_EQ(v.text(), "latest line");
}

TEST(LogViewCreate, AnUnsafeFolderNameCreatesNoView) {
  testing::qt_app();
  test::TempDir dir;
  UiEntities entities;
  auto bridge = bridge::make_bridge();
  const LauncherContext context(dir.path(), entities, bridge.frontend.commands);
  QWidget tab;
  // The name becomes part of a path such as logs/launch-pack.log, so an empty name, a parent step
  // or a separator of either kind could lead elsewhere.
  for (const char* bad : {"", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(create_log_view(context, bad, &tab), nullptr);
  }
  EXPECT_TRUE(tab.findChildren<LogView*>().isEmpty());
  LogView* view = create_log_view(context, "pack", &tab);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->launch_log_path(), dir.path() / "logs" / "launch-pack.log");
  EXPECT_EQ(view->selected_path(), view->launch_log_path());
}

// The view the instance page hosts, made from the launcher context alone.
class ContextLogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    component::install_asset_source(std::make_shared<testing::EmbeddedIcons>());
    window.resize(1000, 620);
    window.show();
  }
  void TearDown() override { utils::set_language(utils::Language::English); }

  component::IconButton& button(QWidget& root, const char* id) {
    auto found = root.findChildren<component::IconButton*>(id);
    EXPECT_EQ(found.size(), 1) << id;
    return *found.front();
  }
  component::DialogLayer& dialogs() { return component::DialogLayer::of(&window); }
  // Clicks a button of the open confirmation, then lets the closed dialog go.
  void answer(std::string_view id) {
    ASSERT_NE(dialogs().topmost(), nullptr);
    QTest::mouseClick(&button(*dialogs().topmost(), std::string(id).c_str()), Qt::LeftButton);
    // processEvents does not deliver deferred deletions, so they are sent by hand; closing may
    // need several turns of the loop.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  std::vector<std::string> sent_uploads() {
    std::vector<std::string> texts;
    // Empties the queue, so a second call reports what was sent since the first. Other commands
    // are taken out and dropped.
    while (auto command = bridge.backend.commands.try_recv()) {
      if (auto* upload = std::get_if<bridge::UploadLog>(&*command)) texts.push_back(*upload->text);
    }
    return texts;
  }

  // Each test may run alone: the application comes before the window.
  struct AppFirst {
    AppFirst() { testing::qt_app(); }
  } app_first;
  test::TempDir dir;
  UiEntities entities;
  bridge::Bridge bridge = bridge::make_bridge();
  std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
  // Made from the directory, entities, bridge and opener above, so it comes after them. The window
  // comes last and takes the view down before any of these go.
  LauncherContext context{dir.path(), entities, bridge.frontend.commands, SystemOpeners{files}};
  QWidget window;
};

TEST_F(ContextLogViewTest, UploadAsksFirstNamingTheServiceAndSendsTheTextOfTheClick) {
  // Leading spaces, a lone CR, an empty line and a two-byte character would show any trimming or
  // rewriting on the way.
  const std::string text = "  spaces ~ * \xc3\xa9\r\nsecond\rline\n\nlast";
  const fs::path launch_log = dir.path() / "logs" / "launch-pack.log";
  write_file(launch_log, text + "\n");
  // Set before the view is built, which names the host to the user; the port is not shown.
  context.log_paste = *utils::Url::parse("http://127.0.0.1:8123/");
  LogView* view = create_log_view(context, "pack", &window);
  ASSERT_NE(view, nullptr);
  view->resize(window.size());
  view->show();
  ASSERT_TRUE(wait_until([&] { return !view->loading(); }));
  const std::string shown = view->text();
  EXPECT_EQ(shown, "  spaces ~ * \xc3\xa9\nsecond\rline\n\nlast");
  EXPECT_EQ(button(*view, "log-upload").toolTip(), "Upload the log to 127.0.0.1");

  // Cancelled: nothing goes out.
  QTest::mouseClick(&button(*view, "log-upload"), Qt::LeftButton);
  ASSERT_NE(dialogs().topmost(), nullptr);
  EXPECT_EQ(visible_labels_with_text(*dialogs().topmost(), "Upload the log to 127.0.0.1?"), 1);
  answer(dialogs::kCancelButtonId);
  EXPECT_FALSE(dialogs().any_open());
  EXPECT_TRUE(sent_uploads().empty());

  // Confirmed after the file grew: what was shown at the click goes, exactly.
  QTest::mouseClick(&button(*view, "log-upload"), Qt::LeftButton);
  // The temporary stream closes at the end of this statement, so the line is on disk for the poll.
  // The dialog is still open and already holds its text.
  std::ofstream(launch_log, std::ios::binary | std::ios::app) << "grown\n";
  view->poll_followed_file();
  ASSERT_TRUE(view->text().ends_with("grown"));
  answer(dialogs::kConfirmButtonId);
  EXPECT_FALSE(dialogs().any_open());
  EXPECT_EQ(sent_uploads(), (std::vector<std::string>{shown}));

  // In Russian, the tooltip and the question name the same host.
  utils::set_language(utils::Language::Russian);
  view->toggle_wrap_lines();  // any change renders again
  EXPECT_EQ(button(*view, "log-upload").toolTip(), "Загрузить лог на 127.0.0.1");
  QTest::mouseClick(&button(*view, "log-upload"), Qt::LeftButton);
  EXPECT_EQ(visible_labels_with_text(*dialogs().topmost(), "Загрузить лог на 127.0.0.1?"), 1);
  testing::save_screenshot(window, "log-view-upload-confirm-ru");
  answer(dialogs::kCancelButtonId);
}

TEST_F(ContextLogViewTest, OpenFileHandsTheShownFileToTheSystemAndDropsAFailure) {
  const fs::path latest = dir.path() / "instances" / "pack" / "minecraft" / "logs" / "latest.log";
  write_file(latest, "x\n");
  write_file(dir.path() / "logs" / "launch-pack.log", "run\n");
  LogView* view = create_log_view(context, "pack", &window);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_until([&] { return !view->loading(); }));
  QTest::mouseClick(&button(*view, "log-open"), Qt::LeftButton);
  view->choose_file(latest);
  ASSERT_TRUE(wait_until([&] { return !view->loading(); }));
  // The first click opened the launch log. The next one is refused, yet its path is recorded, so
  // both are in the list and no notification appears.
  files->fail = true;
  QTest::mouseClick(&button(*view, "log-open"), Qt::LeftButton);
  EXPECT_EQ(files->opened, (std::vector<fs::path>{view->launch_log_path(), latest}));
  EXPECT_TRUE(entities.notifications.notifications().empty());
}

TEST_F(LogViewTest, UploadHandsTheExactTextToTheConfirmation) {
  const std::string text = "  spaces ~ * \xc3\xa9\nsecond\rline";
  write_file(paths.launch_log, text + "\n");
  open(1h);
  wait_loaded();
  ASSERT_TRUE(tool("log-upload").isEnabled());
  QTest::mouseClick(&tool("log-upload"), Qt::LeftButton);
  // The file's last feed is not part of the text, so it is not sent. The recorded text and the one
  // in the command come from the same click.
  ASSERT_EQ(uploads, (std::vector<std::string>{text}));
  auto command = bridge.backend.commands.try_recv();
  ASSERT_TRUE(command);
  auto* upload = std::get_if<bridge::UploadLog>(&*command);
  ASSERT_TRUE(upload);
  EXPECT_EQ(*upload->text, text);
}

TEST_F(LogViewTest, AnUploadedLinkReachesTheClipboardWithItsToast) {
  const std::string text = "  spaces ~ * \xc3\xa9\nsecond line";
  write_file(paths.launch_log, text + "\n");
  open(1h);
  wait_loaded();
  UiEntities entities;
  // The event goes to these entities and not to the fixture's notifications, so the toast found
  // below comes from the event.
  const LauncherContext context(dir.path(), entities, bridge.frontend.commands);
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    utils::set_language(language);
    QTest::mouseClick(&tool("log-upload"), Qt::LeftButton);
    // Takes the command out of the queue, so the second round sees its own.
    auto command = bridge.backend.commands.try_recv();
    ASSERT_TRUE(command);
    ASSERT_TRUE(std::holds_alternative<bridge::UploadLog>(*command));
    EXPECT_EQ(*std::get<bridge::UploadLog>(*command).text, text);
    // The backend answers with the link; the event processor takes it from there.
    apply_backend_event(context, bridge::LogUploaded{"https://mclo.gs/abc123"});
    EXPECT_EQ(QApplication::clipboard()->text(), "https://mclo.gs/abc123");
    ASSERT_FALSE(entities.notifications.notifications().empty());
    EXPECT_EQ(entities.notifications.notifications().back().text,
              language == utils::Language::English ? "Link copied" : "Ссылка скопирована");
  }
}

// A followed log whose newest error carries a line of 100 KiB: wrapped, then not, then wrapped
// again, a line written after each turn, in both languages.
TEST_F(LogViewTest, ScreenshotsOfACutLineWrappedAndNot) {
  std::string dump;
  // Builds at least 100 KiB, over the 64 KiB a line may have, so the screenshot shows a cut line.
  for (int i = 0; dump.size() < 100 * 1024; ++i)
    dump += "{\"x\":" + std::to_string(i) + ",\"z\":" + std::to_string(i * 7) +
            ",\"Status\":\"full\"},";
  std::string log = game_log(300, 25);
  log += "[12:00:06] [Worker-Main-3/ERROR]: Failed to decode chunk [12, -4]: " + dump + "\r\n";
  log += "[12:00:06] [Server thread/INFO]: Saving chunks for level 'ServerLevel[New World]'\r\n";
  log += "[12:00:07] [Render thread/WARN]: Can't keep up! Is the server overloaded?\r\n";
  write_file(paths.launch_log, log);
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    utils::set_language(language);
    // A new view in the new language, read from the start: following and wrapping are at their
    // defaults again.
    view.reset();
    LogView& v = open(1h);
    wait_loaded();
    const QString suffix = language == utils::Language::English ? "-en" : "-ru";
    QCoreApplication::processEvents();
    testing::save_screenshot(v, "log-view-cut-line-wrap" + suffix);
    for (const char* shot : {"nowrap", "wrap-again"}) {
      v.toggle_wrap_lines();
      const std::string line = std::string("[12:00:08] [Render thread/INFO]: written with ") +
                               (v.wrap_lines() ? "lines wrapped" : "lines not wrapped");
      append_file(paths.launch_log, line + "\r\n");
      v.poll_followed_file();
      ASSERT_TRUE(v.text().ends_with(line));
      QCoreApplication::processEvents();
      testing::save_screenshot(v, QString("log-view-cut-line-%1").arg(shot) + suffix);
    }
    // Takes out the lines the follow steps have added, so both languages show the same log.
    write_file(paths.launch_log, log);
  }
}

TEST_F(LogViewTest, ScreenshotsWithTheFileSelectOpen) {
  write_file(paths.launch_log, game_log(400, 25));
  write_file(paths.game_dir / "logs" / "latest.log", "x\n");
  write_file(paths.game_dir / "crash-reports" / "crash-2024-05-01.txt", "x\n");
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    utils::set_language(language);
    view.reset();
    LogView& v = open(1h);
    wait_loaded();
    v.file_select().open_popup();
    QCoreApplication::processEvents();
    const QString name =
        language == utils::Language::English ? "log-view-select-en" : "log-view-select-ru";
    testing::grab_with_popup(v, *v.file_select().popup()).save(testing::screenshot_path(name));
    v.file_select().close_popup();
    // The popup is closed by now, so this is the plain page, the Russian counterpart of the folded
    // screenshot in English.
    if (language == utils::Language::Russian) testing::save_screenshot(v, "log-view-folded-ru");
  }
}

}  // namespace
}  // namespace tarvin::frontend
