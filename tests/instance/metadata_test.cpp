/*
 * Checks an instance's metadata document from parsing through storage to its error texts. The
 * parsing tests cover defaults, other accepted shapes and refusals, mostly by adding members to a
 * small valid document. The file tests write the record into an instance folder, read it back, and
 * make sure that failed reads and writes leave existing content alone. The last tests build
 * documents around real version, installer and runtime data and send them through one shared
 * helper that parses, stores, reads again and compares.
 */
#include "instance/metadata.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance/record_checks.hpp"
#include "instance/version/authlib.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::refusal;
using ::testing::StartsWith;

const fs::path kFullMeta =
    fs::path(TARVIN_SOURCE_DIR) / "tests" / "instance" / "data" / "full_meta.json";
// The three members without a default. Leaving out any one of them is refused, as the cases
// further down show.
constexpr std::string_view kRequiredOnly =
    R"({"mod_sync":{"mode":"delta"},"resource_sync":"on_update","overrides_applied":false})";

// All fourteen members in the order they are written. The array form takes its values in this same
// order, so moving a member changes both.
const std::vector<std::string> kKeys = {"id",
                                        "display_name",
                                        "auth_backend",
                                        "content_rules",
                                        "mod_entries",
                                        "mod_sync",
                                        "resource_sync",
                                        "resources_url_base",
                                        "extra_forge_libs",
                                        "authlib_injector",
                                        "java_runtimes",
                                        "default_xmx",
                                        "versions",
                                        "overrides_applied"};

// Parses with ordered_json so that the keys come back as they stand in the text; plain
// nlohmann::json would return them sorted and hide a wrong order.
std::vector<std::string> top_level_keys(const std::string& text) {
  std::vector<std::string> keys;
  const auto document = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  return keys;
}

// Compact: the text is exactly what a compact re-dump of it gives.
void expect_compact(const std::string& text) {
  // The ordered type is needed here too, since sorted keys would make the dump differ from a
  // correct text. dump() without an argument adds no white space and leaves non-ASCII characters
  // unescaped.
  EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump());
}

// Gives the serializer's text without touching the disk, which the file tests compare with what
// was stored.
std::string serialized(const InstanceMetadata& metadata) {
  std::string out;
  serialize_instance_metadata(metadata, out);
  return out;
}

TEST(InstanceMetadata, RequiredKeysAloneGiveTheDefaults) {
  auto metadata = parse_instance_metadata(kRequiredOnly);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  EXPECT_EQ(metadata->id, "");
  EXPECT_FALSE(metadata->display_name.has_value());
  EXPECT_FALSE(metadata->auth_backend.has_value());
  EXPECT_FALSE(metadata->default_xmx.has_value());
  EXPECT_TRUE(metadata->content_rules.empty() && metadata->mod_entries.empty() &&
              metadata->extra_forge_libs.empty() && metadata->java_runtimes.empty() &&
              metadata->versions.empty());
  // These two members have real defaults rather than empty ones: when absent, they are filled with
  // the standard assets address and the pinned library.
  EXPECT_EQ(metadata->resources_url_base, assets_base_url());
  EXPECT_EQ(metadata->authlib_injector, pinned_authlib_injector_library());

  const std::string text = serialized(*metadata);
  EXPECT_THAT(top_level_keys(text), ElementsAreArray(kKeys));
  // Defaults are written out in full. The input gave mod_sync just a mode, yet its three lists
  // appear as empty arrays, and absent optional values appear as null.
  EXPECT_THAT(
      text,
      StartsWith(
          R"({"id":"","display_name":null,"auth_backend":null,"content_rules":[],"mod_entries":[],"mod_sync":{"mode":"delta","required":[],"blocked":[],"optional_sets":[]},"resource_sync":"on_update","resources_url_base":")" +
          assets_base_url().href() + R"(","extra_forge_libs":[],"authlib_injector":)" +
          json::write(pinned_authlib_injector_library())));
  EXPECT_THAT(
      text,
      HasSubstr(
          R"(,"java_runtimes":[],"default_xmx":null,"versions":[],"overrides_applied":false})"));
  expect_compact(text);
}

TEST(InstanceMetadata, MembersTakeTheirOtherAcceptedShapes) {
  const std::string base(kRequiredOnly);
  // Gives mod_sync in its array form with the mode alone and leaves out resource_sync, so the
  // members passed in have to supply that.
  auto with = [&](std::string_view members) {
    return std::string(R"({"overrides_applied":true,)") + std::string(members) +
           R"(,"mod_sync":["mirror"]})";
  };
  // A policy may come as an object with one key and a null value. It reads as the same enumerator
  // and is written back as the plain string.
  auto policy = parse_instance_metadata(with(R"("resource_sync":{"always":null})"));
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  EXPECT_EQ(policy->resource_sync, SyncPolicy::Always);
  EXPECT_THAT(serialized(*policy), HasSubstr(R"("resource_sync":"always")"));

  // The address is normalised to a lower-case scheme and host with a "/" path, explicit nulls
  // leave the optional members unset, and the unknown "note" is skipped with all it nests and does
  // not come back when written.
  auto url = parse_instance_metadata(with(
      R"("resource_sync":"always","resources_url_base":"HTTPS://Resources.Example.COM","default_xmx":null,"display_name":null,"auth_backend":null,"note":{"a":[1,{"b":[]}]})"));
  ASSERT_TRUE(url.has_value()) << url.error().message();
  EXPECT_EQ(url->resources_url_base.href(), "https://resources.example.com/");
  EXPECT_FALSE(url->default_xmx.has_value());
  EXPECT_THAT(serialized(*url), Not(HasSubstr("note")));

  // The array form: exactly fourteen values.
  auto required = parse_instance_metadata(kRequiredOnly);
  ASSERT_TRUE(required.has_value());
  // The serialized form supplies every member in written order, which is exactly the order the
  // array form expects.
  const auto object = nlohmann::ordered_json::parse(serialized(*required));
  std::string values = "[";
  for (const auto& [key, value] : object.items()) {
    // The text starts as "[" with size 1, so the first value gets no comma and each later one
    // does.
    values += (values.size() > 1 ? "," : "") + value.dump();
  }
  auto from_array = parse_instance_metadata(values + "]");
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message();
  EXPECT_EQ(*from_array, *required);
  // The last value is the plain false of overrides_applied, which holds no comma, so cutting at
  // the last comma removes exactly one value and leaves thirteen.
  const std::string thirteen = values.substr(0, values.rfind(',')) + "]";
  EXPECT_EQ(refusal<InstanceMetadata>(thirteen),
            "invalid length 13, expected struct InstanceMetadata with 14 elements");
}

TEST(InstanceMetadata, RefusesFaultyDocuments) {
  // The required members already come first, so a case that names one of them again tests the
  // duplicate check and not the value behind it.
  auto with = [](std::string_view members) {
    return std::string(
               R"({"mod_sync":{"mode":"delta"},"resource_sync":"on_update","overrides_applied":false,)") +
           std::string(members) + "}";
  };
  // Leaves the runtime object and its list open; each use adds the remaining members and closes
  // both with "}]".
  const std::string runtime_start =
      R"("java_runtimes":[{"name":"jre.zip","version":"17","os":"linux","arch":"x64",)";
  struct Case {
    std::string json;
    std::string_view starts;
  };
  // An empty expected text checks just that the document is refused. A second resource_sync is
  // reported as a duplicate although its value "never" is unknown as well, so the repeated key is
  // noticed before the value is judged. When both mod_sync and overrides_applied are missing, the
  // message names mod_sync, the earlier member.
  const Case cases[] = {
      {R"({"mod_sync":{"mode":"delta"},"resource_sync":"on_update"})",
       "missing field `overrides_applied`"},
      {R"({"resource_sync":"on_update"})", "missing field `mod_sync`"},
      {R"({"mod_sync":{"mode":"delta"},"overrides_applied":true})",
       "missing field `resource_sync`"},
      {with(R"("resource_sync":"never")"), "duplicate field `resource_sync`"},
      {R"({"mod_sync":{"mode":"delta"},"resource_sync":"never","overrides_applied":false})",
       "unknown variant `never`, expected one of `on_update`, `always`, `always_fast`"},
      {R"({"mod_sync":{"mode":"delta"},"resource_sync":"Always","overrides_applied":false})",
       "unknown variant `Always`"},
      {R"({"mod_sync":null,"resource_sync":"always","overrides_applied":false})",
       "invalid type: null"},
      {with(R"("versions":null)"), "invalid type: null, expected a sequence"},
      {with(R"("content_rules":null)"), "invalid type: null, expected a sequence"},
      {with(R"("mod_entries":{})"), "invalid type: map, expected a sequence"},
      {with(R"("java_runtimes":null)"), "invalid type: null, expected a sequence"},
      {with(R"("extra_forge_libs":null)"), "invalid type: null, expected a sequence"},
      {with(R"("id":null)"), "invalid type: null, expected a string"},
      {with(R"("authlib_injector":null)"), "invalid type: null, expected struct Library"},
      {with(R"("resources_url_base":null)"), "invalid type: null"},
      {with(R"("resources_url_base":"objects")"), ""},
      {with(R"("default_xmx":4096)"), "invalid type: integer `4096`, expected a string"},
      {with(R"("display_name":7)"),
       "data did not match any variant of untagged enum LocalizedString"},
      {with(R"("auth_backend":{"type":"ely.by","client_id":"a"})"),
       "missing field `client_secret`"},
      {with(R"("mod_sync":{"mode":"delta","optional_sets":[{"id":"a","display_name":"A"}]})"),
       "duplicate field `mod_sync`"},
      {R"({"mod_sync":{"mode":"delta","optional_sets":[{"id":"a","display_name":"A"}]},"resource_sync":"always","overrides_applied":false})",
       "missing field `mod_ids`"},
      {with(R"("content_rules":[{"path":"a","type":"delete"},{"path":"b","type":"config"}])"),
       "unknown variant `config`"},
      // The runtime record keeps its own rules inside the document.
      {with(runtime_start + R"("archive_type":"zip"}])"), "missing field `url`"},
      {with(runtime_start + R"("archive_type":"zip","url":"/jre.zip"}])"), ""},
      {std::string(kRequiredOnly) + " x", "trailing characters"},
      {"null", "invalid type: null, expected struct InstanceMetadata"},
  };
  for (const Case& c : cases) {
    auto read = parse_instance_metadata(c.json);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_THAT(read.error().text(), StartsWith(c.starts)) << c.json;
    // Errors found after parsing, such as a missing member or a bad address, must carry a position
    // in the text as well.
    EXPECT_TRUE(read.error().has_position()) << c.json;
  }
  // White space and line breaks are accepted on both sides of the document, unlike the trailing
  // "x" in the table.
  EXPECT_TRUE(parse_instance_metadata(std::string(" \n") + std::string(kRequiredOnly) + "\t\n ")
                  .has_value());
  // A runtime of an unknown kind or an odd name is refused when it is unpacked, not here: the
  // instance stays usable with a local Java.
  for (
      const std::string& runtime :
      {runtime_start + R"("archive_type":"rar","url":"https://h/jre.rar"}])",
       std::string(
           R"("java_runtimes":[{"name":"../jre.zip","version":"17","os":"linux","arch":"x64","archive_type":"zip","url":"https://h/jre.zip"}])")}) {
    EXPECT_TRUE(parse_instance_metadata(with(runtime)).has_value()) << runtime;
  }
}

class InstanceMetadataFile : public test::TempDataDirTest {
 protected:
  // Computes the location anew on each call and creates nothing, so a test decides for itself
  // whether the folder exists.
  InstanceDir dir() const { return InstanceDir(data_dir(), "pack"); }
};

TEST_F(InstanceMetadataFile, TheFullFixtureIsStoredCompactlyAndReadsBackEqual) {
  // The fixture is laid out for reading; the counts below make sure its lists were really filled
  // before the round trip is compared.
  auto metadata = parse_instance_metadata(test::read_file(kFullMeta));
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  ASSERT_EQ(metadata->versions.size(), 2u);
  EXPECT_EQ(metadata->content_rules.size(), 7u);
  EXPECT_EQ(metadata->java_runtimes.size(), 2u);
  ASSERT_TRUE(metadata->auth_backend.has_value());
  // get-style access is not needed here: the check is that the "type" member selected the matching
  // alternative of the variant.
  ASSERT_TRUE(std::holds_alternative<ElyByProviderConfig>(*metadata->auth_backend));
  EXPECT_EQ(metadata->authlib_injector, pinned_authlib_injector_library());

  // Makes sure that the folder is missing, so the write that follows has to create it.
  ASSERT_FALSE(fs::exists(dir().path()));
  auto written = write_instance_metadata(dir(), *metadata);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  const std::string text = test::read_file(dir().meta_file_path());
  // The stored bytes are the serializer's output and nothing more.
  EXPECT_EQ(text, serialized(*metadata));
  expect_compact(text);
  EXPECT_THAT(top_level_keys(text), ElementsAreArray(kKeys));
  // Non-ASCII text is written as it is, not escaped.
  EXPECT_THAT(text, HasSubstr(R"("display_name":{"en":"Modded pack","ru":"Сборка с модами"})"));
  EXPECT_THAT(
      text,
      HasSubstr(
          R"({"path":"config/sodium-options.json","apply_on":"always","version":3,"type":"file","object":{"path":"config/sodium-options.json",)"));

  // Equality of the whole record covers members that the text checks above do not look at.
  auto reread = read_instance_metadata(dir());
  ASSERT_TRUE(reread.has_value()) << reread.error().message();
  EXPECT_EQ(*reread, *metadata);

  // A second write replaces the file whole.
  metadata->default_xmx = "3072m";
  ASSERT_TRUE(write_instance_metadata(dir(), *metadata).has_value());
  EXPECT_EQ(read_instance_metadata(dir()).value().default_xmx, "3072m");
}

TEST_F(InstanceMetadataFile, ReadFailuresLeaveTheFileInPlace) {
  fs::create_directories(dir().path());  // a missing file, not a missing folder, on every system
  auto missing = read_instance_metadata(dir());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<InstanceMetadataError::ReadFileParsed>());
  EXPECT_THAT(missing.error().message(),
              StartsWith("failed to read local JSON file: failed to read JSON file from disk: "));
  // 2 is ENOENT; the system's own wording before it is not checked.
  EXPECT_THAT(missing.error().message(), HasSubstr("(os error 2)"));

  test::write_file(dir().meta_file_path(), R"({"mod_sync":{"mode":"delta"}})");
  auto unparsable = read_instance_metadata(dir());
  ASSERT_FALSE(unparsable.has_value());
  // The 29 is the length of the text {"mod_sync":{"mode":"delta"}}: a missing member is known only
  // when the outer closing brace is reached, and that brace is character 29.
  EXPECT_EQ(unparsable.error().message(),
            "failed to read local JSON file: failed to parse JSON file from disk: missing field "
            "`resource_sync` at line 1 column 29");
  // A file that fails to parse keeps its bytes, so nothing is lost by trying to read it.
  EXPECT_EQ(test::read_file(dir().meta_file_path()), R"({"mod_sync":{"mode":"delta"}})");
}

TEST_F(InstanceMetadataFile, AFailedWriteKeepsThePreviousFile) {
  auto metadata = parse_instance_metadata(kRequiredOnly);
  ASSERT_TRUE(metadata.has_value());
  // A folder where "meta.json" must go: the replacing rename fails.
  fs::create_directories(dir().meta_file_path());
  auto written = write_instance_metadata(dir(), *metadata);
  ASSERT_FALSE(written.has_value());
  // The variant is checked as well as the text, because callers can branch on it.
  EXPECT_TRUE(written.error().is<InstanceMetadataError::WriteFileJson>());
  EXPECT_THAT(
      written.error().message(),
      StartsWith(
          "failed to write instance metadata JSON file: failed to write JSON file to disk: "));
  EXPECT_THAT(written.error().debug(), StartsWith("WriteFileJson(Io("));
  EXPECT_TRUE(fs::is_directory(dir().meta_file_path()));
  // One entry is expected: the "meta.json" folder that was put there to block the write.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir().path())) left.push_back(entry.path());
  EXPECT_EQ(left.size(), 1u) << "a temporary file was left behind";
}

TEST_F(InstanceMetadataFile, AValueTheReaderWouldRefuseIsNeverStored) {
  auto metadata = parse_instance_metadata(kRequiredOnly);
  ASSERT_TRUE(metadata.has_value());
  // Stores a good version first, so that there is something the refused write could damage.
  ASSERT_TRUE(write_instance_metadata(dir(), *metadata).has_value());
  const std::string before = test::read_file(dir().meta_file_path());

  // The byte FF cannot occur in UTF-8, so the text has no valid JSON form.
  metadata->default_xmx = std::string("6G\xff");
  auto written = write_instance_metadata(dir(), *metadata);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(),
            "failed to write instance metadata JSON file: failed to serialize JSON payload: a text "
            "to write is not UTF-8");
  // Serializing fails before the target is touched, so the earlier file stays byte for byte and
  // still reads.
  EXPECT_EQ(test::read_file(dir().meta_file_path()), before);
  EXPECT_TRUE(read_instance_metadata(dir()).has_value());
}

TEST(InstanceMetadataError, TextsCausesAndDiagnosticForms) {
  using E = InstanceMetadataError;
  const utils::IoError denied = utils::IoError::from_os(EACCES);
  struct Case {
    E error;
    std::string message;
    std::string debug;
  };
  // The expected texts are put together from the cause's own message and debug form, because the
  // system's wording differs between platforms. Wrapped errors nest: Manifest holds ReadFileJson,
  // which holds Io, and each level adds its prefix to the message and its name with brackets to
  // the debug text.
  const Case cases[] = {
      {E::MissingAssetIndex{}, "Missing asset index", "MissingAssetIndex"},
      {E::MissingClientDownload{}, "Missing client download", "MissingClientDownload"},
      {E::MissingVersionMetadata{}, "Missing version metadata", "MissingVersionMetadata"},
      {E::ReadFileIo{denied}, "io error: " + denied.message(),
       "ReadFileIo(" + denied.debug() + ")"},
      {E::LibraryRemote{LibraryError{library_error::MissingLibraryUrl{"g:a:1"}}},
       "failed while processing version library metadata: " +
           LibraryError(library_error::MissingLibraryUrl{"g:a:1"}).message(),
       "LibraryRemote(" + LibraryError(library_error::MissingLibraryUrl{"g:a:1"}).debug() + ")"},
      {E::MissingObject{"config/a.json"}, "missing object in include entry: config/a.json",
       R"(MissingObject("config/a.json"))"},
      {E::PathMismatch{"a"}, "include entry and object paths do not match: a",
       R"(PathMismatch("a"))"},
      {E::InvalidDeletePath{"../x"}, "invalid delete path: ../x", R"(InvalidDeletePath("../x"))"},
      {E::ModSync{ModSyncError::OptionalModMissingFilename{"iris"}},
       "mod sync failed: optional mod entry has no jar filename: iris",
       R"(ModSync(OptionalModMissingFilename("iris")))"},
      {E::Manifest{ManifestError::ReadFileJson{utils::ReadJsonFileError::Io{denied}}},
       "failed while building manifest metadata: failed to read manifest JSON file: failed to read "
       "JSON file from disk: " +
           denied.message(),
       "Manifest(ReadFileJson(Io(" + denied.debug() + ")))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // A variant without a payload, or with plain text as its payload, has no cause to offer.
  EXPECT_EQ(E(E::MissingAssetIndex{}).source(), nullptr);
  EXPECT_EQ(E(E::MissingObject{"x"}).source(), nullptr);
  const E wrapped = E::ReadFileIo{denied};
  EXPECT_EQ(wrapped.variant_name(), "ReadFileIo");
  // The search follows the cause chain and finds the system error below the wrapper.
  EXPECT_NE(utils::find_cause<utils::IoError>(wrapped), nullptr);
  // Fails when an alternative is added or removed, so a change to the set of variants cannot pass
  // unnoticed.
  EXPECT_EQ(std::variant_size_v<E::Value>, 21u);
}

TEST(InstanceMetadata, TheClientSecretStaysOutOfDiagnostics) {
  auto metadata = parse_instance_metadata(test::read_file(kFullMeta));
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  // Debug text may end up in logs, so it must not contain even the first part of the secret, which
  // is what this looks for.
  EXPECT_THAT(metadata->auth_backend->debug(), Not(HasSubstr("s3cr3t")));
  // Stored, it is there: the sign-in needs it.
  EXPECT_THAT(serialized(*metadata), HasSubstr(R"("client_secret":"s3cr3t-value-never-logged")"));
}

// ---- Real documents -----------------------------------------------------------------------------

const fs::path kUpstream = fs::path(TARVIN_FIXTURES_DIR) / "upstream";

// A metadata document whose members are real published documents, spliced in as they stand.
std::string metadata_document(const std::vector<std::string>& versions, std::string_view libraries,
                              std::string_view runtimes) {
  // The pieces are inserted as raw JSON without escaping or checking, so libraries and runtimes
  // must each be a complete array; "[]" stands for none. The three required members are fixed
  // here.
  std::string document = R"({"id":"real","mod_sync":{"mode":"delta"},"resource_sync":"always",)"
                         R"("overrides_applied":false,"extra_forge_libs":)";
  document += libraries;
  document += R"(,"java_runtimes":)";
  document += runtimes;
  document += R"(,"versions":[)";
  // A comma goes before every document but the first: two texts A and B give [A,B], and an empty
  // list gives [].
  for (std::size_t i = 0; i < versions.size(); ++i) document += (i ? "," : "") + versions[i];
  document += "]}";
  return document;
}

// The packages of the Zulu answers as runtime records.
std::string zulu_runtimes() {
  nlohmann::ordered_json runtimes = nlohmann::ordered_json::array();
  const auto packages =
      nlohmann::json::parse(test::read_file(kUpstream / "java_runtime" / "azul" / "packages.json"));
  for (const auto& package : packages) {
    // System and processor are not read from fields of their own but recognised in the package's
    // file name.
    const std::string name = package.at("name");
    // Tested before "linux"; a name with neither part is recorded as macos, and one without
    // "aarch64" as x64.
    const bool windows = name.find("win_") != std::string::npos;
    // Only the first number of java_version is kept, so a version list starting with 17 is
    // recorded as "17".
    runtimes.push_back({{"name", name},
                        {"version", std::to_string(package.at("java_version").at(0).get<int>())},
                        {"os", windows                                   ? "windows"
                               : name.find("linux") != std::string::npos ? "linux"
                                                                         : "macos"},
                        {"arch", name.find("aarch64") != std::string::npos ? "aarch64" : "x64"},
                        {"archive_type", "zip"},
                        {"url", package.at("download_url")}});
  }
  return runtimes.dump();
}

// The "libraries" array of an installer profile, as its bytes stand.
std::string installer_libraries(const fs::path& profile) {
  // The parser is given a view of the text, so the text is kept for the whole run and outlives the
  // parsed document.
  static std::vector<std::string> kept;
  kept.push_back(test::read_file(profile));
  auto document = json::parse(std::string_view(kept.back()));
  EXPECT_TRUE(document.has_value());
  auto libraries = document->root().find("libraries");
  EXPECT_TRUE(libraries.has_value());
  // raw() yields the array as it is spelled in the file, with its spacing. Copying it into a
  // string makes the result independent of the document.
  return std::string(libraries->raw());
}

// Runs one document through parsing, storing, reading and comparing. A failed ASSERT leaves just
// this helper and not the calling test, and nothing is returned, so a caller that needs the record
// parses the document again.
void expect_stored_and_read_back(const std::string& document, const fs::path& data_dir) {
  auto metadata = parse_instance_metadata(document);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  const InstanceDir dir(data_dir, "real");
  ASSERT_TRUE(write_instance_metadata(dir, *metadata).has_value());
  auto reread = read_instance_metadata(dir);
  ASSERT_TRUE(reread.has_value()) << reread.error().message();
  // Equality after storage shows that no member the reader understands is lost or changed by the
  // writer.
  EXPECT_EQ(*reread, *metadata);
  expect_compact(test::read_file(dir.meta_file_path()));
}

TEST(RealDocumentsInstanceMetadata, LoaderChainsWithTheirInstallerLibraries) {
  struct Chain {
    std::string_view game;
    fs::path loader;
    fs::path profile;
  };
  const Chain chains[] = {
      {"1.20.1", kUpstream / "forge" / "version_manifests" / "1.20.1-47.4.23.json",
       kUpstream / "forge" / "installer_manifests" / "1.20.1-47.4.23.json"},
      {"1.21.1", kUpstream / "neoforge" / "version_manifests" / "21.1.248.json",
       kUpstream / "neoforge" / "installer_manifests" / "21.1.248.json"},
  };
  // Built once before the loop, since both chains use the same runtime list.
  const std::string runtimes = zulu_runtimes();
  for (const Chain& chain : chains) {
    SCOPED_TRACE(chain.loader.string());
    test::TempDir temp;
    // The game's document has to come before the loader's: the checks below expect the game at the
    // front and the loader at the back, inheriting from it.
    const std::vector<std::string> versions = {
        test::read_file(kUpstream / "mojang" / "versions" / (std::string(chain.game) + ".json")),
        test::read_file(chain.loader)};
    const std::string document =
        metadata_document(versions, installer_libraries(chain.profile), runtimes);
    expect_stored_and_read_back(document, temp.path());
    auto metadata = parse_instance_metadata(document);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->versions.front().id, chain.game);
    // inherits_from is optional, so comparing it with a string also fails when it is unset.
    EXPECT_EQ(metadata->versions.back().inherits_from, std::string(chain.game));
    EXPECT_FALSE(metadata->extra_forge_libs.empty());
    // A lower bound is used so that the fixture can change in size without breaking the test,
    // while an empty or cut list still fails.
    EXPECT_GT(metadata->java_runtimes.size(), 100u);
  }
}

TEST(RealDocumentsInstanceMetadata, EveryVersionDocumentInOneChain) {
  std::vector<std::string> versions;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kUpstream / "mojang" / "versions")) {
    files.push_back(entry.path());
  }
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra != 0) {
    // Looks at the top level only, so documents in subfolders such as "instance-metadata" are not
    // taken for version documents.
    for (const auto& entry : fs::directory_iterator(extra)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json")
        files.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order; sorting makes the combined document the same on
  // every run and system.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) versions.push_back(test::read_file(file));
  test::TempDir temp;
  // The two empty arrays leave out libraries and runtimes, so a failure here points at a version
  // document.
  expect_stored_and_read_back(metadata_document(versions, "[]", "[]"), temp.path());
}

// Metadata documents placed in $TARVIN_EXTRA_FIXTURES/instance-metadata/ must read, store and
// read back equal.
TEST(RealDocumentsInstanceMetadata, ExtraMetadataDocuments) {
  const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
  // An unset or empty variable, or a folder without this subfolder, skips the test instead of
  // failing it.
  if (extra == nullptr || *extra == 0 || !fs::is_directory(fs::path(extra) / "instance-metadata")) {
    GTEST_SKIP() << "no extra metadata documents";
  }
  for (const auto& file : fs::directory_iterator(fs::path(extra) / "instance-metadata")) {
    if (file.path().extension() != ".json") continue;
    SCOPED_TRACE(file.path().string());
    // Each document gets a fresh folder, because the helper stores every record under the same
    // instance name.
    test::TempDir temp;
    expect_stored_and_read_back(test::read_file(file.path()), temp.path());
  }
}

}  // namespace
}  // namespace tarvin::instance
