/*
 * Checks which links openable_link lets through and what reaches xdg-open when a link or a path is
 * opened. The recording opener writes down the number of its arguments and then the argument, so a
 * record of "1", a newline and the link proves that it arrived in one piece. It has to be
 * installed before anything is opened, and the record is waited for because the opener runs as a
 * separate process.
 */
#include "utils/platform/opener.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_xdg_open.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;

TEST(Opener, HandsOverOnlyHttpAndHttpsLinks) {
  struct Case {
    std::string url;
    // The link as it is handed on, or nullopt where it is refused.
    std::optional<std::string> handed;
  };
  // Accepted links come back normalised: a space becomes %20, scheme and host turn to lower case,
  // and an empty path becomes "/".
  const Case cases[] = {
      {"https://account.ely.by/oauth2/v1?client_id=a&redirect_uri=http://localhost:1/",
       "https://account.ely.by/oauth2/v1?client_id=a&redirect_uri=http://localhost:1/"},
      {"https://t.me/bot?start=a b", "https://t.me/bot?start=a%20b"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"--help", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto link = openable_link(c.url);
    if (c.handed) {
      ASSERT_TRUE(link);
      EXPECT_EQ(*link, *c.handed);
    } else {
      ASSERT_FALSE(link);
      EXPECT_EQ(link.error().kind(), IoError::Kind::InvalidInput);
    }
  }
}

using test::FakeXdgOpen;

TEST_F(FakeXdgOpen, StartsXdgOpenWithTheLinkAsItsOneArgument) {
  install_recording_opener();
  // A shell would run the parts in $( ) and backticks and split the line at ';' and '&'; the
  // unchanged record shows that none reads it.
  const std::string link = "https://example.com/?q=$(touch%20pwned);x&y=`id`";
  ASSERT_TRUE(system_link_opener()->open_link(link));
  EXPECT_EQ(wait_for_record(), "1\n" + link + "\n");
}

TEST_F(FakeXdgOpen, RefusesOtherLinksWithoutStartingAnything) {
  install_recording_opener();
  auto opened = system_link_opener()->open_link("file:///etc/passwd");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), IoError::Kind::InvalidInput);
  // Nothing announces that no opener was started, so one started by mistake gets a moment to leave
  // its record.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(FakeXdgOpen, ReportsAMissingOpener) {
  use_only_bin();
  auto opened = system_link_opener()->open_link("https://example.com/");
  ASSERT_FALSE(opened);
  // No opener was installed in this test, so the start itself fails and its error code reaches the
  // caller.
  EXPECT_EQ(opened.error().os_code(), ENOENT);
}

TEST_F(FakeXdgOpen, OpensAPathAsOneUninterpretedArgument) {
  install_recording_opener();
  struct Case {
    std::filesystem::path given;
    std::filesystem::path handed;
  };
  const std::filesystem::path odd = temp().path() / "a b&c^\"d" / "$(id) `id` ; x | y > z";
  std::filesystem::create_directories(odd);
  const Case cases[] = {
      {odd, odd},
      {temp().path() / "does not exist", temp().path() / "does not exist"},
      // Relative paths are made absolute: a leading '-' never reads as an option.
      {"-h", std::filesystem::current_path() / "-h"},
      {"--help more", std::filesystem::current_path() / "--help more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    // Without this, wait_for_record could return the record of the case before.
    std::filesystem::remove(record());
    ASSERT_TRUE(system_path_opener()->open_path(c.given));
    EXPECT_EQ(wait_for_record(), "1\n" + c.handed.string() + "\n");
  }
}

TEST_F(FakeXdgOpen, ReportsOnlyAFailureToStartTheOpenerOfAPath) {
  use_only_bin();
  auto opened = system_path_opener()->open_path(temp().path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().os_code(), ENOENT);
  EXPECT_EQ(opened.error().message(), "No such file or directory (os error 2)");

  // An opener that starts and then fails is no error of ours.
  test::write_file(bin() / "xdg-open", "#!/bin/sh\nexit 4\n");
  // The script needs the execute permission, or the start would fail and the test would not reach
  // the exit status.
  std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
  // Success here means only that the opener started; neither its exit status of 4 nor the missing
  // path is reported.
  EXPECT_TRUE(system_path_opener()->open_path(temp().path() / "gone"));
}

}  // namespace
}  // namespace tarvin::utils::platform
