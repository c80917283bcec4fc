/*
 * Checks how local_instance.json descriptors are loaded, repaired, written and sorted, mostly on
 * real files. A fixture test builds a tree under the data directory, calls the store, and then
 * compares three things: the returned list, the bytes left on disk and, where warnings matter, the
 * captured log. The log capture has to exist before the load whose warnings it should see. Later
 * tests cover sorting, error texts and path building without touching the disk.
 */
#include "instance/storage.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/uuid.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using utils::log::Level;

// Already in normalised form, so the href() of a parsed manifest URL can be compared with this
// text directly.
constexpr std::string_view kCatalog = "https://packs.example.com/instance_manifest.json";

// Doubled braces are fmt's escape for a single one: descriptor_text("local:x") gives {"handle":
// "local:x"}. `extra` lands right behind the handle and so must begin with a comma; neither
// argument is escaped for JSON.
std::string descriptor_text(std::string_view handle, std::string_view extra = "") {
  return fmt::format(R"({{"handle": "{}"{}}})", handle, extra);
}

std::vector<std::string> folder_names(const std::vector<LocalInstance>& instances) {
  std::vector<std::string> names;
  for (const LocalInstance& instance : instances) names.push_back(instance.folder_name);
  return names;
}

// Names come in the unspecified order of the directory listing, so callers check the count and
// take an entry by index only where a single backup is expected.
std::vector<std::string> corrupt_backups(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("local_instance.json.corrupt-")) names.push_back(name);
  }
  return names;
}

// A recovered handle is the prefix followed by a version 4 UUID in canonical text: 32 hex digits
// and 4 hyphens make the 36 characters. Comparing to_string() with the input also refuses
// spellings that parse but are not canonical, such as upper-case digits if the parser takes them.
bool is_recovered_handle(const InstanceHandle& handle) {
  if (!handle.value.starts_with(kRecoveredHandlePrefix)) return false;
  const std::string_view uuid =
      std::string_view(handle.value).substr(kRecoveredHandlePrefix.size());
  auto parsed = utils::Uuid::parse(uuid);
  return uuid.size() == 36 && parsed && parsed->version() == 4 && parsed->to_string() == uuid;
}

// The order in which the system lists `names` inside `dir`.
std::vector<std::string> listing_order(const fs::path& dir, const std::vector<std::string>& names) {
  // Names missing from `dir` are left out, so a caller has to check the size before it indexes the
  // result.
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(names.begin(), names.end(), name) != names.end()) order.push_back(name);
  }
  return order;
}

// Both paths are put together here without the store's own path functions, so a change of the
// layout on disk makes these tests fail.
class LocalInstanceStore : public test::TempDataDirTest {
 protected:
  fs::path instances() const { return data_dir() / "instances"; }
  fs::path descriptor(std::string_view folder) const {
    return instances() / folder / "local_instance.json";
  }
};

// Folders "b" (a catalog instance), "A" (an empty descriptor), "a" (the handle of "b" again),
// a plain file, a folder without a descriptor and "c" (a local instance with an unknown key).
void make_duplicate_handle_tree(const fs::path& instances) {
  // "a" and "b" must get the very same text, since the repair under test is set off by equal
  // handles.
  const std::string remote = fmt::format("remote:{}#survival", kCatalog);
  // The raw string runs over a line break. It falls between the "source" key and its value, where
  // JSON allows white space, so the document stays valid.
  write_file(instances / "b" / "local_instance.json",
             descriptor_text(remote, fmt::format(R"(, "state": "pending_remote", "source":
                 {{"manifest_url": "{}", "id_in_manifest": "survival"}})",
                                                 kCatalog)));
  write_file(instances / "A" / "local_instance.json", "");
  write_file(instances / "a" / "local_instance.json",
             descriptor_text(remote, R"(, "last_synced_sha1": "0123abcd")"));
  // The content is a valid descriptor, so only the kind and place of the entry can keep this one
  // out of the list.
  write_file(instances / "notes.txt", descriptor_text("local:plain-file"));
  write_file(instances / "stray" / "meta.json", "{}");
  write_file(
      instances / "c" / "local_instance.json",
      descriptor_text("local:5e0c2ba8-5b1e-4b8e-9f3e-1f6f3c2a9d10", R"(, "colour": [1, 2])"));
}

TEST_F(LocalInstanceStore, DuplicateHandleTreeIsRepairedOnceAndSortedByBytes) {
  make_duplicate_handle_tree(instances());
  const std::string remote = fmt::format("remote:{}#survival", kCatalog);
  // The folder listed first of the two keeps the shared handle.
  const std::vector<std::string> pair = listing_order(instances(), {"a", "b"});
  ASSERT_EQ(pair.size(), 2u);
  // Directory order is unspecified, so either "a" or "b" may come first. The checks below speak of
  // keeper and rehandled instead of fixed names, which keeps them valid both ways.
  const std::string& keeper = pair[0];
  const std::string& rehandled = pair[1];

  test::LogCapture logs;
  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded) << loaded.error().message();

  // The order is by bytes, whatever the listing order was: "A" (0x41) comes before "a" (0x61).
  EXPECT_THAT(folder_names(loaded->instances), testing::ElementsAre("A", "a", "b", "c"));
  // Sorted copies are compared because the order of repaired_folders is not part of what is
  // checked.
  std::vector<std::string> repaired = loaded->repaired_folders;
  std::sort(repaired.begin(), repaired.end());
  std::vector<std::string> expected_repaired{"A", rehandled};
  std::sort(expected_repaired.begin(), expected_repaired.end());
  EXPECT_EQ(repaired, expected_repaired);

  // The empty descriptor: set aside once and replaced by a fresh installed, sourceless one.
  const LocalInstance& fresh = loaded->instances[0];
  EXPECT_TRUE(is_recovered_handle(fresh.handle)) << fresh.handle.value;
  EXPECT_EQ(fresh.state, LocalInstanceState::Installed);
  EXPECT_EQ(fresh.source, std::nullopt);
  EXPECT_EQ(fresh.last_synced_sha1, std::nullopt);
  const std::vector<std::string> backups = corrupt_backups(instances() / "A");
  ASSERT_EQ(backups.size(), 1u);
  // The backup keeps the original bytes, here none at all.
  EXPECT_EQ(read_file(instances() / "A" / backups[0]), "");
  // All four keys are written, absent values as null, with two spaces of indent and no line break
  // after the closing brace.
  EXPECT_EQ(read_file(descriptor("A")),
            fmt::format("{{\n  \"handle\": \"{}\",\n  \"state\": \"installed\",\n"
                        "  \"source\": null,\n  \"last_synced_sha1\": null\n}}",
                        fresh.handle.value));
  EXPECT_TRUE(logs.contains(Level::Warn, kStorageLogTarget,
                            fmt::format("Failed to load instance descriptor {}: failed to parse "
                                        "JSON file from disk: ",
                                        descriptor("A").string())));

  // The shared handle: kept by the first folder listed, replaced (and written) in the other.
  auto by_folder = [&](std::string_view name) {
    return *std::find_if(loaded->instances.begin(), loaded->instances.end(),
                         [&](const LocalInstance& i) { return i.folder_name == name; });
  };
  EXPECT_EQ(by_folder(keeper).handle.value, remote);
  const LocalInstance moved = by_folder(rehandled);
  EXPECT_TRUE(is_recovered_handle(moved.handle)) << moved.handle.value;
  // Reading the file directly shows that the new handle was saved and not only changed in memory.
  // The stored fields are compared one by one because deserialize_local_instance leaves
  // folder_name empty.
  auto on_disk = deserialize_local_instance(read_file(descriptor(rehandled)));
  ASSERT_TRUE(on_disk) << on_disk.error().message();
  EXPECT_EQ(on_disk->handle, moved.handle);
  EXPECT_EQ(on_disk->state, moved.state);
  EXPECT_EQ(on_disk->source, moved.source);
  EXPECT_EQ(on_disk->last_synced_sha1, moved.last_synced_sha1);
  EXPECT_TRUE(logs.contains(Level::Warn, kStorageLogTarget,
                            fmt::format("Instance {} reuses handle {} already loaded from {}; "
                                        "assigning a new handle",
                                        rehandled, remote, keeper)));

  // by_folder returns a temporary; binding it to a const reference keeps it alive to the end of
  // the test.
  const LocalInstance& catalog_instance = by_folder("b");
  // These values are fixed only when "b" kept its handle. For a rehandled "b" the checks above
  // merely require that memory and disk agree.
  if (keeper == "b") {
    EXPECT_EQ(catalog_instance.state, LocalInstanceState::PendingRemote);
    ASSERT_TRUE(catalog_instance.source);
    EXPECT_EQ(catalog_instance.source->manifest_url.href(), kCatalog);
    EXPECT_EQ(catalog_instance.source->id_in_manifest, "survival");
  }
  EXPECT_EQ(by_folder("c").handle.value, "local:5e0c2ba8-5b1e-4b8e-9f3e-1f6f3c2a9d10");
  // Giving out a new handle rewrites a readable descriptor in place; no backup is made for it.
  EXPECT_EQ(corrupt_backups(instances() / "a").size() + corrupt_backups(instances() / "b").size(),
            0u);
  for (const auto& record : logs.with_target(kStorageLogTarget)) {
    EXPECT_EQ(record.level, Level::Warn) << record.message;
  }
  // One warning for the empty descriptor in "A" and one for the shared handle; stray files and
  // folders add none.
  EXPECT_EQ(logs.with_target(kStorageLogTarget).size(), 2u);

  // A second load finds nothing to repair and gives the same list.
  logs.clear();
  auto again = load_instance_descriptors(data_dir());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->repaired_folders.empty());
  // Recovered handles are random, so equal lists mean that the second load read back the ones the
  // first load had written.
  EXPECT_EQ(again->instances, loaded->instances);
  EXPECT_EQ(corrupt_backups(instances() / "A").size(), 1u);
  EXPECT_TRUE(logs.with_target(kStorageLogTarget).empty());
}

// A first start is no error: the load makes the missing folder itself and returns empty lists.
TEST_F(LocalInstanceStore, MissingInstancesFolderIsCreatedAndEmpty) {
  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->instances.empty());
  EXPECT_TRUE(loaded->repaired_folders.empty());
  EXPECT_TRUE(fs::is_directory(instances()));
}

// Covers what may lie beside real instance folders: plain files, folders without a descriptor,
// broken links and names the store does not accept. The last two names need a file system that
// takes a backslash and a byte that is not UTF-8.
TEST_F(LocalInstanceStore, EntriesThatAreNotInstanceFoldersAreSkippedUntouched) {
  write_file(instances() / "plain.json", descriptor_text("local:file"));
  write_file(instances() / "no-descriptor" / "settings.json", "{}");
  fs::create_directories(instances() / "descriptor-dangling");
  // The link itself exists but its target does not. This has to count as having no descriptor;
  // taken as a corrupt one, the folder would turn up in repaired_folders with a fresh descriptor.
  fs::create_symlink("missing-target", instances() / "descriptor-dangling" / "local_instance.json");
  fs::create_symlink("nowhere", instances() / "dangling-folder");
  write_file(data_dir() / "elsewhere" / "local_instance.json", descriptor_text("local:linked"));
  fs::create_directory_symlink(data_dir() / "elsewhere", instances() / "linked");
  write_file(instances() / "back\\slash" / "local_instance.json", descriptor_text("local:bs"));
  write_file(instances() / "bad\xff" / "local_instance.json", descriptor_text("local:ff"));

  test::LogCapture logs;
  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  // A link to a folder is followed like the folder itself.
  ASSERT_THAT(folder_names(loaded->instances), testing::ElementsAre("linked"));
  EXPECT_EQ(loaded->instances[0].handle.value, "local:linked");
  EXPECT_TRUE(loaded->repaired_folders.empty());
  // Both files are valid descriptors in folders with refused names. Reading them back shows that
  // skipping neither rewrites nor renames them.
  EXPECT_EQ(read_file(instances() / "back\\slash" / "local_instance.json"),
            descriptor_text("local:bs"));
  EXPECT_EQ(read_file(instances() / "bad\xff" / "local_instance.json"),
            descriptor_text("local:ff"));
  EXPECT_TRUE(logs.contains(Level::Warn, kStorageLogTarget, "Skipping instance folder"));
  // Of the seven entries one is loaded and six are skipped. With two warnings in all, at least
  // four of those six are passed over silently.
  EXPECT_EQ(logs.with_target(kStorageLogTarget).size(), 2u);
}

// Feeds single documents to the parser without the disk. In object form only the handle is
// required and unknown keys are ignored; in array form all four values must be there, in the order
// handle, state, source, last_synced_sha1. A repeated handle, a state in the wrong case or text
// behind the value makes the document unreadable.
TEST_F(LocalInstanceStore, DescriptorFormsReadAsStoredOrAreCorrupt) {
  const std::string source =
      fmt::format(R"("source": {{"manifest_url": "{}", "id_in_manifest": "pack"}})", kCatalog);
  struct Case {
    std::string name;
    std::string document;
    bool readable;
    // The defaults are what a descriptor with nothing but a handle reads as, so a row names only
    // what differs. Rows with readable = false never have these two fields looked at.
    LocalInstanceState state = LocalInstanceState::Installed;
    bool has_source = false;
  };
  const Case cases[] = {
      {"no state", R"({"handle": "local:x"})", true},
      {"installed", R"({"handle": "local:x", "state": "installed"})", true},
      {"pending", R"({"handle": "local:x", "state": "pending_remote"})", true,
       LocalInstanceState::PendingRemote},
      {"state as one-key object", R"({"handle": "local:x", "state": {"pending_remote": null}})",
       true, LocalInstanceState::PendingRemote},
      {"with source", fmt::format(R"({{"handle": "local:x", {}}})", source), true,
       LocalInstanceState::Installed, true},
      {"source as array", fmt::format(R"({{"handle": "h", "source": ["{}", "pack"]}})", kCatalog),
       true, LocalInstanceState::Installed, true},
      {"source null", R"({"handle": "h", "source": null, "last_synced_sha1": null})", true},
      {"unknown keys", R"({"x": {"deep": [1, {"y": null}]}, "handle": "h", "z": 1})", true},
      {"white space around", " \n\t{\"handle\": \"h\"}\r\n ", true},
      {"array of four", fmt::format(R"(["h", "pending_remote", ["{}", "pack"], "ab"])", kCatalog),
       true, LocalInstanceState::PendingRemote, true},
      {"array with nulls", R"(["h", "installed", null, null])", true},
      {"empty file", "", false},
      {"not JSON", "handle: h", false},
      {"no handle", R"({"state": "installed"})", false},
      {"handle not a string", R"({"handle": 7})", false},
      {"handle null", R"({"handle": null})", false},
      {"state capitalised", R"({"handle": "h", "state": "Installed"})", false},
      {"state unknown", R"({"handle": "h", "state": "deleted"})", false},
      {"state null", R"({"handle": "h", "state": null})", false},
      {"state a number", R"({"handle": "h", "state": 1})", false},
      {"handle twice", R"({"handle": "h", "handle": "i"})", false},
      {"source empty", R"({"handle": "h", "source": {}})", false},
      {"source without id",
       fmt::format(R"({{"handle": "h", "source": {{"manifest_url": "{}"}}}})", kCatalog), false},
      {"relative manifest url",
       R"({"handle": "h", "source": {"manifest_url": "/catalog.json", "id_in_manifest": "p"}})",
       false},
      {"source a text", R"({"handle": "h", "source": "https://example.com/"})", false},
      {"sha1 a number", R"({"handle": "h", "last_synced_sha1": 5})", false},
      {"array of one", R"(["h"])", false},
      {"array of three", R"(["h", "installed", null])", false},
      {"array of five", R"(["h", "installed", null, null, null])", false},
      {"trailing text", R"({"handle": "h"} x)", false},
      {"two values", R"({"handle": "h"}{"handle": "i"})", false},
      {"top-level text", R"("h")", false},
  };
  const std::string catalog(kCatalog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_local_instance(c.document);
    // The mismatch can go either way, and error() exists only when the read failed, hence the
    // choice before the text is built.
    ASSERT_EQ(read.has_value(), c.readable) << (read ? std::string() : read.error().message());
    if (read) {
      EXPECT_EQ(read->state, c.state);
      EXPECT_EQ(read->source.has_value(), c.has_source);
      if (c.has_source) {
        EXPECT_EQ(read->source->manifest_url.href(), catalog);
      }
      // The folder name is not part of the document; the load takes it from the folder the
      // descriptor lies in.
      EXPECT_TRUE(read->folder_name.empty());
    }
  }
  // error() is called here without a check, which holds because the table above already requires
  // these three kinds of document to be refused. Only the beginning of each message is fixed, so
  // text may follow the reason.
  EXPECT_THAT(deserialize_local_instance(R"({"state": "installed"})").error().message(),
              testing::StartsWith("missing field `handle`"));
  EXPECT_THAT(
      deserialize_local_instance(
          R"({"handle": "h", "source": {"manifest_url": "/c.json", "id_in_manifest": "p"}})")
          .error()
          .message(),
      testing::StartsWith("relative URL without a base"));
  EXPECT_THAT(deserialize_local_instance(R"({"handle": "h", "handle": "i"})").error().message(),
              testing::StartsWith("duplicate field `handle`"));
}

TEST_F(LocalInstanceStore, CorruptDescriptorsAreReplacedAndCounted) {
  // Three ways to be corrupt: valid JSON with an unknown state, JSON that breaks off, and a handle
  // of the wrong type.
  const char* corrupt[] = {R"({"handle": "h", "state": "Installed"})", "{", R"({"handle": 1})"};
  int n = 0;
  for (const char* text : corrupt) write_file(descriptor(fmt::format("f{}", n++)), text);
  // A directory cannot be read as a file, yet it can be renamed, so it is set aside and replaced
  // like a corrupt file.
  fs::create_directories(descriptor("g"));  // a folder where the descriptor should be

  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Three corrupt texts plus the folder "g" make four, and a repaired instance stays in the list
  // instead of being dropped.
  EXPECT_EQ(loaded->instances.size(), 4u);
  EXPECT_EQ(loaded->repaired_folders.size(), 4u);
  for (const LocalInstance& instance : loaded->instances) {
    EXPECT_TRUE(is_recovered_handle(instance.handle)) << instance.folder_name;
    EXPECT_EQ(corrupt_backups(instances() / instance.folder_name).size(), 1u);
  }
  // Counting starts again at 0 so that f0, f1 and f2 meet the same texts they were written with.
  n = 0;
  for (const char* text : corrupt) {
    const fs::path dir = instances() / fmt::format("f{}", n++);
    EXPECT_EQ(read_file(dir / corrupt_backups(dir)[0]), text);
  }
}

// backup_corrupt_file renames onto "<descriptor>.corrupt-<seconds>" or that name with ".1" to
// ".99" added, never onto a name in use: holding all of them makes the backup fail for the next
// few seconds.
void block_backups(const fs::path& descriptor_path) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Four seconds with 100 names each make 400 files for one descriptor. The span starts at this
  // call, so the load has to follow at once: after it a free name exists and the backup would
  // succeed.
  for (long long s = now; s < now + 4; ++s) {
    const std::string first = fmt::format("{}.corrupt-{}", descriptor_path.string(), s);
    write_file(first, "x");
    for (int n = 1; n < 100; ++n) write_file(fmt::format("{}.{}", first, n), "x");
  }
}

// Replacing a descriptor depends on its backup: if the rename is impossible, the old content must
// stay where it is, as it is the only copy. Such a folder is left out of the list and is not
// reported as repaired, while the load as a whole still succeeds for the others.
TEST_F(LocalInstanceStore, ADescriptorThatCannotBeSetAsideIsNeverOverwritten) {
  write_file(descriptor("ok"), descriptor_text("local:ok"));
  write_file(descriptor("pack"), "not json");
  block_backups(descriptor("pack"));
  // A folder in place of the descriptor, which can be neither set aside nor replaced.
  write_file(descriptor("stuck") / "inner", "x");
  block_backups(descriptor("stuck"));
  test::LogCapture logs;
  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->instances.size(), 1u);
  EXPECT_EQ(loaded->instances[0].folder_name, "ok");
  EXPECT_TRUE(loaded->repaired_folders.empty());
  EXPECT_EQ(read_file(descriptor("pack")), "not json");
  EXPECT_EQ(read_file(descriptor("stuck") / "inner"), "x");
  EXPECT_EQ(read_file(descriptor("ok")), descriptor_text("local:ok"));
  EXPECT_TRUE(logs.contains(
      Level::Warn, kStorageLogTarget,
      fmt::format("Failed to back up corrupt descriptor {}: ", descriptor("pack").string())));
}

// Unlike one bad descriptor, an unusable instances path fails the entire load. The file in its
// place must survive, so the load may not clear the way by deleting it.
TEST_F(LocalInstanceStore, InstancesPathThatIsAFileFailsTheLoad) {
  write_file(instances(), "not a folder");
  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is<LocalStorageError::CreateInstancesDir>()) << loaded.error().debug();
  EXPECT_THAT(loaded.error().message(),
              testing::StartsWith("failed to create instances directory: "));
  EXPECT_EQ(read_file(instances()), "not a folder");
}

TEST_F(LocalInstanceStore, DescriptorIsWrittenPrettyWithEveryKey) {
  // Parsing normalises the URL: scheme and host become lower case and "a/.." cancels out, so
  // /a/../instance_manifest.json turns into /instance_manifest.json. The expected text below holds
  // that form.
  auto catalog = utils::Url::parse("HTTPS://Packs.Example.COM/a/../instance_manifest.json");
  ASSERT_TRUE(catalog);
  // folder_name is set here but has no key in the expected text. It comes back at the load from
  // the name of the folder.
  LocalInstance stored{
      .handle = InstanceHandle{"remote:https://packs.example.com/instance_manifest.json#survival"},
      .folder_name = "survival",
      .state = LocalInstanceState::PendingRemote,
      .source = RemoteSource{.manifest_url = *catalog, .id_in_manifest = "survival"},
      .last_synced_sha1 = std::nullopt,
  };
  const std::string expected =
      "{\n"
      "  \"handle\": \"remote:https://packs.example.com/instance_manifest.json#survival\",\n"
      "  \"state\": \"pending_remote\",\n"
      "  \"source\": {\n"
      "    \"manifest_url\": \"https://packs.example.com/instance_manifest.json\",\n"
      "    \"id_in_manifest\": \"survival\"\n"
      "  },\n"
      "  \"last_synced_sha1\": null\n"
      "}";
  EXPECT_EQ(serialize_local_instance(stored).value(), expected);

  // The folder is created; the written file reads back to the same descriptor.
  ASSERT_TRUE(write_instance_descriptor(data_dir(), stored));
  EXPECT_EQ(read_file(descriptor("survival")), expected);
  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->instances.size(), 1u);
  EXPECT_EQ(loaded->instances[0], stored);

  // A second write to the same folder has to replace the old text completely, both the state in
  // the middle and the null at the end.
  stored.state = LocalInstanceState::Installed;
  stored.last_synced_sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  ASSERT_TRUE(write_instance_descriptor(data_dir(), stored));
  EXPECT_THAT(read_file(descriptor("survival")),
              testing::HasSubstr("  \"state\": \"installed\",\n"));
  // The match runs up to the closing brace, so it also fixes that last_synced_sha1 is the final
  // key and that no line break follows.
  EXPECT_THAT(
      read_file(descriptor("survival")),
      testing::EndsWith("  \"last_synced_sha1\": \"da39a3ee5e6b4b0d3255bfef95601890afd80709\"\n}"));
}

// LocalInstance has no place for "legacy", so the key is lost as soon as the loaded value is
// written back. Loading alone does not drop it: a readable descriptor with a handle of its own is
// left as it is on disk.
TEST_F(LocalInstanceStore, UnknownKeysDisappearAtTheNextWrite) {
  write_file(descriptor("pack"), R"({"handle": "local:p", "legacy": true, "state": "installed"})");
  auto loaded = load_instance_descriptors(data_dir());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->instances.size(), 1u);
  ASSERT_TRUE(write_instance_descriptor(data_dir(), loaded->instances[0]));
  EXPECT_EQ(read_file(descriptor("pack")),
            "{\n  \"handle\": \"local:p\",\n  \"state\": \"installed\",\n  \"source\": null,\n"
            "  \"last_synced_sha1\": null\n}");
}

TEST_F(LocalInstanceStore, WritesRefuseFoldersThatCannotBeMade) {
  const LocalInstance base{.handle = InstanceHandle{"local:1"}, .folder_name = "pack"};
  struct Case {
    std::string folder;
    bool instances_is_file;
  };
  // The first folder name is fine but its parent is a file; the other three are refused as names.
  // All have to end in the same kind of error.
  const Case cases[] = {{"pack", true}, {"..", false}, {"a/b", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Each case starts from nothing; otherwise the file that the first case puts at the instances
    // path would make the later ones fail for the wrong reason.
    fs::remove_all(data_dir());
    if (c.instances_is_file) write_file(instances(), "file");
    LocalInstance descriptor = base;
    descriptor.folder_name = c.folder;
    auto written = write_instance_descriptor(data_dir(), descriptor);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is<LocalStorageError::CreateInstanceDir>())
        << written.error().debug();
    // For the empty name the path operator still adds a separator, so the expected path ends in
    // "instances/".
    EXPECT_THAT(written.error().message(),
                testing::StartsWith(fmt::format("failed to create instance directory {}: ",
                                                (instances() / c.folder).string())));
    std::vector<LocalInstance> list;
    // The list may change only after the write succeeded, or it would hold an instance that the
    // next load cannot find.
    EXPECT_FALSE(store_local_instance(list, data_dir(), descriptor));
    EXPECT_TRUE(list.empty());
  }
}

// The load refuses a text that is not UTF-8 and would set such a descriptor aside as corrupt.
TEST_F(LocalInstanceStore, DescriptorsTheLoadWouldRefuseAreNeverWritten) {
  // An existing good descriptor is the baseline: a refused write must leave its bytes alone.
  const LocalInstance kept{.handle = InstanceHandle{"local:1"}, .folder_name = "pack"};
  ASSERT_TRUE(write_instance_descriptor(data_dir(), kept));
  const std::string kept_text = read_file(descriptor("pack"));
  const utils::Url catalog = *utils::Url::parse(kCatalog);
  struct Case {
    std::string_view label;
    LocalInstance descriptor;
  };
  // Each row breaks a different text field. The bytes 0xff and 0xfe never occur in UTF-8, and 0xc3
  // starts a two-byte sequence that ends here without its second byte.
  const Case cases[] = {
      {"handle", {.handle = InstanceHandle{"local:\xff"}}},
      {"id in the catalog",
       {.handle = InstanceHandle{"remote:x"},
        .source = RemoteSource{.manifest_url = catalog, .id_in_manifest = "a\xc3"}}},
      {"last synced digest", {.handle = InstanceHandle{"local:1"}, .last_synced_sha1 = "\xfe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // "pack" already has a descriptor and "fresh" has no folder yet, so both overwriting and first
    // creation are tried.
    for (std::string_view folder : {"pack", "fresh"}) {
      LocalInstance bad = c.descriptor;
      bad.folder_name = std::string(folder);
      std::vector<LocalInstance> list;
      auto written = store_local_instance(list, data_dir(), bad);
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().is<LocalStorageError::SerializeDescriptor>())
          << written.error().debug();
      EXPECT_EQ(written.error().message(),
                "failed to serialize local instance descriptor: a text to write is not UTF-8");
      EXPECT_TRUE(list.empty());
    }
    EXPECT_EQ(read_file(descriptor("pack")), kept_text);
    // No temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(instances() / "pack"), fs::directory_iterator()),
              1);
    // The text has to be built before anything is made on disk; with the steps swapped, a refused
    // descriptor would leave an empty folder behind.
    EXPECT_FALSE(fs::exists(instances() / "fresh"));
  }
}

TEST_F(LocalInstanceStore, StoredInstancesJoinTheListInOrder) {
  std::vector<LocalInstance> list;
  // The list size goes into the handle, giving b-0, ab-1, a-2, B-3 and a-4, which tells the two
  // "a" entries apart. Storing the same folder again overwrites its file, but the list gets a
  // second entry instead of an update.
  for (std::string_view name : {"b", "ab", "a", "B", "a"}) {
    LocalInstance descriptor{
        .handle = InstanceHandle{fmt::format("local:{}-{}", name, list.size())},
        .folder_name = std::string(name)};
    ASSERT_TRUE(store_local_instance(list, data_dir(), descriptor));
  }
  EXPECT_THAT(folder_names(list), testing::ElementsAre("B", "a", "a", "ab", "b"));
  // Equal names keep the order they were added in.
  EXPECT_EQ(list[1].handle.value, "local:a-2");
  EXPECT_EQ(list[2].handle.value, "local:a-4");
  EXPECT_TRUE(fs::exists(descriptor("ab")));
}

TEST(LocalInstanceSort, ComparesBytesAndPutsPrefixesFirst) {
  std::vector<LocalInstance> list;
  // Bytes have to compare as unsigned: 0xc3 then sorts behind all ASCII, while as a signed char it
  // would be negative and come first. "a" precedes "a b" as its prefix, and "a b" precedes "ab"
  // because a space (0x20) is less than "b" (0x62).
  for (std::string_view name : {"b", "a", "ab", "\xc3\xa9t\xc3\xa9", "Z", "a b", "_", "1"}) {
    list.push_back(LocalInstance{.handle = InstanceHandle{std::string(name)},
                                 .folder_name = std::string(name)});
  }
  sort_local_instances(list);
  EXPECT_THAT(folder_names(list),
              testing::ElementsAre("1", "Z", "_", "a", "a b", "ab", "b", "\xc3\xa9t\xc3\xa9"));
}

TEST(LocalStorageErrors, TextsAndDiagnosticForms) {
  using E = LocalStorageError;
  // The wording for ENOENT comes from the system, so the expected texts are built from this object
  // instead of being spelled out.
  const auto io = utils::IoError::from_os(ENOENT);
  const std::string io_text = io.message();
  const std::string io_debug = io.debug();
  struct Case {
    LocalStorageError error;
    std::string message;
    std::string debug;
    bool has_cause;
  };
  const Case cases[] = {
      {E::CreateInstancesDir{io}, "failed to create instances directory: " + io_text,
       "CreateInstancesDir(" + io_debug + ")", true},
      {E::ReadInstancesDir{io}, "failed to read instances directory: " + io_text,
       "ReadInstancesDir(" + io_debug + ")", true},
      {E::CreateInstanceDir{"/data/instances/p", io},
       "failed to create instance directory /data/instances/p: " + io_text,
       "CreateInstanceDir { path: \"/data/instances/p\", source: " + io_debug + " }", true},
      {E::WriteDescriptor{"/d/local_instance.json", io},
       "failed to write local instance descriptor /d/local_instance.json: " + io_text,
       "WriteDescriptor { path: \"/d/local_instance.json\", source: " + io_debug + " }", true},
      {E::MissingInstanceHandle{InstanceHandle{"local:x"}},
       "local instance handle not found: local:x",
       "MissingInstanceHandle(InstanceHandle(\"local:x\"))", false},
      {E::DeleteInstanceDir{"/d", io}, "failed to delete instance directory /d: " + io_text,
       "DeleteInstanceDir { path: \"/d\", source: " + io_debug + " }", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // source() is null for the missing handle, the one case in the table with no underlying I/O
    // error; the check below must not dereference it then.
    EXPECT_EQ(c.error.source() != nullptr, c.has_cause) << c.debug;
    if (c.has_cause) {
      EXPECT_EQ(c.error.source()->message(), io_text);
    }
  }
  // Reading an empty document is a simple way to get a real JSON error to wrap, as this variant
  // holds a JSON error and not an I/O error.
  auto json_error = deserialize_local_instance("");
  ASSERT_FALSE(json_error);
  const LocalStorageError serialize = E::SerializeDescriptor{json_error.error()};
  EXPECT_EQ(serialize.message(),
            "failed to serialize local instance descriptor: " + json_error.error().message());
}

// Path building is checked on a made-up /data, since nothing here needs the folders to exist.
TEST(LocalInstancePaths, InstanceFoldersLieUnderInstances) {
  const fs::path data = "/data";
  EXPECT_EQ(instances_dir_path(data), fs::path("/data/instances"));
  auto dir = instance_dir_path(data, "My Pack");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->path(), fs::path("/data/instances/My Pack"));
  EXPECT_EQ(dir->local_instance_file_path(),
            fs::path("/data/instances/My Pack/local_instance.json"));
  EXPECT_EQ(dir->settings_file_path(), fs::path("/data/instances/My Pack/settings.json"));
  // A folder name must be one plain path component. Backslash and "C:x" are refused as well,
  // although a POSIX system takes them as ordinary names. The explicit length 3 keeps the null
  // byte inside the text; without it the view would end after "a", which is an acceptable name.
  const std::string_view refused_names[] = {
      "", ".", "..", "a/b", "a\\b", "C:x", std::string_view("a\0b", 3)};
  for (std::string_view refused : refused_names) {
    EXPECT_FALSE(instance_dir_path(data, refused)) << refused;
  }
  EXPECT_TRUE(is_recovered_handle(new_recovered_handle()));
  // Two calls must differ, because a repeated handle would set off the duplicate repair at the
  // next load.
  EXPECT_NE(new_recovered_handle(), new_recovered_handle());
}

}  // namespace
}  // namespace tarvin::instance
