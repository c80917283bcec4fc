/*
 * Checks how content rules are read from JSON and written back, and how a delete rule's path
 * becomes a target. The accepted inputs are paired with the exact text expected on writing, which
 * fixes defaults, member order and the shape of option keys. The refused inputs are paired with
 * the start of their error message. The last test calls delete_rule_target directly with a made-up
 * game folder.
 */
#include "instance/content/content_rules.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instance/record_checks.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using testing::expect_round_trip;
using testing::read_as;
using testing::refusal;
using ::testing::StartsWith;

// Stands in both the inputs and the expected output, so its members must be in the order in which
// they are written: path, sha1, size, url.
const std::string kObject =
    R"({"path":"config/a.json","sha1":"s","size":3,"url":"https://cdn.example/a.json"})";

TEST(ContentRule, ReadsEveryKindWithItsDefaults) {
  struct Case {
    std::string json;
    std::string written;
  };
  // Written rules start with path and apply_on, then version if there is one, then type and the
  // members of that kind. Version 0 is written, null is dropped. Members that belong to another
  // kind are ignored without a look at their type, as with "objects":7 in a file rule. A kind may
  // also be given by number: 0 reads as file, 3 as delete.
  const Case cases[] = {
      {R"({"path":"logs","type":"delete"})",
       R"({"path":"logs","apply_on":"update","type":"delete"})"},
      {R"({"type":"delete","object":{"x":1},"path":"logs","apply_on":"always"})",
       R"({"path":"logs","apply_on":"always","type":"delete"})"},
      {R"({"path":"a","type":"file"})",
       R"({"path":"a","apply_on":"update","type":"file","object":null,"overwrite":true})"},
      {R"({"path":"config/a.json","type":"file","object":)" + kObject +
           R"(,"overwrite":false,"objects":7})",
       R"({"path":"config/a.json","apply_on":"update","type":"file","object":)" + kObject +
           R"(,"overwrite":false})"},
      {R"({"path":"d","type":"directory"})",
       R"({"path":"d","apply_on":"update","type":"directory","objects":[],"delete_extra":true,"skip_if_dir_exists":false,"overwrite":true})"},
      {R"({"overwrite":false,"path":"config","objects":[)" + kObject +
           R"(],"skip_if_dir_exists":true,"delete_extra":false,"type":"directory","version":0})",
       R"({"path":"config","apply_on":"update","version":0,"type":"directory","objects":[)" +
           kObject + R"(],"delete_extra":false,"skip_if_dir_exists":true,"overwrite":false})"},
      {R"({"path":"options.txt","type":"config_options","config_type":"properties","options":[]})",
       R"({"path":"options.txt","apply_on":"update","type":"config_options","config_type":"properties","options":[]})"},
      // "type" and "apply_on" in their other accepted shapes; "version" null is no version.
      {R"({"path":"x","type":3,"apply_on":{"always":null},"version":null})",
       R"({"path":"x","apply_on":"always","type":"delete"})"},
      {R"({"path":"x","type":0})",
       R"({"path":"x","apply_on":"update","type":"file","object":null,"overwrite":true})"},
      {R"({"path":"x","version":4294967295,"type":"delete"})",
       R"({"path":"x","apply_on":"update","version":4294967295,"type":"delete"})"},
      // A repeated key that no table names is skipped.
      {R"({"path":"x","type":"delete","note":1,"note":2})",
       R"({"path":"x","apply_on":"update","type":"delete"})"},
  };
  for (const Case& c : cases) expect_round_trip<ContentRule>(c.json, c.written);
}

TEST(ContentRule, ConfigOptionKeysKeepTheirShape) {
  // Already in written order, so it can begin both the input and the expected text. It leaves the
  // options array open, and the caller has to close it with "]}".
  const std::string prefix =
      R"({"path":"config/a.toml","apply_on":"update","type":"config_options","config_type":"toml","options":[)";
  struct Case {
    std::string_view options;
    std::string_view written;
  };
  // An array holding one string is written as the bare string, so ["a"] becomes "a"; [0] and []
  // stay arrays. An option may also be a two-element array of key and value. Number parts reach up
  // to 18446744073709551615, the largest 64-bit unsigned value, and the members of a value keep
  // their order: z stays before a.
  const Case cases[] = {
      {R"({"key":"a","value":1})", R"({"key":"a","value":1})"},
      {R"({"key":["a"],"value":1})", R"({"key":"a","value":1})"},
      {R"({"key":[0],"value":1})", R"({"key":[0],"value":1})"},
      {R"({"key":[],"value":1})", R"({"key":[],"value":1})"},
      {R"({"value":{"z":1,"a":[true,null,1.5]},"key":["a",2,"b"]})",
       R"({"key":["a",2,"b"],"value":{"z":1,"a":[true,null,1.5]}})"},
      {R"({"key":"a","value":null})", R"({"key":"a","value":null})"},
      {R"(["a","v"])", R"({"key":"a","value":"v"})"},
      {R"({"key":[18446744073709551615],"value":"big"})",
       R"({"key":[18446744073709551615],"value":"big"})"},
  };
  for (const Case& c : cases) {
    expect_round_trip<ContentRule>(prefix + std::string(c.options) + "]}",
                                   prefix + std::string(c.written) + "]}");
  }
  auto rule = read_as<ContentRule>(prefix + R"({"key":["a",2],"value":true}]})");
  ASSERT_TRUE(rule.has_value()) << rule.error().message();
  const auto& config = std::get<ConfigRule>(rule->kind);
  EXPECT_EQ(config.config_type, ConfigType::Toml);
  ASSERT_EQ(config.options.size(), 1u);
  // Key parts keep their type: the text a is held as a string and 2 as an unsigned integer.
  EXPECT_EQ(config.options[0].key,
            (std::vector<EitherUntagged>{std::string("a"), std::uint64_t{2}}));
}

TEST(ContentRule, RefusesFaultyRules) {
  struct Case {
    std::string json;
    // Compared as a prefix, so text that follows may differ. An empty one accepts whatever message
    // comes, and the case then shows just that the rule is refused.
    std::string_view starts;
  };
  const std::string config =
      R"({"path":"c","type":"config_options","config_type":"json","options":[)";
  const std::string vec_or_single = "data did not match any variant of untagged enum VecOrSingle";
  // Several cases sit just past a limit: 4 is one above the highest kind number, and 4294967296
  // one above the largest 32-bit version, which the reading test accepts. Missing members and null
  // are different errors: objects may be absent from a directory rule but may not be null. Numbers
  // name a kind in type, yet config_type refuses them.
  const Case cases[] = {
      {R"("logs")", "invalid type: string \"logs\", expected struct ContentRule"},
      {R"(["logs","update",null,"delete"])", "invalid type: sequence, expected struct ContentRule"},
      {R"({"type":"delete"})", "missing field `path`"},
      // Without a path the members set aside are not looked at.
      {R"({"type":"nonsense"})", "missing field `path`"},
      {R"({"path":"x"})", "missing field `type`"},
      {R"({"path":"x","type":"config"})", "unknown variant `config`"},
      {R"({"path":"x","type":4})", "invalid value: integer `4`"},
      {R"({"path":"x","type":"delete","type":"delete"})", "duplicate field `type`"},
      {R"({"path":"x","path":"x","type":"delete"})", "duplicate field `path`"},
      {R"({"path":"x","type":"file","overwrite":true,"overwrite":true})",
       "duplicate field `overwrite`"},
      {R"({"path":"x","type":"file","overwrite":null})", "invalid type: null, expected a boolean"},
      {R"({"path":"x","type":"directory","objects":null})",
       "invalid type: null, expected a sequence"},
      {R"({"path":"x","type":"directory","delete_extra":1})", "invalid type: integer `1`"},
      {R"({"path":"x","type":"delete","apply_on":"Always"})", "unknown variant `Always`"},
      {R"({"path":"x","type":"delete","apply_on":null})", ""},
      {R"({"path":"x","type":"delete","version":-1})", "invalid value: integer `-1`"},
      {R"({"path":"x","type":"delete","version":1.5})", "invalid type: floating point"},
      {R"({"path":"x","type":"delete","version":4294967296})",
       "invalid value: integer `4294967296`"},
      {R"({"path":"x","type":"config_options","options":[]})", "missing field `config_type`"},
      {R"({"path":"x","type":"config_options","config_type":"json"})", "missing field `options`"},
      {R"({"path":"x","type":"config_options","config_type":0,"options":[]})", "invalid type"},
      {R"({"path":"x","type":"config_options","config_type":"ini","options":[]})",
       "unknown variant `ini`"},
      {config + R"(["a"]]})", "invalid length 1, expected struct ConfigOption with 2 elements"},
      {config + R"(["a",1,2]]})", "invalid length 3, expected 2 elements in sequence"},
      {config + R"({"key":"a"}]})", "missing field `value`"},
      {config + R"({"value":1}]})", "missing field `key`"},
      {config + R"({"key":"a","key":"a","value":1}]})", "duplicate field `key`"},
      {config + R"({"key":[-1],"value":1}]})", vec_or_single},
      {config + R"({"key":[1.5],"value":1}]})", vec_or_single},
      {config + R"({"key":[true],"value":1}]})", vec_or_single},
      {config + R"({"key":null,"value":1}]})", vec_or_single},
      {config + R"({"key":{"a":1},"value":1}]})", vec_or_single},
      // A faulty object inside the kind fails the rule.
      {R"({"path":"x","type":"file","object":{"path":"x"}})", "missing field `sha1`"},
  };
  for (const Case& c : cases) {
    // The JSON is added to the failure text because many cases share the same expected message.
    EXPECT_THAT(refusal<ContentRule>(c.json), StartsWith(c.starts)) << c.json;
  }
}

TEST(ContentRule, DeleteTargetsArePlainNamesBelowTheGameFolder) {
  const fs::path game = "/data/instances/pack/minecraft";
  EXPECT_EQ(delete_rule_target(game, "logs").value(), game / "logs");
  EXPECT_EQ(delete_rule_target(game, "config/old.toml").value(), game / "config" / "old.toml");
  // Nothing is folded or trimmed here: ./logs, a//b, logs/ and a/../b are refused although they
  // would stay below the game folder. The empty path and the single dot would name that folder
  // itself. The backslash and the drive form C: are refused whatever platform the test runs on.
  for (std::string_view path :
       {"", ".", "..", "./logs", "a/../b", "a//b", "/logs", "logs/", "a\\b", "C:"}) {
    EXPECT_FALSE(delete_rule_target(game, path).has_value()) << path;
  }
}

}  // namespace
}  // namespace tarvin::instance
