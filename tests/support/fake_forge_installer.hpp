#pragma once

// A tiny loader installer for tests, compiled with the machine's JDK (javac, jar) on first use:
//
//   auto jar = tarvin::test::fake_forge_installer("1.20.1-forge-47.4.23", version_json);
//   if (!jar) GTEST_SKIP() << "no JDK";
//
// Run in a working folder as "java -jar <jar> --installClient .", it registers `version_id` in
// launcher_profiles.json, writes `version_json` as versions/<id>/<id>.json and the jars of
// fake_forge_installer_libraries() under libraries/ (plus a README.txt there). A file
// "installer-mode" in the folder holding one word changes what it does:
//   boom      "boom" on standard error, exit 1
//   old       refuses "--installClient" like an old installer; installs when run without it
//   old-fail  refuses "--installClient", and the run without it fails with "retry boom"
//   empty     exits 0 and changes nothing
//   slow      waits 1.5 s, then installs
// Every run appends its arguments as one line to "installer-runs" in the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::test {

// The jar's path, or nothing when no JDK is found or the build fails. Built once per process for
// each id and document.
std::optional<std::filesystem::path> fake_forge_installer(std::string_view version_id,
                                                          std::string_view version_json);

// The jars it writes, relative to the working folder's "libraries".
std::vector<std::string> fake_forge_installer_libraries();

// A tool of the machine's JDK ("java", "javac", "jar"): JAVA_HOME's, the Java 17 runtime's or the
// system's; nothing when none is there.
std::optional<std::filesystem::path> find_jdk_tool(std::string_view name);

// A Java 17 or newer runtime's java executable, or nothing.
std::optional<std::filesystem::path> find_test_java();

}  // namespace tarvin::test
