/*
 * Checks the way from a colon-separated library name to a repository path, a local file and a
 * download URL. maven_path_from_name does the text mapping and refuses a wrong number of parts or
 * a parent step. library_path_in_dir and library_download_url are stricter about components, since
 * their results name a place on disk or on a server. Failures are told apart by error kind: a bad
 * name, a bad path, a missing URL, or a URL that cannot be built.
 */
#include "instance/version/library_path.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "instance/version/library.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;

TEST(MavenPath, MapsCoordinatesToRepositoryLayout) {
  struct Case {
    std::string_view name, path;
  };
  // Dots become slashes in the group alone; artifact and version keep theirs. An empty classifier
  // adds no dash, and the extension is jar unless text follows the @. A bare trailing @ is no
  // extension, so it stays in the version. Three empty parts are still three parts, which is why
  // "::" maps to "///-.jar".
  const Case cases[] = {
      {"org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows",
       "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"},
      {"org.lwjgl:lwjgl:3.3.3:", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      {"org.lwjgl:lwjgl:3.3.3@jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      // The extension ends the whole name, classifier or not (NeoForge and installer names).
      {"net.neoforged:mergetool:2.0.3:api@jar",
       "net/neoforged/mergetool/2.0.3/mergetool-2.0.3-api.jar"},
      {"de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412@zip",
       "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/mcp_config-1.20.1-20230612.114412.zip"},
      {"org.lwjgl:lwjgl:3.3.3:natives@zip", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives.zip"},
      {"org.lwjgl:lwjgl:3.3.3:@jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      {"org.lwjgl:lwjgl:3.3.3@", "org/lwjgl/lwjgl/3.3.3@/lwjgl-3.3.3@.jar"},
      {"org.lwjgl:lwjgl.glfw:3.3.3", "org/lwjgl/lwjgl.glfw/3.3.3/lwjgl.glfw-3.3.3.jar"},
      {"a:b:1..2", "a/b/1..2/b-1..2.jar"},
      {"::", "///-.jar"},
  };
  for (const Case& c : cases) {
    auto path = maven_path_from_name(c.name);
    ASSERT_TRUE(path.has_value()) << c.name << ": " << path.error().message();
    EXPECT_EQ(*path, c.path) << c.name;
  }
}

TEST(MavenPath, RefusesBadNames) {
  struct Case {
    std::string_view name;
    bool invalid_name;  // else an invalid path
  };
  // A name needs three or four parts, so two, five or an empty text fail as names. With the right
  // count, a ".." component fails as a path, also when backslashes are its separators.
  const Case cases[] = {
      {"org.lwjgl:lwjgl", true}, {"a:b:c:d:e", true}, {"", true},
      {"a:..:1", false},         {"a:b:..", false},   {"a:b:1:x/../y", false},
      {"a:b:1:x\\..\\y", false},
  };
  for (const Case& c : cases) {
    auto path = maven_path_from_name(c.name);
    ASSERT_FALSE(path.has_value()) << c.name;
    // Both kinds are checked, so a row cannot pass by failing for the other reason.
    EXPECT_EQ(path.error().is<library_error::InvalidLibraryName>(), c.invalid_name) << c.name;
    EXPECT_EQ(path.error().is<library_error::InvalidLibraryPath>(), !c.invalid_name) << c.name;
  }
}

TEST(MavenPath, ErrorTexts) {
  // The name appears raw after the word library but escaped after got, where it stands inside
  // double quotes.
  EXPECT_EQ(maven_path_from_name("a:\"b").error().message(),
            "library 'a:\"b': invalid library name (expected group:artifact:version[:classifier], "
            "got \"a:\\\"b\")");
  // The three dots in b-...jar are the version ".." followed by the dot of ".jar".
  EXPECT_EQ(maven_path_from_name("a:b:..").error().message(),
            "library 'a:b:..': invalid library path 'a/b/../b-...jar'");
  EXPECT_EQ(maven_path_from_name("a:b:..").error().debug(),
            R"(InvalidLibraryPath { library: "a:b:..", path: "a/b/../b-...jar" })");
  const LibraryError missing = library_error::MissingLibraryUrl{"x"};
  EXPECT_EQ(missing.message(),
            "library 'x': missing download URL (no `url` base URL and no `downloads.artifact`)");
}

TEST(LibraryPathInDir, PlacesTheFileBelowLibraries) {
  auto path = library_path_in_dir("org.lwjgl:lwjgl:3.3.3", "/data");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, fs::path("/data/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"));
  std::vector<std::string> components;
  // Walking the relative path shows that every part of the name became a folder level of its own.
  // lexically_relative works on the text alone, so /data need not exist.
  for (const fs::path& part : path->lexically_relative("/data")) {
    components.push_back(part.string());
  }
  EXPECT_EQ(components, (std::vector<std::string>{"libraries", "org", "lwjgl", "lwjgl", "3.3.3",
                                                  "lwjgl-3.3.3.jar"}));
}

TEST(LibraryPathInDir, RefusesNamesThatDoNotMakeSafeComponents) {
  // "::" passes maven_path_from_name but is refused here for its empty components. "a..b" fails
  // likewise, as its group turns into a//b. A lone "." component and a backslash inside a
  // component are refused too.
  for (std::string_view name : {"::", "..:b:1", "a..b:c:1", "a:b:1:x\\y", "a:b:.", "a:b:1:x/./y"}) {
    auto path = library_path_in_dir(name, "/data");
    ASSERT_FALSE(path.has_value()) << name;
    EXPECT_TRUE(path.error().is<library_error::InvalidLibraryPath>()) << name;
  }
  EXPECT_TRUE(library_path_in_dir("a:b", "/data").error().is<library_error::InvalidLibraryName>());
  EXPECT_TRUE(
      library_path_in_dir("a:..:1", "/data").error().is<library_error::InvalidLibraryPath>());
}

// The url has to parse, because value() is taken without a check.
Library with_repository(std::string name, std::string_view url) {
  return Library{.name = std::move(name), .url = utils::Url::parse(url).value()};
}

TEST(LibraryDownloadUrl, ResolvesTheMavenPathAgainstTheRepository) {
  struct Case {
    std::string_view repository, url;
  };
  // Standard URL resolution replaces whatever follows the last slash of the base. Without its
  // trailing slash, "releases" is therefore dropped from the result, while a bare host resolves
  // from its root.
  const Case cases[] = {
      {"https://maven.example.test/releases/",
       "https://maven.example.test/releases/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      {"https://maven.example.test/releases",
       "https://maven.example.test/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
      {"https://maven.example.test",
       "https://maven.example.test/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
  };
  for (const Case& c : cases) {
    auto url = library_download_url(with_repository("org.lwjgl:lwjgl:3.3.3", c.repository));
    ASSERT_TRUE(url.has_value()) << c.repository << ": " << url.error().message();
    EXPECT_EQ(url->href(), c.url);
  }
}

TEST(LibraryDownloadUrl, Failures) {
  // The name is malformed as well, so this also fixes the order of checks: a missing URL is
  // reported before the name is looked at.
  const LibraryError missing = library_download_url(Library{.name = "not a name"}).error();
  EXPECT_TRUE(missing.is<library_error::MissingLibraryUrl>());
  EXPECT_EQ(
      missing.message(),
      "library 'not a name': missing download URL (no `url` base URL and no `downloads.artifact`)");

  EXPECT_TRUE(library_download_url(with_repository("a:b", "https://m.test/"))
                  .error()
                  .is<library_error::InvalidLibraryName>());
  EXPECT_TRUE(library_download_url(with_repository("a:b:..", "https://m.test/"))
                  .error()
                  .is<library_error::InvalidLibraryPath>());
  // Names that would leave the repository, or its host, once read as a URL path.
  for (std::string_view name :
       {"..:evil.example:1", "a..b:c:1", ".a:b:1", "a.:b:1", ":b:1", "a:%2e%2e:1", "a:b:%2E%2e",
        "a:b:.%2e", "a:b:%2e", "a:b:1:x/%2e%2e/y", "a::1", "a:b::"}) {
    // URL parsing treats %2e as a dot, so an encoded "." or ".." counts as a step just like a
    // plain one. Empty components matter because a path that starts with two slashes is read as
    // naming a new host.
    auto url = library_download_url(with_repository(std::string(name), "https://m.test/r/"));
    ASSERT_FALSE(url.has_value()) << name << " gave " << url->href();
    EXPECT_TRUE(url.error().is<library_error::InvalidLibraryPath>()) << name;
  }
  // The group ".." turns into two slashes and the separator adds a third. Resolved against the
  // repository, such a path would make evil.example the host.
  EXPECT_EQ(
      library_download_url(with_repository("..:evil.example:1", "https://m.test/r/"))
          .error()
          .message(),
      "library '..:evil.example:1': invalid library path '///evil.example/1/evil.example-1.jar'");
  // A dot inside a component is no step out.
  auto dotted = library_download_url(with_repository("a:b:1..2", "https://m.test/r/"));
  // "1..2" is accepted because ".." is refused only as a whole component.
  ASSERT_TRUE(dotted.has_value());
  EXPECT_EQ(dotted->href(), "https://m.test/r/a/b/1..2/b-1..2.jar");

  // The name is valid and mailto: parses, so the failure comes from the join: a mailto URL has no
  // path to resolve against.
  const LibraryError opaque =
      library_download_url(with_repository("a:b:1", "mailto:x@m.test")).error();
  ASSERT_TRUE(opaque.is<library_error::Url>());
  EXPECT_EQ(
      opaque.message(),
      "library 'a:b:1': failed to construct download URL: relative URL with a cannot-be-a-base "
      "base");
  // The underlying parse error must stay reachable through the wrapping library error.
  EXPECT_NE(utils::find_cause<utils::UrlParseError>(opaque), nullptr);
}

}  // namespace
}  // namespace tarvin::instance
