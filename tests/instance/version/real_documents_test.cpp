// Every real version document reads, writes back equal and has its libraries selected; for two
// documents the selection for Linux is checked against the files the document itself names.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance/artifact_paths.hpp"
#include "instance/version/effective_arguments.hpp"
#include "instance/version/library_path.hpp"
#include "instance/version/platform_libraries.hpp"
#include "instance/version/version_metadata.hpp"
#include "instance/version_list_fixture.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/checked_path.hpp"

namespace tarvin::instance {
namespace {

using test_fixture::VersionList;
namespace fs = std::filesystem;
namespace json = utils::json;

// The root comes from a macro set by the build, so the tests don't depend on the directory they
// are started in.
const fs::path kVersionsDir = fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions";

// Looks at one directory without going into subdirectories. Directory iteration has no fixed
// order, so the files are sorted to make runs comparable.
std::vector<fs::path> json_files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// An environment variable can name a further directory of documents. Unset and empty both mean
// none, and its files follow the stored ones.
std::vector<fs::path> version_documents() {
  std::vector<fs::path> files = json_files_in(kVersionsDir);
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra != 0) {
    for (fs::path& file : json_files_in(extra)) files.push_back(std::move(file));
  }
  return files;
}

// A document that can't be read marks the test as failed and gives nullopt, so a caller can skip
// it and still check the others.
std::optional<VersionMetadata> read_document(const fs::path& file) {
  auto version = parse_version_metadata_json(test::read_file(file));
  if (!version) {
    ADD_FAILURE() << file << ": " << version.error().message();
    return std::nullopt;
  }
  return std::move(*version);
}

// The library files of selected libraries below `base`: main artifacts and the native classifier
// of the platform's natives key.
std::set<fs::path> selected_files(const std::vector<Library>& libraries,
                                  const TargetPlatform& platform, const fs::path& base) {
  // Paths are stored relative to the libraries directory, which makes them comparable with the
  // "path" values in a document whatever the base is. Two libraries with the same file count once.
  std::set<fs::path> files;
  const fs::path libraries_dir = base / "libraries";
  for (const Library& library : libraries) {
    if (library.downloads && library.downloads->artifact) {
      auto path = library_path_in_dir(library.name, base);
      // The error text is only evaluated when the check fails, so error() is not called on a good
      // result. The line after it is still needed, since EXPECT_TRUE does not leave the loop.
      EXPECT_TRUE(path.has_value()) << path.error().message();
      if (!path) continue;
      EXPECT_TRUE(utils::path_is_under(libraries_dir, *path)) << *path;
      files.insert(path->lexically_relative(libraries_dir));
    }
    // Natives take two lookups: the platform's key gives a classifier name, and that name must
    // exist among the classifiers. A miss at either step means no native file and is not an error.
    if (!library.natives || !library.downloads || !library.downloads->classifiers) continue;
    const auto key = library.natives->find(platform.natives_key());
    if (key == library.natives->end()) continue;
    if (!library.downloads->classifiers->contains(key->second)) continue;
    // The classifier becomes the fourth part of the name, so "g:a:1.0" with "natives-linux" is
    // looked up as "g:a:1.0:natives-linux".
    auto path = library_path_in_dir(library.name + ":" + key->second, base);
    EXPECT_TRUE(path.has_value()) << path.error().message();
    if (!path) continue;
    EXPECT_TRUE(utils::path_is_under(libraries_dir, *path)) << *path;
    files.insert(path->lexically_relative(libraries_dir));
  }
  return files;
}

// An independent reading of a raw document: the rule walk and the key of one library per
// version, taken straight from the JSON.
bool rules_allow_independently(const nlohmann::json& rules, const TargetPlatform& platform) {
  // Refusal is the starting point: an empty list, or one where no rule applies, allows nothing.
  if (rules.empty()) return false;
  bool allowed = false;
  for (const nlohmann::json& rule : rules) {
    bool applies = true;
    if (rule.contains("os") && rule["os"].is_object()) {
      const nlohmann::json& os = rule["os"];
      if (os.contains("arch") && os["arch"].is_string() && os["arch"] != platform.arch)
        applies = false;
      // A rule may name the system alone or system and architecture joined, as in "osx-arm64". A
      // field that is absent does not restrict, and nothing but arch and name is read from the
      // object.
      if (os.contains("name") && os["name"].is_string() && os["name"] != platform.os &&
          os["name"] != platform.os + "-" + platform.arch)
        applies = false;
    }
    if (rule.contains("features") && rule["features"].is_object()) {
      // Custom resolution is taken as switched on and every other feature as off. A rule asking
      // for is_demo_user to be true therefore doesn't apply, while one asking for it to be false
      // does.
      for (const auto& [feature, value] : rule["features"].items()) {
        if (value.get<bool>() != (feature == "has_custom_resolution")) applies = false;
      }
    }
    if (!applies) continue;
    // A disallow that applies settles the matter at once, even after an allow. With "allow" for
    // all followed by "disallow" for osx-arm64, that platform ends here and the others return
    // true.
    if (rule.at("action") != "allow") return false;
    allowed = true;
  }
  return allowed;
}

// Does the split and the key by hand so that library_key is not checked against itself. "g:a:1.0"
// gets an empty fourth part and loses its third, giving "g:a:"; a four-part name gets nothing
// added.
std::string key_independently(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = name.find(':', start)) != std::string::npos; start = at + 1)
    parts.push_back(name.substr(start, at - start));
  // The text after the last colon has no colon to end it, so the loop leaves it for this line. It
  // may be empty.
  parts.push_back(name.substr(start));
  if (parts.size() != 4) parts.emplace_back();
  if (parts.size() >= 3) parts.erase(parts.begin() + 2);
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) key += (i > 0 ? ":" : "") + parts[i];
  return key;
}

std::vector<std::string> names_selected_independently(const fs::path& file,
                                                      const TargetPlatform& platform) {
  const nlohmann::json document = nlohmann::json::parse(test::read_file(file));
  std::vector<std::string> names;
  std::map<std::string, std::string> seen;  // key -> version
  for (const nlohmann::json& library : document.value("libraries", nlohmann::json::array())) {
    // Absent and null rules both mean no restriction, while an empty list goes to the rule walk
    // and is refused. Refused libraries are skipped before they can take a key.
    if (library.contains("rules") && !library["rules"].is_null() &&
        !rules_allow_independently(library["rules"], platform))
      continue;
    const std::string name = library.at("name");
    const std::vector<std::string> parts = [&] {
      std::vector<std::string> out;
      std::size_t start = 0;
      for (std::size_t at; (at = name.find(':', start)) != std::string::npos; start = at + 1)
        out.push_back(name.substr(start, at - start));
      out.push_back(name.substr(start));
      return out;
    }();
    const std::string version = parts.size() >= 3 ? parts[2] : "";
    // try_emplace leaves an existing entry alone, so the first version stays on record. A later
    // library with the same key is kept only if its version equals that one.
    const auto [entry, inserted] = seen.try_emplace(key_independently(name), version);
    if (inserted || entry->second == version) names.push_back(name);
  }
  return names;
}

// The two assertions test the reference itself first, since agreement with a wrong reference would
// prove nothing.
TEST(RealDocumentsVersionMetadata, SelectionAgreesWithAnIndependentReading) {
  ASSERT_EQ(key_independently("g:a:1.0"), "g:a:");
  ASSERT_EQ(key_independently("a:b:c:d:e"), "a:b:d:e:");
  for (const fs::path& file : version_documents()) {
    SCOPED_TRACE(file.string());
    const std::optional<VersionMetadata> version = read_document(file);
    if (!version) continue;
    for (const TargetPlatform* platform :
         {&TargetPlatform::windows_x86_64(), &TargetPlatform::host()}) {
      // Each platform starts with an empty map; otherwise a version taken for one platform could
      // push out the one the other needs.
      SeenLibraries seen;
      std::vector<std::string> names;
      for (const Library& library :
           select_libraries_for_platform(version->libraries, *platform, seen))
        names.push_back(library.name);
      EXPECT_EQ(names, names_selected_independently(file, *platform)) << platform->os;
    }
  }
}

// What the launcher's platform keeps of documents of three eras, worked out by hand.
TEST(RealDocumentsVersionMetadata, SelectionOfThreeErasForTheLaunchersPlatform) {
  struct Case {
    std::string id;
    std::vector<std::string> kept, dropped;
  };
  // The lists are samples and not the full selection. In 1.20.1 the x86 natives stay for the
  // x86_64 profile too: their classifier gives them a key of their own, so they don't compete with
  // the other Windows natives.
  const std::vector<Case> cases = {
      {"1.8.9",
       {"org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209", "tv.twitch:twitch-platform:6.5",
        "tv.twitch:twitch-external-platform:4.5"},
       {"org.lwjgl.lwjgl:lwjgl:2.9.2-nightly-20140822"}},
      {"1.16.5",
       {"org.lwjgl:lwjgl:3.2.2", "org.lwjgl:lwjgl-glfw:3.2.2"},
       {"org.lwjgl:lwjgl:3.2.1", "ca.weblite:java-objc-bridge:1.0.0"}},
      {"1.20.1",
       {"org.lwjgl:lwjgl:3.3.1:natives-windows", "org.lwjgl:lwjgl:3.3.1:natives-windows-x86"},
       {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl:3.3.1:natives-macos"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<VersionMetadata> version = read_document(kVersionsDir / (c.id + ".json"));
    // The version is dereferenced below, so an unreadable document ends the whole test here
    // instead of moving on to the next case.
    ASSERT_TRUE(version.has_value());
    SeenLibraries seen;
    std::set<std::string> names;
    for (const Library& library :
         select_libraries_for_platform(version->libraries, TargetPlatform::windows_x86_64(), seen))
      names.insert(library.name);
    for (const std::string& name : c.kept) EXPECT_TRUE(names.contains(name)) << name;
    for (const std::string& name : c.dropped) EXPECT_FALSE(names.contains(name)) << name;
  }
}

TEST(RealDocumentsVersionMetadata, EveryDocumentRoundTripsAndSelectsForBothProfiles) {
  const std::vector<fs::path> files = version_documents();
  // Without a minimum, an empty or misplaced directory would let the loop pass with nothing
  // checked.
  ASSERT_GE(files.size(), 17u);
  test::TempDir temp;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::optional<VersionMetadata> document = read_document(file);
    if (!document) continue;
    const VersionMetadata& version = *document;

    std::string written;
    json::Writer writer(written);
    writer.begin_object();
    // The serializer is called inside an open object, which has to be closed before the text is
    // parsed again as a VersionList.
    serialize_version_metadata_list(writer, {version});
    writer.end_object();
    auto read_back = json::read<VersionList>(written);
    ASSERT_TRUE(read_back.has_value()) << read_back.error().message();
    ASSERT_EQ(read_back->versions.size(), 1u);
    // Full equality means a field that is read but not written, or written differently, fails for
    // any document that uses it.
    EXPECT_EQ(read_back->versions[0], version);

    for (const TargetPlatform* platform :
         {&TargetPlatform::windows_x86_64(), &TargetPlatform::host()}) {
      SeenLibraries seen;
      const std::vector<Library> selected =
          select_libraries_for_platform(version.libraries, *platform, seen);
      EXPECT_FALSE(selected.empty()) << platform->os;
      // The returned set is not needed; the call is made for the checks inside, that each path can
      // be built and stays below the libraries directory.
      selected_files(selected, *platform, temp.path());
      // A loader's document adds to the version it inherits from, which holds the JVM list.
      if (version.inherits_from) continue;
      auto arguments = legacy_jvm_arguments(version);
      ASSERT_TRUE(arguments.has_value()) << arguments.error().message();
      EXPECT_FALSE(argument_texts(arguments->jvm, *platform).empty());
    }
  }
}

// The helper reports the differences as a list and the number of compared artifacts through its
// second argument. The total is checked at the end, so a helper that finds nothing to compare
// can't pass unnoticed.
TEST(RealDocumentsVersionMetadata, EveryArtifactLandsWhereTheDocumentSaysIt) {
  std::size_t compared_in_all = 0;
  for (const fs::path& file : version_documents()) {
    SCOPED_TRACE(file.string());
    std::size_t compared = 0;
    EXPECT_THAT(test_fixture::artifact_path_mismatches(test::read_file(file), compared),
                ::testing::IsEmpty());
    compared_in_all += compared;
  }
  EXPECT_GT(compared_in_all, 500u);
}

// The files the raw document names for the libraries an independent reading keeps on Linux.
std::set<fs::path> files_the_document_names(const fs::path& file,
                                            bool (*kept_on_linux)(const std::string& name),
                                            std::size_t& kept) {
  const nlohmann::json document = nlohmann::json::parse(test::read_file(file));
  std::set<fs::path> files;
  // The count is reset here and reports libraries, not files: one library may bring an artifact, a
  // native classifier, both or neither.
  kept = 0;
  for (const nlohmann::json& library : document.at("libraries")) {
    const std::string name = library.at("name");
    if (!kept_on_linux(name)) continue;
    ++kept;
    // Lookups with at() throw when the document lacks the field, which fails the test instead of
    // shortening the expected set.
    const nlohmann::json& downloads = library.at("downloads");
    if (downloads.contains("artifact"))
      files.insert(downloads["artifact"].at("path").get<std::string>());
    if (library.contains("natives") && library["natives"].contains("linux")) {
      // The document's own path for the Linux classifier is used, so the expected set doesn't
      // depend on how the program builds paths.
      const std::string classifier = library["natives"]["linux"];
      files.insert(downloads.at("classifiers").at(classifier).at("path").get<std::string>());
    }
  }
  return files;
}

// The filter is a plain function pointer, so the lambdas handed in can't capture anything.
void expect_linux_selection(const fs::path& file, bool (*kept_on_linux)(const std::string&)) {
  SCOPED_TRACE(file.string());
  const TargetPlatform& host = TargetPlatform::host();
  // The skip only leaves this function. Callers have nothing after the call, so the test ends
  // there; the expected files hold for a Linux host alone.
  if (host.os != "linux") GTEST_SKIP() << "the program's profile here is not Linux";
  std::size_t kept = 0;
  const std::set<fs::path> expected = files_the_document_names(file, kept_on_linux, kept);
  // Guards against a filter or document that leaves almost nothing to compare.
  ASSERT_GT(expected.size(), 20u);

  const std::optional<VersionMetadata> version = read_document(file);
  ASSERT_TRUE(version.has_value());
  SeenLibraries seen;
  const std::vector<Library> selected =
      select_libraries_for_platform(version->libraries, host, seen);
  // The number of libraries is compared on its own, because the set of files would hide a repeated
  // library or one without a file.
  EXPECT_EQ(selected.size(), kept);
  test::TempDir temp;
  EXPECT_EQ(selected_files(selected, host, temp.path()), expected);
}

// In this document the natives are libraries of their own with the system in their name, so
// leaving out the other systems by name gives the Linux selection.
TEST(RealDocumentsVersionMetadata, Release1201OnLinuxTakesTheLinuxNatives) {
  expect_linux_selection(kVersionsDir / "1.20.1.json", [](const std::string& name) {
    return name.find("natives-macos") == std::string::npos &&
           name.find("natives-windows") == std::string::npos &&
           name.find("java-objc-bridge") == std::string::npos;
  });
}

// Here the natives are classifiers of a library, so the names show no system. The filter only
// takes out the older LWJGL build and the bridge, and the Linux files come from the natives entry.
TEST(RealDocumentsVersionMetadata, Release1122OnLinuxTakesTheLinuxClassifiers) {
  expect_linux_selection(kVersionsDir / "1.12.2.json", [](const std::string& name) {
    return !name.ends_with("2.9.2-nightly-20140822") &&
           name.find("java-objc-bridge") == std::string::npos;
  });
}

}  // namespace
}  // namespace tarvin::instance
