// Conformance of the URL type with the web-platform-tests URL data: every case of
// urltestdata.json (parse against its base, compare the href and each component in the form the
// standard's URL API shows it, expect failure where the data says so) and the pathname and search
// cases of setters_tests.json (the two setters the program uses).
//
// Reads the files in place from the shared fixtures, and the same files under
// $TARVIN_EXTRA_FIXTURES/wpt-url/ when that variable is set. No case is out of scope.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<fs::path> fixture_files(const std::string& name) {
  std::vector<fs::path> files{fs::path(TARVIN_FIXTURES_DIR) / "wpt-url" / name};
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra != 0) {
    const fs::path candidate = fs::path(extra) / "wpt-url" / name;
    if (fs::exists(candidate)) files.push_back(candidate);
  }
  return files;
}

json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

std::string shown(std::string_view text) { return debug_quote(text); }

// The components as the standard's URL API exposes them.
std::string api_component(const Url& url, std::string_view name) {
  if (name == "href") return url.href();
  if (name == "protocol") return std::string(url.scheme()) + ":";
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "hostname") return std::string(url.host());
  if (name == "port") return url.port() ? std::to_string(*url.port()) : "";
  if (name == "host") {
    std::string host(url.host());
    if (url.port()) host += ":" + std::to_string(*url.port());
    return host;
  }
  if (name == "pathname") return std::string(url.path());
  if (name == "search") {
    const auto query = url.query();
    return query && !query->empty() ? "?" + std::string(*query) : "";
  }
  if (name == "hash") {
    const auto fragment = url.fragment();
    return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
  }
  return "<unknown component>";
}

constexpr const char* kComponents[] = {"href",     "protocol", "username", "password", "host",
                                       "hostname", "port",     "pathname", "search",   "hash"};

// Bases of each kind named by "relativeTo".
constexpr const char* kOpaquePathBase = "about:blank";
constexpr const char* kHierarchicalBase = "https://example.org/dir/file?q#f";

// Runs one case of urltestdata.json; returns the problems found (empty when it passes).
std::vector<std::string> run_parse_case(const json& test) {
  std::vector<std::string> problems;
  const std::string input = test.at("input").get<std::string>();
  const bool expect_failure = test.value("failure", false);

  std::optional<Url> base;
  if (!test.at("base").is_null()) {
    auto parsed = Url::parse(test.at("base").get<std::string>());
    if (!parsed) {
      // The URL constructor throws for an invalid base, which only a failure case expects.
      if (!expect_failure) problems.push_back("base does not parse: " + parsed.error().message());
      return problems;
    }
    base = std::move(*parsed);
  }

  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (expect_failure) {
    if (url) problems.push_back("parsed as " + shown(url->href()) + " but must fail");
    // "relativeTo" marks inputs that fail without a base but resolve against a base of that
    // kind: "any-base" against any base, "non-opaque-path-base" only against one whose path is
    // not opaque; against an opaque-path base those still fail.
    const std::string relative_to = test.value("relativeTo", "");
    const Url opaque_base = *Url::parse(kOpaquePathBase);
    const Url hierarchical_base = *Url::parse(kHierarchicalBase);
    if (relative_to == "non-opaque-path-base" && Url::parse(input, opaque_base)) {
      problems.push_back(fmt::format("parses against {} but must fail", kOpaquePathBase));
    }
    if (relative_to == "any-base") {
      if (!Url::parse(input, opaque_base)) {
        problems.push_back(fmt::format("does not parse against {}", kOpaquePathBase));
      }
      if (!Url::parse(input, hierarchical_base)) {
        problems.push_back(fmt::format("does not parse against {}", kHierarchicalBase));
      }
    }
    return problems;
  }
  if (!url) {
    problems.push_back("failed with " + shown(url.error().message()));
    return problems;
  }
  for (const char* name : kComponents) {
    if (!test.contains(name)) continue;
    const std::string expected = test.at(name).get<std::string>();
    const std::string actual = api_component(*url, name);
    if (actual != expected) {
      problems.push_back(
          fmt::format("{}: {} != expected {}", name, shown(actual), shown(expected)));
    }
  }
  // Serialising and parsing again changes nothing.
  const auto again = Url::parse(url->href());
  if (!again || again->href() != url->href()) {
    problems.push_back("href does not parse back to itself");
  }
  return problems;
}

TEST(WptUrl, UrlTestData) {
  for (const fs::path& file : fixture_files("urltestdata.json")) {
    const json data = read_json(file);
    ASSERT_TRUE(data.is_array()) << file;
    int passed = 0;
    int failed = 0;
    for (const json& test : data) {
      if (test.is_string()) continue;  // comments
      const auto problems = run_parse_case(test);
      if (problems.empty()) {
        ++passed;
        continue;
      }
      ++failed;
      std::string report =
          fmt::format("input {} base {}:", shown(test.at("input").get<std::string>()),
                      test.at("base").is_null() ? std::string("null")
                                                : shown(test.at("base").get<std::string>()));
      for (const auto& problem : problems) report += "\n    " + problem;
      ADD_FAILURE() << report;
    }
    std::cout << fmt::format("{}: {} passed, {} failed\n", file.filename().string(), passed,
                             failed);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(passed, 0);
  }
}

// The setter groups the program uses, mapped onto the URL type's operations the way the
// standard's URL API defines them.
void apply_setter(Url& url, std::string_view setter, std::string_view value) {
  if (setter == "pathname") {
    url.set_path(value);
    return;
  }
  // search: "" removes the query; one leading "?" is not part of it.
  if (value.empty()) {
    url.set_query(std::nullopt);
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  url.set_query(value);
}

TEST(WptUrl, Setters) {
  for (const fs::path& file : fixture_files("setters_tests.json")) {
    const json data = read_json(file);
    int passed = 0;
    int failed = 0;
    for (const char* setter : {"pathname", "search"}) {
      ASSERT_TRUE(data.contains(setter)) << file;
      for (const json& test : data.at(setter)) {
        const std::string href = test.at("href").get<std::string>();
        const std::string value = test.at("new_value").get<std::string>();
        auto url = Url::parse(href);
        std::vector<std::string> problems;
        if (!url) {
          problems.push_back("href does not parse: " + url.error().message());
        } else {
          apply_setter(*url, setter, value);
          for (const auto& [name, expected] : test.at("expected").items()) {
            const std::string actual = api_component(*url, name);
            if (actual != expected.get<std::string>()) {
              problems.push_back(fmt::format("{}: {} != expected {}", name, shown(actual),
                                             shown(expected.get<std::string>())));
            }
          }
        }
        if (problems.empty()) {
          ++passed;
          continue;
        }
        ++failed;
        std::string report = fmt::format("{} = {} on {}:", setter, shown(value), shown(href));
        for (const auto& problem : problems) report += "\n    " + problem;
        ADD_FAILURE() << report;
      }
    }
    std::cout << fmt::format("{} (pathname, search): {} passed, {} failed\n",
                             file.filename().string(), passed, failed);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(passed, 0);
  }
}

}  // namespace
}  // namespace tarvin::utils
