// A folder of jars written by independent producers (the JDK's jar tool, python3's zipfile),
// hostile ones included, read the way the mods folder sync reads them; and real jars nobody here
// made.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/mod_id/mod_id.hpp"
#include "utils/platform/command_search.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (g++ ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
// The free hook receives only a pointer, so this call is how on_free learns how many bytes to
// subtract.
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#define TARVIN_HEAP_HOOKS 1
#endif

namespace tarvin::utils {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Flattens the nested result into one comparable string. The outer level separates failure from
// success and gives the error's variant name, as in "error Zip". The inner level separates a jar
// without an id ("none") from one with an id, as in "id foo". The outer check must come first,
// because *result may be read only on success.
std::string outcome(const ModIdResult& result) {
  if (!result) return "error " + std::string(result.error().variant_name());
  if (!*result) return "none";
  return "id " + **result;
}

// Builds one entry object for test::make_archives. Entries that need other keys, such as zip,
// zeros or data_hex, are written out by hand in the fixture.
Json file(std::string name, std::string data, std::string method = "deflated") {
  return Json{{"name", std::move(name)}, {"data", std::move(data)}, {"method", std::move(method)}};
}

// The JDK's jar tool on PATH, resolved through links; nullopt when there is none.
std::optional<fs::path> jdk_jar_tool() {
  const std::optional<std::string> path = platform::path_variable();
  if (!path) return std::nullopt;
  const std::optional<fs::path> found = platform::find_command("jar", *path);
  if (!found) return std::nullopt;
  std::error_code code;
  // Links have to be resolved here because a caller walks up from this path to the JDK's folder. A
  // link in a general bin folder would lead it to the wrong parent.
  fs::path tool = fs::canonical(*found, code);
  if (code) return std::nullopt;
  return tool;
}

// Jars the JDK's jar tool made (jar --create over a folder of these files; the jarjar one
// holds inner-2.0.jar, made the same way from {"id": "jdk_inner"} as fabric.mod.json):
//   jdk-fabric.jar  fabric.mod.json naming jdk_fabric, com/example/Mod.class
//   jdk-forge.jar   META-INF/mods.toml naming jdk_forge
//   jdk-jarjar.jar  META-INF/jarjar/inner-2.0.jar
const fs::path kJdkJars = fs::path(TARVIN_SOURCE_DIR) / "tests/utils/mod_id/data";

#ifdef TARVIN_HEAP_HOOKS
// The most heap in use at once while the hooks count, beyond what was in use when they started.
std::atomic<bool> counting{false};
// Signed, because the count can fall below zero: a block allocated before counting began may be
// freed while it is on, which subtracts bytes that were never added.
std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};

// Runs inside the allocator, so it touches only atomics; an allocation made here would enter the
// hook again.
void on_malloc(const volatile void*, std::size_t size) {
  if (!counting) return;
  // Takes the total from this very addition rather than from a second load, so a change on another
  // thread cannot slip in between and hide a peak.
  const std::int64_t now = in_use += static_cast<std::int64_t>(size);
  // Raises peak to now without a lock. A failed exchange reloads seen with the current peak, so
  // the loop ends once the exchange succeeds or another thread has stored a value at least as
  // high. With peak 100 and now 140 it stores 140; with now 90 the body never runs.
  for (std::int64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
}
void on_free(const volatile void* pointer) {
  if (!counting || pointer == nullptr) return;
  in_use -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer));
}

// Runs work once with counting switched on and returns the highest total reached, or -1 without
// running work when the hooks could not be installed. The counters are process-wide, so
// allocations of other threads count too and two measurements must not overlap.
std::int64_t peak_heap_of(const std::function<void()>& work) {
  // A static local, so the hooks are installed on the first call only and a failure is remembered
  // for later calls. Between measurements they stay installed and return early on the counting
  // flag.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  if (!installed) return -1;
  // Both counters are reset before counting goes on; otherwise the second jar measured would
  // inherit the peak of the first.
  in_use = 0;
  peak = 0;
  counting = true;
  work();
  counting = false;
  return peak;
}
#endif

// Builds the folder once for the whole suite, since the large archives are costly to make, and
// shares it through a static pointer. The tests only read from it. A jar added here also needs a
// line in the expected map, because the outcome test walks the entire folder.
class ModJarsFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const fs::path& dir = dir_->path();
    for (std::string_view name : {"jdk-fabric.jar", "jdk-forge.jar", "jdk-jarjar.jar"}) {
      fs::copy_file(kJdkJars / name, dir / name);
    }

    // Used twice: as the innermost jar of two-level-jarjar.jar, and as the intact second jar
    // beside the broken one in corrupt-nested.jar.
    const Json inner = {{"entries", {file("fabric.mod.json", R"({"id": "second_level"})")}}};
    const Json outer = {
        {"entries", Json::array({{{"name", "META-INF/jarjar/inner.jar"}, {"zip", inner}}})}};
    test::make_archives(
        Json::array({
            {{"file", "neoforge-beside-forge.jar"},
             {"entries",
              {file("META-INF/mods.toml", "[[mods]]\nmodId = \"forge_side\"\n"),
               file("META-INF/neoforge.mods.toml", "[[mods]]\nmodId = \"neo_side\"\n")}}},
            {{"file", "mcmod-list.jar"},
             {"entries", {file("mcmod.info", R"([{"modid": "listed", "name": "Listed"}])")}}},
            {{"file", "mcmod-modlist.jar"},
             {"entries",
              {file("META-INF/mcmod.info",
                    R"({"modListVersion": 2, "modList": [{"modid": "in_list"}]})")}}},
            {{"file", "cccmod-repair.jar"},
             {"entries",
              {file("cccmod.info",
                    "[{\"modid\": \"code\nchicken\", \"description\": \"one\n\ntwo\"}]")}}},
            {{"file", "bom.jar"},
             {"entries",
              {{{"name", "fabric.mod.json"},
                {"data_hex", "efbbbf7b226964223a2022626f6d5f6d6f64227d"}}}}},
            {{"file", "control-characters.jar"},
             {"entries", {file("fabric.mod.json", "{\"id\": \"ctl\", \"name\": \"a\tb\nc\"}")}}},
            {{"file", "two-level-jarjar.jar"},
             {"entries", Json::array({{{"name", "META-INF/jarjar/outer.jar"}, {"zip", outer}}})}},
            {{"file", "corrupt-nested.jar"},
             {"entries",
              {file("META-INF/jarjar/a.jar", "PK\x03\x04 but nothing after it"),
               {{"name", "META-INF/jarjar/b.jar"}, {"zip", inner}}}}},
            {{"file", "duplicates.jar"},
             {"entries",
              {file("fabric.mod.json", R"({"id": "first"})"),
               file("fabric.mod.json", R"({"id": "second"})")}}},
            {{"file", "zip64-many.jar"},
             {"entries", {file("fabric.mod.json", R"({"id": "many_entries"})")}},
             {"many", {{"count", 70000}, {"folders", 50}}}},
            {{"file", "zip64-records.jar"},
             {"entries", {file("META-INF/mods.toml", "[[mods]]\nmodId = \"records\"\n")}},
             {"zip64", true}},
            {{"file", "10000-levels.jar"},
             {"entries", {file("fabric.mod.json", R"({"id": "bottom"})")}},
             {"nest", {{"depth", 10000}, {"name", "META-INF/jarjar/level.jar"}}}},
            {{"file", "1gib-bomb.jar"},
             {"entries",
              {{{"name", "META-INF/jarjar/bomb.jar"}, {"zeros", std::int64_t{1} << 30}},
               file("readme.txt", "nothing to see")}}},
            {{"file", "foo-1.0.jar"}, {"entries", {file("com/foo/Foo.class", "x")}}},
        }),
        dir);
  }
  // Deletes the shared folder object after the last test and clears the pointer so that nothing
  // keeps a dangling one.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static test::TempDir* dir_;
};
test::TempDir* ModJarsFolder::dir_ = nullptr;

TEST_F(ModJarsFolder, EveryJarGivesItsExpectedOutcome) {
  // Several rows pin down a precedence. The neoforge file wins although the forge file is stored
  // first, and of two entries with the same name the later one counts. A broken nested jar makes
  // the whole read an error even though its sibling b.jar holds a usable id. Nesting has a limit:
  // two levels down is still found, while the id under 10000 levels gives "none" rather than an
  // error.
  std::map<std::string, std::string> expected = {
      {"neoforge-beside-forge.jar", "id neo_side"},
      {"mcmod-list.jar", "id listed"},
      {"mcmod-modlist.jar", "id in_list"},
      {"cccmod-repair.jar", "id codechicken"},
      {"bom.jar", "id bom_mod"},
      {"control-characters.jar", "id ctl"},
      {"two-level-jarjar.jar", "id second_level"},
      {"corrupt-nested.jar", "error Zip"},
      {"duplicates.jar", "id second"},
      {"zip64-many.jar", "id many_entries"},
      {"zip64-records.jar", "id records"},
      {"10000-levels.jar", "none"},
      {"1gib-bomb.jar", "none"},
      {"foo-1.0.jar", "id foo"},
  };
  expected["jdk-fabric.jar"] = "id jdk_fabric";
  expected["jdk-forge.jar"] = "id jdk_forge";
  expected["jdk-jarjar.jar"] = "id jdk_inner";

  std::map<std::string, std::string> got;
  // Must exist before the loop, so that the records logged while the jars are read are captured.
  test::LogCapture logs;
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    got[entry.path().filename().string()] = outcome(read_mod_id_from_jar_file(entry.path()));
  }
  // Comparing whole maps also fails on a jar that is missing from the folder or one that has no
  // expected row, whatever order the directory is walked in.
  EXPECT_EQ(got, expected);

  std::vector<std::string> lines;
  for (const test::CapturedRecord& record : logs.with_target("utils::mod_id")) {
    // Drops everything up to the first space, so the comparison starts at the level. A line
    // without a space stays whole, since npos + 1 wraps to 0.
    lines.push_back(record.line.substr(record.line.find(' ') + 1));
  }
  // Exactly one record for the whole folder: jars that name their id, fail or end as "none" must
  // log nothing under this target.
  EXPECT_EQ(lines,
            std::vector<std::string>{
                "WARN utils::mod_id - Using filename fallback for mod id 'foo': foo-1.0.jar"});
}

TEST_F(ModJarsFolder, DeepNestingAndABombTakeAFewMiBBeyondTheFile) {
#ifdef TARVIN_HEAP_HOOKS
  for (std::string_view name : {"10000-levels.jar", "1gib-bomb.jar"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir_->path() / name;
    const auto file_size = static_cast<std::int64_t>(fs::file_size(path));
    // Declared outside the lambda so that the outcome can be checked after counting has stopped.
    std::string result;
    const std::int64_t peak_heap =
        peak_heap_of([&] { result = outcome(read_mod_id_from_jar_file(path)); });
    // Stops here on -1, since work never ran then and both the outcome and the difference below
    // would mean nothing.
    ASSERT_GE(peak_heap, 0) << "the allocator hooks could not be installed";
    EXPECT_EQ(result, "none");
    RecordProperty(std::string(name) + " peak heap beyond the file", peak_heap - file_size);
    // The limit is 4 << 20, or 4194304 bytes, on top of the file's own size. The bomb's entry
    // unpacks to 1 << 30 bytes, 256 times that, so unpacking it whole into memory would fail here.
    EXPECT_LT(peak_heap - file_size, std::int64_t{4} << 20)
        << "peak heap " << peak_heap << " for a file of " << file_size;
  }
#else
  GTEST_SKIP() << "heap use is counted only under AddressSanitizer";
#endif
}

// Real jars: the JDK's own, and every *.jar of $TARVIN_EXTRA_FIXTURES/mod-jars/ against the
// expected.tsv beside them (file name, a tab, the id or nothing for no id).
TEST(RealDocumentsModJars, TheJdksOwnJarNamesNoModId) {
  std::optional<fs::path> tool = jdk_jar_tool();
  if (!tool) GTEST_SKIP() << "no JDK on PATH";
  // Two steps up from the tool: <jdk>/bin/jar gives <jdk>/bin, then <jdk>, and from there
  // lib/jrt-fs.jar.
  const fs::path jar = tool->parent_path().parent_path() / "lib" / "jrt-fs.jar";
  if (!fs::is_regular_file(jar)) GTEST_SKIP() << "no " << jar;
  // Reading from bytes alone gives no file name to fall back on, so "none" shows that the jar's
  // contents hold no id.
  EXPECT_EQ(outcome(read_mod_id_from_jar([&] {
              const std::string text = test::read_file(jar);
              const auto* data = reinterpret_cast<const std::byte*>(text.data());
              return std::vector<std::byte>(data, data + text.size());
            }())),
            "none");
  // The same jar read by path gets its id from the file name, with the hyphen of jrt-fs turned
  // into an underscore.
  EXPECT_EQ(outcome(read_mod_id_from_jar_file(jar)), "id jrt_fs");
}

TEST(RealDocumentsModJars, ExtraJarsMatchTheirExpectedTable) {
  const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
  if (extra == nullptr || *extra == 0 || !fs::is_directory(fs::path(extra) / "mod-jars")) {
    GTEST_SKIP() << "no extra mod jars";
  }
  const fs::path folder = fs::path(extra) / "mod-jars";
  std::map<std::string, std::string> expected;
  std::ifstream table(folder / "expected.tsv");
  for (std::string line; std::getline(table, line);) {
    // Tables saved with CRLF endings keep the '\r' after getline, which would otherwise become
    // part of the id.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    // Without a tab, substr(0, npos) takes the whole line as the name and the id is empty. So
    // "a.jar" alone and "a.jar" with a trailing tab both expect "none", while "a.jar", a tab and
    // "foo" expect "id foo".
    const std::string name = line.substr(0, tab);
    const std::string id = tab == std::string::npos ? "" : line.substr(tab + 1);
    expected[name] = id.empty() ? "none" : "id " + id;
  }
  std::size_t mismatches = 0;
  std::size_t read = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".jar") continue;
    ++read;
    const std::string name = entry.path().filename().string();
    ModIdResult result = read_mod_id_from_jar_file(entry.path());
    // Errors show their full message here instead of the variant name, to make the printed
    // mismatch useful. The table can express only "none" or an id, so any error counts as a
    // mismatch.
    const std::string got = result ? outcome(result) : "error " + result.error().message();
    auto wanted = expected.find(name);
    // A jar without a row gets a text that no outcome can equal, so it is reported rather than
    // skipped.
    const std::string want = wanted == expected.end() ? "(not in expected.tsv)" : wanted->second;
    if (got != want) {
      ++mismatches;
      std::printf("mismatch: %s: expected %s, got %s\n", name.c_str(), want.c_str(), got.c_str());
    }
  }
  // Guards against an empty folder, where zero mismatches would pass without testing anything.
  EXPECT_GT(read, 0u) << "no jar in " << folder;
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tarvin::utils
