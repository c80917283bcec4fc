#include "utils/platform/opener.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils::platform {
namespace {

using namespace std::chrono_literals;

TEST(Opener, HandsOverOnlyHttpAndHttpsLinks) {
  struct Case {
    std::string url;
    std::optional<std::string> handed;
  };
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

// Puts a fake xdg-open first on PATH for the length of a test.
class FakeXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    std::filesystem::create_directories(bin());
  }
  void TearDown() override {
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path record() const { return dir_.path() / "record.txt"; }
  void use_only_bin() { ::setenv("PATH", bin().c_str(), 1); }
  void install_recording_opener() {
    // Writes its argument count and each argument on a line of its own.
    test::write_file(bin() / "xdg-open",
                     "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record().string() +
                         ".tmp\"\n"
                         "mv \"" +
                         record().string() + ".tmp\" \"" + record().string() + "\"\n");
    std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  std::string wait_for_record() const {
    for (int i = 0; i < 500 && !std::filesystem::exists(record()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return test::read_file(record());
  }

 private:
  test::TempDir dir_;
  std::optional<std::string> saved_path_;
};

TEST_F(FakeXdgOpen, StartsXdgOpenWithTheLinkAsItsOneArgument) {
  install_recording_opener();
  const std::string link = "https://example.com/?q=$(touch%20pwned);x&y=`id`";
  ASSERT_TRUE(system_link_opener()->open_link(link));
  EXPECT_EQ(wait_for_record(), "1\n" + link + "\n");
}

TEST_F(FakeXdgOpen, RefusesOtherLinksWithoutStartingAnything) {
  install_recording_opener();
  auto opened = system_link_opener()->open_link("file:///etc/passwd");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), IoError::Kind::InvalidInput);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(FakeXdgOpen, ReportsAMissingOpener) {
  use_only_bin();
  auto opened = system_link_opener()->open_link("https://example.com/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().os_code(), ENOENT);
}

}  // namespace
}  // namespace tarvin::utils::platform
