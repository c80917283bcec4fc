/*
 * Checks how an installed Java is looked for: vendor registry keys first, then Java homes and
 * install roots, then the PATH, and last the launcher's own runtime under the data folder.
 * FakeRegistry stands in for the system's registry and logs the keys opened, while fake runtimes
 * placed in a temporary folder count how often they were run. The fixture supplies search places
 * with nothing in them, and a test adds just the sources it compares. Expected results therefore
 * show both which source wins and which ones were probed along the way.
 */
#include "utils/java/discovery.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "support/fake_java_files.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using platform::RegistryValue;
using test::place_fake_java;
using test::TempDir;
using ::testing::ElementsAre;

// Stores the units as little-endian bytes, the registry's own layout: u'A' (0x0041) becomes 0x41,
// 0x00. No terminator is added, so a test can choose how many NULs a value ends with.
RegistryValue utf16_value(std::uint32_t type, std::u16string_view units) {
  RegistryValue value{.type = type};
  for (char16_t unit : units) {
    value.data.push_back(static_cast<std::byte>(unit & 0xFF));
    value.data.push_back(static_cast<std::byte>(unit >> 8));
  }
  return value;
}

// Adds one closing NUL, as string values in the registry usually carry, so the decoder has
// something to strip.
RegistryValue text_value(std::string_view text) {
  std::u16string units = platform::utf8_to_utf16(text);
  units.push_back(u'\0');
  return utf16_value(platform::kRegistryString, units);
}

// A registry held in memory. It records which keys were opened, in order.
class FakeRegistry final : public platform::Registry {
 public:
  struct Key {
    // In enumeration order; an entry of nullopt plays a name that could not be read.
    std::vector<std::optional<std::u16string>> subkeys{};
    std::map<std::u16string, RegistryValue> values{};
  };

  void add(std::string_view path, Key key) {
    keys_[platform::utf8_to_utf16(path)] = std::move(key);
  }

  // A vendor key with one version subkey per entry, each holding a home folder and a version.
  void add_vendor(const JavaVendorKey& vendor,
                  std::vector<std::tuple<std::string, std::string, std::string>> versions) {
    // Collects the version names in the order given, which becomes the enumeration order the scan
    // sees.
    Key parent;
    for (const auto& [name, home, version] : versions) {
      parent.subkeys.emplace_back(platform::utf8_to_utf16(name));
      // With row 1 and the name "b" this is "SOFTWARE\Eclipse Adoptium\JDK\b\hotspot\MSI"; with
      // row 7, whose suffix is empty, the values sit directly in the version's key.
      add(fmt::format("{}\\{}{}", vendor.key, name, vendor.suffix),
          Key{.values = {{platform::utf8_to_utf16(vendor.home_value), text_value(home)},
                         {u"Version", text_value(version)}}});
    }
    add(vendor.key, std::move(parent));
  }

  std::unique_ptr<platform::RegistryKey> open_local_machine(
      std::u16string_view path) const override {
    // Logged before the lookup, so a key that does not exist is recorded as opened too.
    opened_.push_back(platform::utf16_to_utf8_lossy(path));
    auto found = keys_.find(std::u16string(path));
    if (found == keys_.end()) return nullptr;
    // The opened key holds its own copy of the data, so it stays valid whatever happens to the map
    // afterwards.
    return std::make_unique<OpenKey>(found->second);
  }

  const std::vector<std::string>& opened() const { return opened_; }

 private:
  class OpenKey final : public platform::RegistryKey {
   public:
    explicit OpenKey(Key key) : key_(std::move(key)) {}
    std::vector<std::optional<std::u16string>> subkey_names() const override {
      return key_.subkeys;
    }
    std::optional<RegistryValue> value(std::u16string_view name) const override {
      auto found = key_.values.find(std::u16string(name));
      if (found == key_.values.end()) return std::nullopt;
      return found->second;
    }

   private:
    Key key_;
  };

  std::map<std::u16string, Key> keys_;
  // Mutable because open_local_machine is const in the interface and still has to log.
  mutable std::vector<std::string> opened_;
};

// Rows count from 1, as in the table test below: row 1 is element 0. Row 0 would wrap around and
// is not allowed.
const JavaVendorKey& vendor(std::size_t row) { return java_vendor_keys()[row - 1]; }

class JavaDiscoveryTest : public ::testing::Test {
 protected:
  JavaDiscoveryTest() { fs::create_directories(empty_); }

  // No registry, no system folders, and a PATH of one empty folder.
  JavaSearchPlaces nothing_installed() const { return JavaSearchPlaces{.executable = "java"}; }
  JavaProbeOptions path_of(const std::vector<fs::path>& folders) const {
    // The list starts with an existing empty folder, so path_of({}) still gives a PATH that names
    // something but holds no Java.
    std::string joined = empty_.string();
    // The PATH list separator is the class path's (";" on Windows).
    for (const auto& folder : folders)
      joined += platform::TargetPlatform::host().classpath_separator + folder.string();
    return JavaProbeOptions{.path_variable = joined};
  }
  fs::path java_at(std::string_view home) const { return dir_.path() / home / "bin" / "java"; }
  fs::path data_dir() const { return dir_.path() / "data"; }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it; the constructor's body then creates the
  // folder.
  fs::path empty_ = dir_.path() / "empty";
};

TEST(JavaVendorKeys, TheElevenKeysInTheirOrder) {
  // One line of text for each row, so that a wrong key, suffix, value name or position shows up in
  // a single comparison. The empty middle field means the version's key holds the values itself.
  std::vector<std::string> rows;
  for (const auto& key : java_vendor_keys()) {
    rows.push_back(fmt::format("{}|{}|{}", key.key, key.suffix, key.home_value));
  }
  EXPECT_THAT(rows,
              ElementsAre("SOFTWARE\\Eclipse Adoptium\\JDK|\\hotspot\\MSI|Path",
                          "SOFTWARE\\Eclipse Adoptium\\JRE|\\hotspot\\MSI|Path",
                          "SOFTWARE\\AdoptOpenJDK\\JDK|\\hotspot\\MSI|Path",
                          "SOFTWARE\\AdoptOpenJDK\\JRE|\\hotspot\\MSI|Path",
                          "SOFTWARE\\Eclipse Foundation\\JDK|\\hotspot\\MSI|Path",
                          "SOFTWARE\\Eclipse Foundation\\JRE|\\hotspot\\MSI|Path",
                          "SOFTWARE\\JavaSoft\\JDK||JavaHome", "SOFTWARE\\JavaSoft\\JRE||JavaHome",
                          "SOFTWARE\\Microsoft\\JDK|\\hotspot\\MSI|Path",
                          "SOFTWARE\\Azul Systems\\Zulu||InstallationPath",
                          "SOFTWARE\\BellSoft\\Liberica||InstallationPath"));
}

TEST(RegistryValueText, OnlyTheThreeTextTypesDecode) {
  using platform::registry_value_text;
  EXPECT_EQ(registry_value_text(text_value("C:\\jdk")), "C:\\jdk");
  // Every trailing NUL goes; an odd last byte is no unit.
  RegistryValue padded = utf16_value(platform::kRegistryString, std::u16string(u"17\0\0\0", 5));
  // The data is now "17", three NUL units and a lone byte 0x41. Reading that byte as half a unit
  // would put a stray character behind the NULs and keep them from being trailing.
  padded.data.push_back(std::byte{0x41});
  EXPECT_EQ(registry_value_text(padded), "17");
  // The variable's name comes back as written: decoding does not expand it.
  EXPECT_EQ(registry_value_text(utf16_value(platform::kRegistryExpandString, u"%JAVA_HOME%\\bin")),
            "%JAVA_HOME%\\bin");
  // The two closing NULs are dropped and the one between the strings becomes a line break. The
  // explicit length of 5 is needed because the literal contains NULs.
  EXPECT_EQ(registry_value_text(
                utf16_value(platform::kRegistryMultiString, std::u16string(u"a\0b\0\0", 5))),
            "a\nb");
  // A surrogate without its partner becomes U+FFFD, the bytes EF BF BD, and the text around it
  // survives.
  EXPECT_EQ(
      registry_value_text(utf16_value(platform::kRegistryString, std::u16string(u"x\xD800y", 3))),
      "x\xEF\xBF\xBDy");
  // Empty data is still text, unlike the number and the unsupported type below, which give
  // nullopt.
  EXPECT_EQ(registry_value_text(utf16_value(platform::kRegistryString, u"")), "");
  EXPECT_EQ(registry_value_text(
                RegistryValue{.type = platform::kRegistryDword,
                              .data = {std::byte{17}, std::byte{0}, std::byte{0}, std::byte{0}}}),
            std::nullopt);
  EXPECT_EQ(registry_value_text(RegistryValue{.type = 3}), std::nullopt);
}

TEST(ScanRegistryVendorKey, EachVersionSubkeyWithAHomeAndAVersion) {
  FakeRegistry registry;
  // Enumeration order, not name order; an unreadable name and one that is not UTF-16 are skipped.
  FakeRegistry::Key parent{.subkeys = {u"17.0.9.9", std::nullopt, std::u16string(u"bad\xDC00", 4),
                                       u"no-version", u"number-home", u"11.0.2", u"no-subkey"}};
  // Of the seven names two yield a candidate. "no-version" lacks its version, "number-home" has a
  // home that is not text, and "no-subkey" has no key beneath it.
  registry.add(vendor(1).key, parent);
  auto versioned = [](std::string_view home, std::string_view version) {
    return FakeRegistry::Key{
        .values = {{u"Path", text_value(home)}, {u"Version", text_value(version)}}};
  };
  registry.add("SOFTWARE\\Eclipse Adoptium\\JDK\\17.0.9.9\\hotspot\\MSI",
               versioned("/opt/jdk17", "17.0.9.9"));
  registry.add("SOFTWARE\\Eclipse Adoptium\\JDK\\no-version\\hotspot\\MSI",
               FakeRegistry::Key{.values = {{u"Path", text_value("/opt/none")}}});
  registry.add(
      "SOFTWARE\\Eclipse Adoptium\\JDK\\number-home\\hotspot\\MSI",
      FakeRegistry::Key{.values = {{u"Path", RegistryValue{.type = platform::kRegistryDword,
                                                           .data = {std::byte{1}, {}, {}, {}}}},
                                   {u"Version", text_value("21")}}});
  // The home ends in a slash, yet the expected path below has a single one before "bin".
  registry.add("SOFTWARE\\Eclipse Adoptium\\JDK\\11.0.2\\hotspot\\MSI",
               versioned("/opt/jdk11/", "11.0.2"));

  auto candidates = scan_registry_vendor_key(registry, vendor(1), "java");
  EXPECT_THAT(candidates, ElementsAre(JavaCandidate{"17.0.9.9", "/opt/jdk17/bin/java"},
                                      JavaCandidate{"11.0.2", "/opt/jdk11/bin/java"}));
  // Row 2 was not added, so its key cannot be opened and the scan gives an empty list, not an
  // error.
  EXPECT_TRUE(scan_registry_vendor_key(registry, vendor(2), "java").empty());
}

TEST(ScanRegistryVendorKey, KeysWithoutSuffixReadTheHomeValueOfTheRow) {
  FakeRegistry registry;
  registry.add_vendor(vendor(7), {{"1.8", "/opt/jre8", "1.8.0_392"}});
  registry.add_vendor(vendor(10), {{"zulu-17", "/opt/zulu17", "17.0.9"}});
  EXPECT_THAT(scan_registry_vendor_key(registry, vendor(7), "java"),
              ElementsAre(JavaCandidate{"1.8.0_392", "/opt/jre8/bin/java"}));
  EXPECT_THAT(scan_registry_vendor_key(registry, vendor(10), "java"),
              ElementsAre(JavaCandidate{"17.0.9", "/opt/zulu17/bin/java"}));
  // The parent key is opened once and then the version's key, with no suffix appended for these
  // two rows.
  EXPECT_EQ(registry.opened(),
            (std::vector<std::string>{"SOFTWARE\\JavaSoft\\JDK", "SOFTWARE\\JavaSoft\\JDK\\1.8",
                                      "SOFTWARE\\Azul Systems\\Zulu",
                                      "SOFTWARE\\Azul Systems\\Zulu\\zulu-17"}));
}

TEST_F(JavaDiscoveryTest, NothingInstalledIsAbsent) {
  EXPECT_EQ(find_installed_java("17", data_dir(), nothing_installed(), path_of({})), std::nullopt);
  // With only a registry that has no keys, too.
  JavaSearchPlaces empty_registry = nothing_installed();
  empty_registry.registry = &platform::system_registry();
  EXPECT_EQ(find_installed_java("17", data_dir(), empty_registry, path_of({})), std::nullopt);
}

TEST_F(JavaDiscoveryTest, TheMachinesJdkOnThePathIsFound) {
  const fs::path jdk_bin = "/usr/lib/jvm/java-17-openjdk-amd64/bin";
  // Under Wine the host's folders are in sight, but its JDK is no Windows program.
  if (platform::TargetPlatform::host().os != "linux")
    GTEST_SKIP() << "the machine's JDK is Linux's";
  if (!fs::exists(jdk_bin / "java")) GTEST_SKIP() << "no JDK 17 at " << jdk_bin;
  auto found = find_installed_java("17", data_dir(), nothing_installed(), path_of({jdk_bin}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, jdk_bin / "java");
  EXPECT_TRUE(found->version.starts_with("17.")) << found->version;
  // The same folder is on the PATH, so this absence comes from comparing versions.
  EXPECT_EQ(find_installed_java("21", data_dir(), nothing_installed(), path_of({jdk_bin})),
            std::nullopt);
}

TEST_F(JavaDiscoveryTest, RegistryCandidatesComeFirstInTableAndEnumerationOrder) {
  FakeRegistry registry;
  // Added before row 1 and also a Java 17, yet row 1 has to win: the table decides, not the order
  // of adding.
  registry.add_vendor(vendor(7), {{"17", "/opt/javasoft17", "17.0.1"}});
  // "b" is listed before "a" and has to win with 17.0.3, which rules out sorting by name.
  registry.add_vendor(vendor(1),
                      {{"b", "/opt/adoptium-b", "17.0.3"}, {"a", "/opt/adoptium-a", "17.0.2"}});
  // "1.8.0_392" has to answer a search for "8", the old numbering of Java 8. Nothing is placed at
  // "/gone/jdk21".
  registry.add_vendor(vendor(11),
                      {{"8", "/opt/liberica8", "1.8.0_392"}, {"2x", "/gone/jdk21", "21.0.1"}});
  place_fake_java(java_at("path17"), "17.0.9");
  JavaSearchPlaces places = nothing_installed();
  places.registry = &registry;
  auto options = path_of({java_at("path17").parent_path()});

  // Neither the existence of the executable nor its answer is checked for registry entries.
  EXPECT_EQ(find_installed_java("17", data_dir(), places, options),
            (JavaCandidate{"17.0.3", "/opt/adoptium-b/bin/java"}));
  EXPECT_EQ(find_installed_java("8", data_dir(), places, options),
            (JavaCandidate{"1.8.0_392", "/opt/liberica8/bin/java"}));
  // "2" is answered by 21.0.1, so the wanted text is compared with the start of the version, not
  // with the whole major number.
  EXPECT_EQ(find_installed_java("2", data_dir(), places, options),
            (JavaCandidate{"21.0.1", "/gone/jdk21/bin/java"}));

  // Every vendor key is opened, in table order, and the PATH and own runtime are probed too.
  std::vector<std::string> vendor_opens;
  // The log also holds the version keys opened beneath the vendors; keeping exact matches with the
  // table leaves the vendor keys alone.
  for (const auto& opened : registry.opened()) {
    for (const auto& key : java_vendor_keys()) {
      if (opened == key.key) vendor_opens.push_back(opened);
    }
  }
  std::vector<std::string> table;
  for (const auto& key : java_vendor_keys()) table.emplace_back(key.key);
  // Three searches over eleven rows give 33 opens, so a hit in an early row does not stop the scan
  // of the later ones.
  ASSERT_EQ(vendor_opens.size(), 3 * table.size());
  EXPECT_EQ(std::vector<std::string>(vendor_opens.begin(), vendor_opens.begin() + 11), table);
  // The registry answered all three searches, and the runtime on the PATH was still run once in
  // each.
  EXPECT_EQ(test::fake_java_runs(java_at("path17")), 3);
}

TEST_F(JavaDiscoveryTest, ThePathBeatsTheOwnRuntimeWhichIsTheLastResort) {
  place_fake_java(java_at("path21"), "21.0.1");
  place_fake_java(data_dir() / "java" / "17" / "bin" / "java", "17.0.2");
  place_fake_java(data_dir() / "java" / "21" / "bin" / "java", "21.0.5");
  auto options = path_of({java_at("path21").parent_path()});

  // Both places hold a Java 21; 21.0.1 from the PATH wins although the own runtime, 21.0.5, is
  // newer.
  EXPECT_EQ(find_installed_java("21", data_dir(), nothing_installed(), options),
            (JavaCandidate{"21.0.1", java_at("path21")}));
  EXPECT_EQ(find_installed_java("17", data_dir(), nothing_installed(), options),
            (JavaCandidate{"17.0.2", data_dir() / "java" / "17" / "bin" / "java"}));
  EXPECT_EQ(find_installed_java("11", data_dir(), nothing_installed(), options), std::nullopt);
  // Both probes ran each time.
  EXPECT_EQ(test::fake_java_runs(java_at("path21")), 3);
  // A wanted text that is not one folder name never reaches outside the runtimes folder.
  EXPECT_EQ(own_java_executable_path(data_dir(), "../17", "java"), std::nullopt);
  EXPECT_EQ(own_java_executable_path(data_dir(), "", "java"), std::nullopt);
  // Joined to the runtimes folder, this text would lead back to the 17 placed above, so nullopt
  // comes from refusing the text and not from a missing file.
  EXPECT_EQ(find_installed_java("../java/17", data_dir(), nothing_installed(), path_of({})),
            std::nullopt);
}

TEST_F(JavaDiscoveryTest, JavaHomesAndInstallRootsComeBeforeThePath) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  place_fake_java(java_at("path17"), "17.0.9");
  place_fake_java(java_at("home/jdk11"), "11.0.21");
  place_fake_java(java_at("roots/b-jdk17"), "17.0.8");
  place_fake_java(java_at("roots/a-jdk8"), "1.8.0_392");
  // A second name for the same folder; the run count at the end shows whether it was probed as a
  // runtime of its own.
  fs::create_directory_symlink(dir_.path() / "roots" / "b-jdk17",
                               dir_.path() / "roots" / "c-alias");
  fs::create_directories(dir_.path() / "roots" / "d-not-java");
  test::write_file(dir_.path() / "roots" / "e-file", "");
  JavaSearchPlaces places = nothing_installed();
  // The home and the root that do not exist must be passed over without ending the search.
  places.homes = {dir_.path() / "home" / "jdk11", dir_.path() / "missing-home"};
  places.install_roots = {dir_.path() / "roots", dir_.path() / "no-root"};
  auto options = path_of({java_at("path17").parent_path()});

  EXPECT_EQ(find_installed_java("11", data_dir(), places, options),
            (JavaCandidate{"11.0.21", java_at("home/jdk11")}));
  // The PATH offers 17.0.9, so getting 17.0.8 proves that install roots are consulted first.
  EXPECT_EQ(find_installed_java("17", data_dir(), places, options),
            (JavaCandidate{"17.0.8", java_at("roots/b-jdk17")}));
  EXPECT_EQ(find_installed_java("8", data_dir(), places, options),
            (JavaCandidate{"1.8.0_392", java_at("roots/a-jdk8")}));
  // The alias is the same runtime: probed once per search.
  EXPECT_EQ(test::fake_java_runs(java_at("roots/b-jdk17")), 3);
}

TEST_F(JavaDiscoveryTest, TheSystemPlacesAreJavaHomeAndTheJvmFolder) {
  // Windows has the registry instead.
  if (platform::TargetPlatform::host().os != "linux") GTEST_SKIP() << "Linux's places";
  // The variable is read while system() runs, so it can be unset straight after; leaving it set
  // would leak into later tests of this process.
  test::set_env("JAVA_HOME", (dir_.path() / "home").string());
  JavaSearchPlaces places = JavaSearchPlaces::system();
  test::unset_env("JAVA_HOME");
  EXPECT_EQ(places.registry, &platform::system_registry());
  EXPECT_THAT(places.homes, ElementsAre(dir_.path() / "home"));
  EXPECT_THAT(places.install_roots, ElementsAre(fs::path("/usr/lib/jvm")));
  EXPECT_EQ(places.executable, "java");
  // An empty variable counts as unset: it must not add an empty path to the homes.
  test::set_env("JAVA_HOME", "");
  EXPECT_TRUE(JavaSearchPlaces::system().homes.empty());
  test::unset_env("JAVA_HOME");

  // This machine's own runtimes, found the way the launcher looks for them.
  if (!fs::exists("/usr/lib/jvm/java-17-openjdk-amd64/bin/java"))
    GTEST_SKIP() << "no JDK 17 installed";
  // Called without places or options, so the defaults are used; JAVA_HOME has been unset by now.
  auto found = find_installed_java("17", data_dir());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->version.starts_with("17.")) << found->version;
  EXPECT_TRUE(fs::exists(found->path));
}

}  // namespace
}  // namespace tarvin::utils
