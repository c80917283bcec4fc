/*
 * Checks how launcher argument templates are read from JSON, written back and turned into plain
 * texts for one platform. The reading tests accept a block as an object or as an array in the
 * order game, jvm, and pin the wording of refusals. Entries are either a bare string or a value
 * guarded by rules, so later tests look at the variant each entry became. The last test passes
 * parsed lists to `argument_texts`, where the rules decide which entries survive.
 */
#include "instance/version/arguments.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/record_checks.hpp"
#include "instance/version/version_json.hpp"

namespace tarvin::instance {
namespace {

using testing::expect_round_trip;
using testing::read_as;
using testing::refusal;

// An entry that fits neither a string nor a guarded value gets this one text, whatever was wrong
// inside it, so the reader does not tell which field failed.
constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum VariableArgument";

TEST(ArgumentTemplates, ReadBlocksInBothForms) {
  EXPECT_EQ(read_as<Arguments>(R"({"game":[],"jvm":[]})").value(), Arguments{});
  // Keys may come in either order, and an unknown key is skipped together with its nested value.
  EXPECT_EQ(read_as<Arguments>(R"({"jvm":[],"other":{"x":[1,2]},"game":["--demo"]})").value(),
            (Arguments{.game = {std::string("--demo")}, .jvm = {}}));
  // In the array form position replaces the key: the first list is game, the second is jvm.
  EXPECT_EQ(read_as<Arguments>(R"([["a"],["b"]])").value(),
            (Arguments{.game = {std::string("a")}, .jvm = {std::string("b")}}));
  // Null is accepted only because the target is optional here; it gives nullopt, not an empty
  // block.
  EXPECT_EQ(read_as<std::optional<Arguments>>("null").value(), std::nullopt);
}

// Forge's installers of 1.13.2 to 1.16.5 write the game list alone; a list left out is empty,
// and both are written back.
TEST(ArgumentTemplates, AListLeftOutIsEmpty) {
  const Arguments game_only{.game = {std::string("--launchTarget")}, .jvm = {}};
  EXPECT_EQ(read_as<Arguments>(R"({"game":["--launchTarget"]})").value(), game_only);
  EXPECT_EQ(read_as<Arguments>(R"({"jvm":["-Xss1M"]})").value(),
            (Arguments{.game = {}, .jvm = {std::string("-Xss1M")}}));
  EXPECT_EQ(read_as<Arguments>(R"({})").value(), Arguments{});
  // An array of one list fills game, and the missing second position leaves jvm empty, just as a
  // missing key does.
  EXPECT_EQ(read_as<Arguments>(R"([["--launchTarget"]])").value(), game_only);
  // The second argument is the written form, which differs from the input because the absent jvm
  // list comes back as an empty array.
  expect_round_trip<Arguments>(R"({"game":["--launchTarget"]})",
                               R"({"game":["--launchTarget"],"jvm":[]})");
}

// Leaving a list out is allowed, but giving it as null, a map or a string is not. A repeated key
// is refused even when both lists are empty.
TEST(ArgumentTemplates, BlockRefusals) {
  struct Case {
    std::string_view text, refusal;
  };
  const Case cases[] = {
      {R"({"game":[],"game":[],"jvm":[]})", "duplicate field `game`"},
      {R"({"game":[],"jvm":null})", "invalid type: null, expected a sequence"},
      {R"({"game":{},"jvm":[]})", "invalid type: map, expected a sequence"},
      {R"({"game":["--demo"],"jvm":"-Xss1M"})",
       "invalid type: string \"-Xss1M\", expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct Arguments"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<Arguments>(c.text), c.refusal) << c.text;
  // Three lists are one too many for the array form. The test asks only that it be refused and
  // leaves the wording open.
  EXPECT_NE(refusal<Arguments>(R"([[],[],[]])"), "<accepted>");
}

// Each text is placed as the sole game entry. One bad part spoils the whole entry: `["a","b"]` has
// the two positions of a guarded value, but its second is a string where a rule list belongs.
TEST(ArgumentTemplates, TemplatesThatFitNeitherShape) {
  for (std::string_view entry :
       {"5", "true", "null", R"({"value":"x"})", R"({"rules":[]})",
        R"({"value":["x",1],"rules":[]})", R"({"value":null,"rules":[]})",
        R"({"value":"x","rules":null})", R"({"value":"x","rules":[{"os":{}}]})", R"(["a","b"])",
        R"({"value":"x","value":"y","rules":[]})"}) {
    // Doubled braces are literal braces to fmt, so the entry `5` gives `{"game":[5],"jvm":[]}`.
    EXPECT_EQ(refusal<Arguments>(fmt::format(R"({{"game":[{}],"jvm":[]}})", entry)), kNoVariant)
        << entry;
  }
}

// A value given as a string must stay a string and a list must stay a list, even a list of one
// text, since the two forms compare and write differently.
TEST(ArgumentTemplates, GuardedEntriesKeepTheirShape) {
  auto arguments = read_as<Arguments>(
      R"({"game":[{"rules":[],"value":["--width","${resolution_width}"],"extra":1},["one",[]]],)"
      R"("jvm":[{"value":["single"],"rules":[{"action":"allow","os":{"name":"osx"}}]}]})");
  ASSERT_TRUE(arguments.has_value()) << arguments.error().message();
  ASSERT_EQ(arguments->game.size(), 2u);
  const auto& group = std::get<ComplexArgument>(arguments->game[0]);
  EXPECT_EQ(group.value, ArgumentValue(std::vector<std::string>{"--width", "${resolution_width}"}));
  EXPECT_TRUE(group.rules.empty());
  // The entry `["one",[]]` is the array form of a guarded value: the value first, then its rules.
  EXPECT_EQ(std::get<ComplexArgument>(arguments->game[1]).value, ArgumentValue(std::string("one")));
  // Writing settles on one form: objects with value before rules, the unknown `extra` gone, and
  // absent optional fields such as `arch` written as null.
  EXPECT_EQ(
      utils::json::write(*arguments),
      R"({"game":[{"value":["--width","${resolution_width}"],"rules":[]},{"value":"one","rules":[]}],)"
      R"("jvm":[{"value":["single"],"rules":[{"action":"allow","os":{"name":"osx","arch":null},"features":null}]}]})");
  // Once written, the text is stable: reading it and writing it again changes nothing.
  expect_round_trip<Arguments>(utils::json::write(*arguments), utils::json::write(*arguments));
}

TEST(ArgumentTemplates, TextsForAPlatform) {
  auto arguments = read_as<Arguments>(
      R"({"game":["--a",{"value":["--w","1"],"rules":[{"action":"allow","features":{"has_custom_resolution":true}}]},)"
      R"({"value":"--demo","rules":[{"action":"allow","features":{"is_demo_user":true}}]}],)"
      R"("jvm":[{"value":"-XstartOnFirstThread","rules":[{"action":"allow","os":{"name":"osx"}}]},)"
      R"({"value":["-Xss1M"],"rules":[{"action":"allow","os":{"arch":"x86"}}]},"-cp"]})");
  ASSERT_TRUE(arguments.has_value()) << arguments.error().message();
  const auto& windows = TargetPlatform::windows_x86_64();
  // The custom resolution rule holds, so its list is spread into two texts at its own place in the
  // order. The demo rule does not hold, and its text is dropped.
  EXPECT_EQ(argument_texts(arguments->game, windows),
            (std::vector<std::string>{"--a", "--w", "1"}));
  // One guard asks for osx and the other for an x86 processor. Neither fits 64-bit Windows, which
  // leaves the unguarded `-cp`.
  EXPECT_EQ(argument_texts(arguments->jvm, windows), (std::vector<std::string>{"-cp"}));
}

}  // namespace
}  // namespace tarvin::instance
