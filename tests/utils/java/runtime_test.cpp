#include "utils/java/runtime.hpp"

#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/os_error_text.hpp"
#include "utils/json/json.hpp"

namespace tarvin::utils {
namespace {

using ::testing::HasSubstr;
using Runtimes = std::vector<JavaRuntime>;

constexpr std::string_view kWindowsRuntime =
    R"({"name":"zulu17.0.9-ca-jre17.0.9-win_x64.zip","version":"17","os":"windows","arch":"x64",)"
    R"("archive_type":"zip","url":"https://cdn.example/zulu/zulu17.0.9-ca-jre17.0.9-win_x64.zip"})";

JavaRuntime runtime(std::string version, std::string os, std::string arch,
                    std::string name = "jre.zip") {
  return JavaRuntime{.name = std::move(name),
                     .version = std::move(version),
                     .os = std::move(os),
                     .arch = std::move(arch),
                     .archive_type = "zip",
                     .url = *Url::parse("https://cdn.example/jre.zip")};
}

TEST(JavaRuntimeRecord, ReadsAndWritesTheSixKeysInOrder) {
  auto read = json::read<JavaRuntime>(kWindowsRuntime);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->name, "zulu17.0.9-ca-jre17.0.9-win_x64.zip");
  EXPECT_EQ(read->version, "17");
  EXPECT_EQ(read->archive_type, "zip");
  EXPECT_EQ(read->url.host(), "cdn.example");
  EXPECT_EQ(json::write(*read), kWindowsRuntime);

  // Keys in another order, an unknown key skipped and not written back, the URL normalised.
  auto shuffled = json::read<JavaRuntime>(
      R"({"url":"HTTPS://CDN.Example","extra":{"deep":[1]},"arch":"x64","os":"linux","version":"21",)"
      R"("archive_type":"tar.gz","name":"zulu21-linux_x64.tar.gz"})");
  ASSERT_TRUE(shuffled) << shuffled.error().message();
  EXPECT_EQ(json::write(*shuffled),
            R"({"name":"zulu21-linux_x64.tar.gz","version":"21","os":"linux","arch":"x64",)"
            R"("archive_type":"tar.gz","url":"https://cdn.example/"})");

  // The array form, in table order.
  auto array = json::read<JavaRuntime>(R"(["a.zip","8","windows","x64","zip","https://h/a.zip"])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(*array, (JavaRuntime{.name = "a.zip",
                                 .version = "8",
                                 .os = "windows",
                                 .arch = "x64",
                                 .archive_type = "zip",
                                 .url = *Url::parse("https://h/a.zip")}));
}

TEST(JavaRuntimeRecord, AListIsWrittenAsOneCompactArray) {
  Runtimes runtimes = {runtime("17", "windows", "x64"), runtime("8", "linux", "x64")};
  std::string text = json::write(runtimes);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(text.front(), '[');
  auto back = json::read<Runtimes>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, runtimes);
}

TEST(JavaRuntimeRecord, RefusesWhatCannotBeARuntime) {
  struct Case {
    std::string_view what;
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {"no url",
       R"({"name":"a.zip","version":"8","os":"windows","arch":"x64","archive_type":"zip"})",
       "missing field `url`"},
      {"a null url",
       R"({"name":"a.zip","version":"8","os":"windows","arch":"x64","archive_type":"zip","url":null})",
       "invalid type: null, expected a string"},
      {"a relative url", R"(["a.zip","8","windows","x64","zip","/files/a.zip"])",
       "relative URL without a base"},
      {"a url that does not parse", R"(["a.zip","8","windows","x64","zip","https://exa mple/"])",
       "invalid domain character"},
      {"a number for a text", R"(["a.zip",8,"windows","x64","zip","https://h/"])",
       "invalid type: integer `8`"},
      {"a key twice",
       R"({"name":"a.zip","name":"b.zip","version":"8","os":"w","arch":"x64","archive_type":"zip","url":"https://h/"})",
       "duplicate field `name`"},
      {"five values", R"(["a.zip","8","windows","x64","zip"])", "invalid length 5"},
      {"seven values", R"(["a.zip","8","windows","x64","zip","https://h/","more"])",
       "trailing characters"},
      {"a text", R"("a.zip")", "invalid type: string"},
      {"null", "null", "invalid type: null"},
      {"true", "true", "invalid type: boolean"},
  };
  for (const auto& c : cases) {
    auto read = json::read<JavaRuntime>(c.json);
    ASSERT_FALSE(read) << c.what;
    EXPECT_THAT(read.error().message(), HasSubstr(c.error)) << c.what;
    EXPECT_TRUE(read.error().has_position()) << c.what;
  }
  // One bad record fails the whole list.
  EXPECT_FALSE(
      json::read<Runtimes>(R"([["a.zip","8","windows","x64","zip","https://h/"],["a.zip"]])"));
}

// Kind and name are checked when the archive is unpacked, so one odd record leaves the rest of the
// metadata readable.
TEST(JavaRuntimeRecord, ReadsAnyKindAndNameAsText) {
  for (std::string_view json : {R"(["a.7z","8","windows","x64","7z","https://h/"])",
                                R"(["a.ZIP","8","windows","x64","ZIP","https://h/"])",
                                R"(["../a.zip","8","windows","x64","zip","https://h/"])",
                                R"(["jre\\a.zip","8","windows","x64","zip","https://h/"])",
                                R"(["","8","windows","x64","zip","https://h/"])"}) {
    auto read = json::read<JavaRuntime>(json);
    ASSERT_TRUE(read) << json << ": " << read.error().message();
    auto again = json::read<JavaRuntime>(json::write(*read));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *read);
  }
  auto odd = json::read<JavaRuntime>(R"(["../a.7z","8","windows","x64","7z","https://h/"])");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "../a.7z");
  EXPECT_EQ(odd->archive_type, "7z");
}

TEST(FindJavaRuntimeEntry, FirstExactMatchOfVersionOsAndArch) {
  EXPECT_EQ(find_java_runtime_entry({}, "17", "windows", "x64"), nullptr);
  Runtimes runtimes = {
      runtime("17.0.2", "windows", "x64", "full.zip"), runtime("17", "Windows", "x64", "case.zip"),
      runtime("17", "windows", "aarch64", "arm.zip"), runtime("17", "windows", "x64", "first.zip"),
      runtime("17", "windows", "x64", "second.zip")};
  const JavaRuntime* found = find_java_runtime_entry(runtimes, "17", "windows", "x64");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "first.zip");
  EXPECT_EQ(find_java_runtime_entry(runtimes, "17", "windows", "aarch64")->name, "arm.zip");
  EXPECT_EQ(find_java_runtime_entry(runtimes, "21", "windows", "x64"), nullptr);
  EXPECT_EQ(find_java_runtime_entry(runtimes, "17", "linux", "x64"), nullptr);
}

TEST(JavaInstallError, TextsSourcesAndDiagnosticForms) {
  using E = JavaInstallError;
  struct Case {
    JavaInstallError error;
    std::string_view message;
    std::string_view debug;
  };
  const Case plain[] = {
      {E::NoJavaVersionsAvailable{}, "no Java versions available", "NoJavaVersionsAvailable"},
      {E::InvalidDownloadedJava{}, "downloaded Java installation did not pass validation",
       "InvalidDownloadedJava"},
      {E::NoVersionsArray{}, "Java metadata response does not contain a versions array",
       "NoVersionsArray"},
      {E::NoPackageName{}, "Java metadata response is missing package name", "NoPackageName"},
      {E::NoDownloadURL{}, "Java metadata response is missing download URL", "NoDownloadURL"},
      {E::NoFileExtensionInName{}, "archive name does not have the expected file extension",
       "NoFileExtensionInName"},
  };
  for (const auto& c : plain) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.source(), nullptr);
  }

  IoError denied = IoError::from_error_code(std::make_error_code(std::errc::permission_denied));
  E io = E::Io{denied};
  EXPECT_EQ(io.message(), "file I/O failed while downloading/installing Java: " +
                              test::os_error_text(std::errc::permission_denied));
  EXPECT_EQ(io.debug(), "Io(" + denied.debug() + ")");
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->message(), denied.message());

  E url = E::Url{UrlParseError(UrlParseError::Kind::RelativeUrlWithoutBase)};
  EXPECT_EQ(url.message(), "failed to parse Java download URL: relative URL without a base");
  EXPECT_EQ(url.debug(), "Url(RelativeUrlWithoutBase)");

  auto bad_json = json::read<std::vector<std::string>>("{");
  ASSERT_FALSE(bad_json);
  E json_error = E::Json{bad_json.error()};
  EXPECT_EQ(json_error.message(),
            "failed to parse Java metadata JSON: " + bad_json.error().message());

  http::HttpError status = http::HttpError::status_error("https://api.example/metadata", 503);
  E http = E::Http{status};
  EXPECT_EQ(http.message(), "network request failed while downloading Java: " + status.message());
  EXPECT_NE(find_cause<http::HttpError>(http), nullptr);
  EXPECT_EQ(find_cause<http::HttpError>(http)->status(), 503);

  ExtractZipError not_zip = ExtractZipError::Zip{ZipError::no_end_of_central_directory()};
  E extract = E::Extract{not_zip};
  EXPECT_EQ(extract.message(), "failed to extract Java archive: " + not_zip.message());
  EXPECT_EQ(extract.debug(), "Extract(" + not_zip.debug() + ")");
  EXPECT_NE(find_cause<ZipError>(extract), nullptr);
}

}  // namespace
}  // namespace tarvin::utils
