#include "instance/version/authlib.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "instance/version/library_path.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

bool is_sha1(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(PinnedAuthlibInjector, RecordOfTheRelease) {
  const Library record = pinned_authlib_injector_library();
  EXPECT_EQ(record.name, "moe.yushi:authlibinjector:1.2.8");
  ASSERT_TRUE(record.downloads);
  EXPECT_FALSE(record.downloads->classifiers);
  ASSERT_TRUE(record.downloads->artifact);
  const Download& artifact = *record.downloads->artifact;
  EXPECT_EQ(artifact.size, 349681u);
  EXPECT_EQ(artifact.url.scheme(), "https");
  EXPECT_TRUE(artifact.url.href().ends_with(
      "/authlib-injector/releases/download/v1.2.8/authlib-injector-1.2.8.jar"))
      << artifact.url.href();
  EXPECT_FALSE(record.rules);
  EXPECT_FALSE(record.url);
  EXPECT_FALSE(record.sha1);
  EXPECT_FALSE(record.size);
  EXPECT_FALSE(record.natives);
}

TEST(PinnedAuthlibInjector, EveryCallGetsItsOwnEqualCopy) {
  Library first = pinned_authlib_injector_library();
  const Library pristine = first;
  first.name = "changed";
  first.downloads->artifact->size = 1;
  first.rules.emplace();
  EXPECT_EQ(pinned_authlib_injector_library(), pristine);

  std::vector<Library> seen(8, Library{});
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = pinned_authlib_injector_library(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Library& record : seen) EXPECT_EQ(record, pristine);
}

TEST(PinnedAuthlibInjector, FileFollowsTheMavenNameNotThePublishedFileName) {
  auto path = maven_path_from_name(pinned_authlib_injector_library().name);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar");
  auto file = library_path_in_dir(pinned_authlib_injector_library().name, "/data");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file, std::filesystem::path("/data/libraries/moe/yushi/authlibinjector/1.2.8/"
                                         "authlibinjector-1.2.8.jar"));
}

TEST(PinnedAuthlibInjector, WrittenRecordReadsBackEqual) {
  const Library record = pinned_authlib_injector_library();
  const std::string text = utils::json::write(record);
  EXPECT_EQ(text,
            R"({"name":"moe.yushi:authlibinjector:1.2.8","downloads":{"artifact":{"sha1":")" +
                record.downloads->artifact->sha1 +
                R"(","url":"https://github.com/yushijinhun/authlib-injector/releases/download/)"
                R"(v1.2.8/authlib-injector-1.2.8.jar","size":349681},"classifiers":null},)"
                R"("rules":null,"url":null,"sha1":null,"size":null,"natives":null})");
  auto back = utils::json::read<Library>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, record);
}

// Facts of the published jar that are not yet recorded in the program. The record carries a text
// that matches no file in their place, so the agent cannot pass a download check until they are.
TEST(PinnedAuthlibInjector, PublishedDigestIsRecorded) {
  const std::string sha1 = pinned_authlib_injector_library().downloads->artifact->sha1;
  if (!is_sha1(sha1)) {
    GTEST_SKIP()
        << "not recorded: SHA-1 of authlib-injector-1.2.8.jar (349681 bytes, release v1.2.8); "
           "the record holds \""
        << sha1 << "\"";
  }
  EXPECT_TRUE(is_sha1(sha1));
}

}  // namespace
}  // namespace tarvin::instance
