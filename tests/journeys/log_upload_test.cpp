// A run's log shared: after the vanilla instance has run, its page's Logs tab shows the launch
// log; Upload asks first (Escape lets it be), and once confirmed the paste service gets the text
// exactly, its link lands on the clipboard and a toast says so.

#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/digest.hpp"
#include "support/fake_game.hpp"
#include "support/form_fields.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The green border of a success toast at the window's top right.
int green_toast(const QImage& image) {
  return pixels_near(image, QRect(image.width() - 400, 0, 400, 200), QColor("#22c55e"), 30);
}

int log_posts(const nlohmann::json& requests) {
  int posts = 0;
  for (const auto& request : requests) {
    if (request.value("method", "") == "POST" && request.value("path", "") == "/1/log") ++posts;
  }
  return posts;
}

class JourneyLogUpload : public Journey {
 protected:
  // The confirmation's primary button: the one below the page header's Play.
  static std::optional<QRect> dialog_button(const QImage& image) {
    for (const QRect& button : primary_buttons(image)) {
      if (button.top() > 100) return button;
    }
    return std::nullopt;
  }
  static std::optional<QPoint> dialog_button_centre(const QImage& image) {
    const auto button = dialog_button(image);
    return button ? std::optional(button->center()) : std::nullopt;
  }
};

TEST_F(JourneyLogUpload, TheRunsLogReachesThePasteServiceExactlyAndItsLinkTheClipboard) {
  const Words words;
  ASSERT_TRUE(start_world());
  ASSERT_TRUE(start_launcher());
  ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));
  const fs::path log = install_vanilla();
  ASSERT_FALSE(log.empty());
  // The view shows the file's lines, the last one without its line end.
  std::string expected = read_file(log);
  ASSERT_TRUE(expected.ends_with("fake game error output\n")) << expected;
  expected.pop_back();
  EXPECT_NE(expected.find("arg:--username\narg:Steve\n"), std::string::npos);

  // The instance's page: the palette's second match, after "Play Vanilla 1.20.1".
  ASSERT_TRUE(palette("Vanilla 1.20.1", 1));
  auto logs = open_logs_tab("logs");
  ASSERT_TRUE(logs);
  const std::vector<QRect> tools = log_tools(*logs);
  ASSERT_EQ(tools.size(), 10U) << "the log view's toolbar is not all there";

  // Asked first; Escape sends nothing.
  ASSERT_TRUE(click_until(log_tool_at(8), "upload-asked",
                          [](const QImage& image) { return dialog_button(image).has_value(); }));
  ASSERT_TRUE(key("Escape"));
  auto cancelled = shot_until(
      "upload-cancelled", [](const QImage& image) { return !dialog_button(image).has_value(); });
  ASSERT_TRUE(cancelled && !dialog_button(*cancelled)) << "Escape left the question open";

  // Asked again, with no toast showing yet; confirmed.
  auto asked = click_until(log_tool_at(8), "upload-confirm", [](const QImage& image) {
    return dialog_button(image).has_value() && green_toast(image) < 50;
  });
  ASSERT_TRUE(asked);
  ASSERT_TRUE(click_until(dialog_button_centre, "upload-confirmed",
                          [](const QImage& image) { return !dialog_button(image).has_value(); }));

  const fs::path body = world_dir() / "pastes" / "1.body";
  ASSERT_TRUE(eventually([&] { return fs::exists(body); })) << "nothing reached the paste service";
  const auto fields = form_fields(read_file(body));
  EXPECT_EQ(fields.size(), 1U);
  ASSERT_TRUE(fields.contains("content"));
  EXPECT_EQ(fields.at("content"), expected);

  // The world answered with <base>/paste1.
  const std::string link = world_base() + "/paste1";
  EXPECT_TRUE(eventually([&] { return clipboard() == link; }))
      << "the clipboard holds " << clipboard().value_or("nothing");
  auto toast =
      shot_until("link-copied", [](const QImage& image) { return green_toast(image) > 100; });
  EXPECT_TRUE(toast && green_toast(*toast) > 100) << "no success toast";
  EXPECT_EQ(log_posts(world_requests()), 1) << "the cancelled upload went out too";
  auto ended = quit();
  ASSERT_TRUE(ended && ended->exited && ended->code == 0);
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(JourneyLogUpload, AFiftyThousandLineLogReachesThePasteServiceWhole) {
  const Words words;
  ASSERT_TRUE(start_world());
  ASSERT_TRUE(start_launcher());
  ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));
  const fs::path log = install_vanilla();
  ASSERT_FALSE(log.empty());

  // A second run that writes a log of a real game's size, played to its end.
  auto folder = instance_folder("vanilla");
  ASSERT_TRUE(folder);
  write_file(*folder / "minecraft" / kFakeGameModeFile, "lines 50000");
  const std::string exited =
      "Instance " + world().at("vanilla").get<std::string>() + " exited successfully";
  ASSERT_EQ(count_of(launcher().stdout_text(), exited), 1U);
  ASSERT_TRUE(palette(words.play + " Vanilla"));
  ASSERT_TRUE(eventually([&] { return count_of(launcher().stdout_text(), exited) == 2; }))
      << "the long run did not end";
  // The log view holds the file's last 50,000 lines (the run's own lines come first), and the
  // upload sends what it holds.
  std::string expected = read_file(log);
  ASSERT_NE(expected.find("fake line 50000\n"), std::string::npos);
  ASSERT_TRUE(expected.ends_with("\n"));
  expected.pop_back();
  ASSERT_GT(count_of(expected, "\n") + 1, 50000U);
  std::size_t cut = expected.size();
  for (int line = 0; line < 50000; ++line) cut = expected.rfind('\n', cut - 1);
  expected.erase(0, cut + 1);
  const std::size_t lines = 50000;

  // The whole file is written before the Logs tab loads it.
  ASSERT_TRUE(palette("Vanilla 1.20.1", 1));
  auto logs = open_logs_tab("logs");
  ASSERT_TRUE(logs);
  const std::vector<QRect> tools = log_tools(*logs);
  ASSERT_EQ(tools.size(), 10U) << "the log view's toolbar is not all there";
  auto asked = click_until(log_tool_at(8), "upload-confirm",
                           [](const QImage& image) { return dialog_button(image).has_value(); });
  ASSERT_TRUE(asked);
  ASSERT_TRUE(click_until(dialog_button_centre, "upload-confirmed",
                          [](const QImage& image) { return !dialog_button(image).has_value(); }));

  // The service kept the whole text: every line, byte for byte.
  const fs::path body = world_dir() / "pastes" / "1.body";
  const std::string link = world_base() + "/paste1";
  ASSERT_TRUE(eventually([&] { return clipboard() == link; }))
      << "no link came back; the clipboard holds " << clipboard().value_or("nothing");
  ASSERT_TRUE(fs::exists(body)) << "nothing reached the paste service";
  const auto fields = form_fields(read_file(body));
  ASSERT_TRUE(fields.contains("content"));
  const std::string& received = fields.at("content");
  EXPECT_EQ(count_of(received, "\n") + 1, lines);
  EXPECT_EQ(sha1_hex(received), sha1_hex(expected));
  EXPECT_EQ(received.size(), expected.size());
  auto ended = quit();
  ASSERT_TRUE(ended && ended->exited && ended->code == 0);
}

}  // namespace
}  // namespace tarvin::test
