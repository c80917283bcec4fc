/*
 * Checks the JSON reader and writer from their codecs down to the node tree. The structs at the
 * top have json_codec overloads that bind members to keys, and reading or writing such a type goes
 * through its codec. Many accepted and refused forms sit in one table: a row's reader turns its
 * input into a record and back into text, or into the error message, and the result is compared as
 * a whole. The tests after it cover what a table cannot show well, such as nested reads, key
 * lookup, depth limits, threads, the writer's layout, the tree without records and stored version
 * documents.
 */
#include "utils/json/json.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/json/free_value.hpp"

namespace tarvin::utils::json {
namespace {

// ---- Records shaped like the stored formats ---------------------------------------------------

struct JavaVersion {
  std::uint64_t major_version = 0;
  bool operator==(const JavaVersion&) const = default;
};
// The codec is built on first use and kept in a static, so the returned reference stays valid for
// later calls. The For parameter is not used; it only selects the overload for the type. Here the
// key majorVersion differs from the member's name.
const Record<JavaVersion>& json_codec(For<JavaVersion>) {
  static const auto record =
      json::record<JavaVersion>("JavaVersion", field("majorVersion", &JavaVersion::major_version));
  return record;
}

// Both members are optional and carry no default mark: absent and null both read as none, and none
// is written as null.
struct Os {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  bool operator==(const Os&) const = default;
};
const Record<Os>& json_codec(For<Os>) {
  static const auto record =
      json::record<Os>("Os", field("name", &Os::name), field("arch", &Os::arch));
  return record;
}

struct Rule {
  std::string action;
  std::optional<Os> os;
  std::optional<std::map<std::string, bool>> features;
  bool operator==(const Rule&) const = default;
};
const Record<Rule>& json_codec(For<Rule>) {
  static const auto record =
      json::record<Rule>("Rule", field("action", &Rule::action), field("os", &Rule::os),
                         field("features", &Rule::features));
  return record;
}

// Derives from the variant instead of being an alias, so it is a type of its own for which
// json_codec can be overloaded.
struct ArgumentValue : std::variant<std::string, std::vector<std::string>> {
  using variant::variant;
};
// No tag tells the alternatives apart: they are tried in the variant's order, and the first that
// fits wins. The text given here is what a refusal names, as in untagged enum ArgumentValue.
const Untagged<ArgumentValue>& json_codec(For<ArgumentValue>) {
  static const Untagged<ArgumentValue> alternatives{"ArgumentValue"};
  return alternatives;
}

struct ComplexArgument {
  ArgumentValue value;
  std::vector<Rule> rules;
  bool operator==(const ComplexArgument&) const = default;
};
const Record<ComplexArgument>& json_codec(For<ComplexArgument>) {
  static const auto record =
      json::record<ComplexArgument>("ComplexArgument", field("value", &ComplexArgument::value),
                                    field("rules", &ComplexArgument::rules));
  return record;
}

// A bare text is tried first, then the object with value and rules. ComplexArgument also has an
// array form, so ["y",[...]] reads as one too.
struct VariableArgument : std::variant<std::string, ComplexArgument> {
  using variant::variant;
};
const Untagged<VariableArgument>& json_codec(For<VariableArgument>) {
  static const Untagged<VariableArgument> alternatives{"VariableArgument"};
  return alternatives;
}

struct Arguments {
  std::vector<VariableArgument> game;
  std::vector<VariableArgument> jvm;
  bool operator==(const Arguments&) const = default;
};
const Record<Arguments>& json_codec(For<Arguments>) {
  static const auto record = json::record<Arguments>("Arguments", field("game", &Arguments::game),
                                                     field("jvm", &Arguments::jvm));
  return record;
}

struct Library {
  std::string name;
  std::optional<std::vector<Rule>> rules;
  std::optional<std::uint64_t> size;
  std::optional<std::map<std::string, std::string>> natives;
  bool operator==(const Library&) const = default;
};
const Record<Library>& json_codec(For<Library>) {
  static const auto record = json::record<Library>(
      "Library", field("name", &Library::name), field("rules", &Library::rules),
      field("size", &Library::size), field("natives", &Library::natives));
  return record;
}

struct Version {
  std::optional<Arguments> arguments;
  std::string id;
  std::optional<JavaVersion> java_version;
  std::vector<Library> libraries;
  std::string main_class;
  std::optional<std::string> inherits_from;
  bool operator==(const Version&) const = default;
};
// The order of the fields counts three times: for the written keys, for the places in the array
// form, and for which missing member is named first. Given just mainClass, id is reported although
// libraries is missing as well.
const Record<Version>& json_codec(For<Version>) {
  static const auto record = json::record<Version>(
      "Version", field("arguments", &Version::arguments), field("id", &Version::id),
      field("javaVersion", &Version::java_version), field("libraries", &Version::libraries),
      field("mainClass", &Version::main_class), field("inheritsFrom", &Version::inherits_from));
  return record;
}

enum class SyncPolicy { OnUpdate, Always, AlwaysFast };
// The texts pair with the enumerators by position, so on_update is 0 and always_fast is 2.
// Inserting an enumerator needs its text at the same place.
const Enum<SyncPolicy>& json_codec(For<SyncPolicy>) {
  static const Enum<SyncPolicy> names{"on_update", "always", "always_fast"};
  return names;
}

// Differs from both the member's initial 0 and a zero default, so a 7 in the output proves that
// this function was asked.
std::uint32_t seven() { return 7; }

struct Settings {
  std::optional<std::string> jvm_opts;
  SyncPolicy sync = SyncPolicy::OnUpdate;
  std::uint32_t format = 1;
  std::uint32_t level = 0;
  std::map<std::string, bool> sets;
  std::optional<std::int32_t> offset;
  bool operator==(const Settings&) const = default;
};
// An alias is a second key for the same member, so giving both counts as a duplicate. The last two
// fields vanish from the output when empty or none, while jvm_opts is written as null.
const Record<Settings>& json_codec(For<Settings>) {
  static const auto record = json::record<Settings>(
      "Settings", field("jvm_opts", &Settings::jvm_opts).alias("jvm_flags").or_default(),
      field("sync", &Settings::sync).or_default(), field("format", &Settings::format).or_default(),
      field("level", &Settings::level).default_with(&seven),
      field("sets", &Settings::sets).or_default().skip_if_empty(),
      field("offset", &Settings::offset).or_default().skip_if_absent());
  return record;
}

// An alternative without members: only the tag is read and written, and other keys beside it are
// ignored.
struct Microsoft {
  bool operator==(const Microsoft&) const = default;
};
struct Telegram {
  std::string auth_base_url;
  // A defaulted field takes this initial value when the key is absent, not an empty text.
  std::string launcher_name = "Tarvin Launcher";
  bool operator==(const Telegram&) const = default;
};
const Record<Telegram>& json_codec(For<Telegram>) {
  static const auto record =
      json::record<Telegram>("Telegram", field("auth_base_url", &Telegram::auth_base_url),
                             field("launcher_name", &Telegram::launcher_name).or_default());
  return record;
}
struct Provider : std::variant<Microsoft, Telegram> {
  using variant::variant;
};
// The tag's texts follow the order of the variant's alternatives, so microsoft selects Microsoft
// and telegram Telegram. The tag may stand anywhere among the members.
const Tagged<Provider>& json_codec(For<Provider>) {
  static const Tagged<Provider> tagged{"Provider", "type", {"microsoft", "telegram"}};
  return tagged;
}

// A record whose kind and the kind's members stand beside its own members.
struct FileKind {
  std::optional<JavaVersion> object;
  bool overwrite = true;
  bool operator==(const FileKind&) const = default;
};
const Record<FileKind>& json_codec(For<FileKind>) {
  static const auto record =
      json::record<FileKind>("FileKind", field("object", &FileKind::object),
                             field("overwrite", &FileKind::overwrite).or_default());
  return record;
}
struct DeleteKind {
  bool operator==(const DeleteKind&) const = default;
};
struct RuleKind : std::variant<FileKind, DeleteKind> {
  using variant::variant;
};
const Tagged<RuleKind>& json_codec(For<RuleKind>) {
  static const Tagged<RuleKind> tagged{"RuleKind", "type", {"file", "delete"}};
  return tagged;
}
struct ContentRule {
  std::string path;
  std::optional<std::uint32_t> version;
  RuleKind kind;
  bool operator==(const ContentRule&) const = default;
};
// flatten puts the kind's tag and members on the same level as path, as in
// {"path":"a","type":"delete"}. Such a record is accepted as an object only, and a refused member
// of the kind is reported at the object's closing brace, not where the member stands.
const Record<ContentRule>& json_codec(For<ContentRule>) {
  static const auto record = json::record<ContentRule>(
      "ContentRule", field("path", &ContentRule::path),
      field("version", &ContentRule::version).skip_if_absent(), flatten(&ContentRule::kind));
  return record;
}

struct ConfigOption {
  std::string key;
  FreeValue value;
  bool operator==(const ConfigOption&) const = default;
};
const Record<ConfigOption>& json_codec(For<ConfigOption>) {
  static const auto record = json::record<ConfigOption>(
      "ConfigOption", field("key", &ConfigOption::key), field("value", &ConfigOption::value));
  return record;
}

// A codec of its own: a text that must not be empty, refused with the reader's placement.
struct NonEmptyText {
  // Reads the plain text first, so a wrong type is refused as for any text, then checks its
  // length. invalid_value builds the refusal through the reader, which is what gives it a line and
  // column.
  Result<std::string> read(const In& in) const {
    Result<std::string> text = in.read<std::string>();
    if (text && text->empty()) return std::unexpected(in.invalid_value("a non-empty string"));
    return text;
  }
  void write(Writer& writer, const std::string& text) const { writer.string(text); }
};
struct Named {
  std::string name;
  std::vector<std::string> tags;
  std::pair<std::string, std::uint64_t> pair;
  bool operator==(const Named&) const = default;
};
const Record<Named>& json_codec(For<Named>) {
  // with replaces the codec for one member only, and list_of applies the same check to each tag.
  // pair keeps the usual codec and is written as a two-element array.
  static const auto record =
      json::record<Named>("Named", field("name", &Named::name).with(NonEmptyText{}),
                          field("tags", &Named::tags).or_default().with(list_of(NonEmptyText{})),
                          field("pair", &Named::pair).or_default());
  return record;
}

// Records in vectors and optionals whose members start with values of their own: a value read
// keeps nothing of them.
struct Part {
  std::string id;
  std::uint32_t count = 1;
  bool operator==(const Part&) const = default;
};
const Record<Part>& json_codec(For<Part>) {
  static const auto record =
      json::record<Part>("Part", field("id", &Part::id), field("count", &Part::count).or_default());
  return record;
}
// The 9 in the initial values is a marker. Reading {"id":"a"} into parts must give count 1, Part's
// own default; a 9 would mean that the element was read over the old one.
struct Holder {
  std::vector<Part> parts = {Part{"initial", 9}};
  std::optional<Part> main = Part{"initial", 9};
  std::optional<std::vector<Part>> extra = std::vector<Part>{Part{"initial", 9}};
  bool operator==(const Holder&) const = default;
};
const Record<Holder>& json_codec(For<Holder>) {
  // Only parts is defaulted, so absent it keeps its initial element. The two optionals have no
  // such mark and become none when absent, whatever their initial value was.
  static const auto record =
      json::record<Holder>("Holder", field("parts", &Holder::parts).or_default(),
                           field("main", &Holder::main), field("extra", &Holder::extra));
  return record;
}

// ---- The table --------------------------------------------------------------------------------

// Reads the input as T: "= " and the compact form written back, or the error's message.
template <class T>
std::string outcome(std::string_view input) {
  // The output states both halves of the round trip, so a default filled in or a member skipped is
  // visible in the text. The = prefix keeps a written value from being mistaken for a message.
  Result<T> value = read<T>(input);
  if (!value) return value.error().message();
  return "= " + write(*value);
}

using Reader = std::string (*)(std::string_view);

// The reader is a plain function pointer, so rows for different record types fit in one array
// although the types themselves appear nowhere in the row.
struct Case {
  const char* what;
  Reader reader;
  std::string_view input;
  std::string_view expected;
};

constexpr Reader kVersion = &outcome<Version>;
constexpr Reader kJava = &outcome<JavaVersion>;
constexpr Reader kSettings = &outcome<Settings>;
constexpr Reader kProvider = &outcome<Provider>;
constexpr Reader kRule = &outcome<ContentRule>;
constexpr Reader kRules = &outcome<std::vector<ContentRule>>;
constexpr Reader kOption = &outcome<ConfigOption>;
constexpr Reader kArgs = &outcome<std::vector<VariableArgument>>;
constexpr Reader kNamed = &outcome<Named>;
constexpr Reader kMap = &outcome<std::map<std::string, std::uint8_t>>;
constexpr Reader kHolder = &outcome<Holder>;

const Case kCases[] = {
    // Records: object form, optional members, unknown keys.
    {"only the required members", kVersion, R"({"id":"1.0","libraries":[],"mainClass":"M"})",
     R"(= {"arguments":null,"id":"1.0","javaVersion":null,"libraries":[],"mainClass":"M","inheritsFrom":null})"},
    {"optional members given as null", kVersion,
     R"({"arguments":null,"id":"1","javaVersion":null,"libraries":[],"mainClass":"M","inheritsFrom":null})",
     R"(= {"arguments":null,"id":"1","javaVersion":null,"libraries":[],"mainClass":"M","inheritsFrom":null})"},
    {"unknown keys skipped whatever they hold", kJava,
     R"({"x":{"a":[1,{"b":null}]},"majorVersion":8,"MajorVersion":"y","x":2})",
     R"(= {"majorVersion":8})"},
    {"white space around the value", kJava, " \t\r\n{ \"majorVersion\" : 0 }\n ",
     R"(= {"majorVersion":0})"},
    {"missing members in declared order", kVersion, R"({"mainClass":"M"})",
     "missing field `id` at line 1 column 17"},
    {"missing member after one given", kVersion, "{\"id\":\"a\",\n\"mainClass\":\"M\"\n}",
     "missing field `libraries` at line 3 column 1"},
    {"a known key twice", kVersion, R"({"id":"a","libraries":[],"id" :"b"})",
     "duplicate field `id` at line 1 column 30"},
    {"null counts as given", kVersion, R"({"inheritsFrom":null,"inheritsFrom":"x"})",
     "duplicate field `inheritsFrom` at line 1 column 35"},
    {"each element lists its keys in an order of its own", kVersion,
     R"({"mainClass":"M","libraries":[{"name":"a","size":1},{"size":2,"x":0,"name":"b"},)"
     R"({"natives":{},"size":3,"name":"c","rules":[]},{"rules":null,"name":"d"}],"id":"1"})",
     R"(= {"arguments":null,"id":"1","javaVersion":null,"libraries":[)"
     R"({"name":"a","rules":null,"size":1,"natives":null},)"
     R"({"name":"b","rules":null,"size":2,"natives":null},)"
     R"({"name":"c","rules":[],"size":3,"natives":{}},)"
     R"({"name":"d","rules":null,"size":null,"natives":null}],"mainClass":"M","inheritsFrom":null})"},
    {"a key twice after another", kVersion,
     R"({"id":"1","mainClass":"M","libraries":[{"size":1,"name":"a","size":2}]})",
     "duplicate field `size` at line 1 column 66"},
    {"an escaped key names its field", kJava, R"({"major\u0056ersion":8})",
     R"(= {"majorVersion":8})"},
    {"an escaped key and a plain one are the same key", kJava,
     R"({"majorVersion":8,"\u006dajorVersion":9})",
     "duplicate field `majorVersion` at line 1 column 37"},
    {"a key with a bad escape is refused where it stands", kJava, R"({"major\uD800":8})",
     "unexpected end of hex escape at line 1 column 14"},
    {"letter case matters", kJava, R"({"MajorVersion":8})",
     "missing field `majorVersion` at line 1 column 18"},
    {"a required text given as null", kVersion, R"({"id":null})",
     "invalid type: null, expected a string at line 1 column 10"},
    {"a list given as null", kVersion, R"({"id":"a","libraries":null})",
     "invalid type: null, expected a sequence at line 1 column 26"},
    {"records read into vectors and optionals start afresh", kHolder,
     R"({"parts":[{"id":"a"}],"main":{"id":"b"},"extra":[]})",
     R"(= {"parts":[{"id":"a","count":1}],"main":{"id":"b","count":1},"extra":[]})"},
    {"null and absent optionals of records are none", kHolder, R"({"main":null})",
     R"(= {"parts":[{"id":"initial","count":9}],"main":null,"extra":null})"},
    {"the array form reads records into their places too", kHolder,
     R"([[{"id":"a","count":3}],{"id":"m"},null])",
     R"(= {"parts":[{"id":"a","count":3}],"main":{"id":"m","count":1},"extra":null})"},
    {"a refused record in a vector", kHolder, R"({"parts":[{"id":"a"},{"count":2}]})",
     "missing field `id` at line 1 column 32"},
    {"a record given as a text", kVersion, R"("1.0")",
     "invalid type: string \"1.0\", expected struct Version at line 1 column 5"},
    {"a record element given as null", kVersion, R"({"id":"a","libraries":[null]})",
     "invalid type: null, expected struct Library at line 1 column 27"},
    {"a nested record given as a list", kVersion,
     R"({"id":"a","libraries":[{"name":"n","rules":[{"action":"allow","os":[]}]}]})",
     R"(invalid length 0, expected struct Os with 2 elements at line 1 column 69)"},
    {"an object where a text is expected", kVersion, R"({"id":{}})",
     "invalid type: map, expected a string at line 1 column 6"},
    // Array form.
    {"array form of a record", kJava, "[17]", R"(= {"majorVersion":17})"},
    {"array form too short", kVersion, R"([null,"1",null,[]])",
     "invalid length 4, expected struct Version with 6 elements at line 1 column 18"},
    {"array form too long", kJava, "[17, 18]", "trailing characters at line 1 column 6"},
    {"array form may end early where defaults exist", kSettings, R"(["-Xmx1G"])",
     R"(= {"jvm_opts":"-Xmx1G","sync":"on_update","format":1,"level":7})"},
    // Numbers.
    {"u64 bounds", kNamed, R"({"name":"n","pair":["a",18446744073709551615]})",
     R"(= {"name":"n","tags":[],"pair":["a",18446744073709551615]})"},
    {"19 digits", kNamed, R"({"name":"n","pair":["a",9999999999999999999]})",
     R"(= {"name":"n","tags":[],"pair":["a",9999999999999999999]})"},
    {"20 digits", kNamed, R"({"name":"n","pair":["a",10000000000000000000]})",
     R"(= {"name":"n","tags":[],"pair":["a",10000000000000000000]})"},
    {"zero", kNamed, R"({"name":"n","pair":["a",0]})",
     R"(= {"name":"n","tags":[],"pair":["a",0]})"},
    {"negative for unsigned", kJava, R"({"majorVersion":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 18"},
    {"fraction for unsigned", kJava, R"({"majorVersion":17.0})",
     "invalid type: floating point `17.0`, expected u64 at line 1 column 20"},
    {"exponent for unsigned", kJava, R"({"majorVersion":1e1})",
     "invalid type: floating point `10.0`, expected u64 at line 1 column 19"},
    {"beyond 64 bits is a float", kJava, R"({"majorVersion":18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 36"},
    {"digits in a string", kJava, R"({"majorVersion":"17"})",
     "invalid type: string \"17\", expected u64 at line 1 column 20"},
    {"u32 bound", kSettings, R"({"format":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
    {"signed member", kSettings, R"({"offset":-5,"format":4294967295})",
     R"(= {"jvm_opts":null,"sync":"on_update","format":4294967295,"level":7,"offset":-5})"},
    {"beyond f64", kSettings, R"({"offset":1e400})", "number out of range at line 1 column 15"},
    {"map value out of its range", kMap, R"({"a":1,"b":256})",
     "invalid value: integer `256`, expected u8 at line 1 column 14"},
    // Defaults, aliases, maps.
    {"defaults and the alias", kSettings, R"({"jvm_flags":"-X","sets":{"a":true,"a":false}})",
     R"(= {"jvm_opts":"-X","sync":"on_update","format":1,"level":7,"sets":{"a":false}})"},
    {"alias and key both given", kSettings, R"({"jvm_opts":"a","jvm_flags":"b"})",
     "duplicate field `jvm_opts` at line 1 column 27"},
    {"a default is not null", kSettings, R"({"format":null})",
     "invalid type: null, expected u32 at line 1 column 14"},
    {"a map value of the wrong type", kSettings, R"({"sets":{"a":1}})",
     "invalid type: integer `1`, expected a boolean at line 1 column 14"},
    // Enumerations.
    {"enum as text or one-key object", kSettings, R"({"sync":{"always_fast":null}})",
     R"(= {"jvm_opts":null,"sync":"always_fast","format":1,"level":7})"},
    {"unknown enum text", kSettings, R"({"sync":"Always"})",
     "unknown variant `Always`, expected one of `on_update`, `always`, `always_fast` at line 1 "
     "column 16"},
    {"enum object with a value", kSettings, R"({"sync":{"always":1}})",
     "invalid type: integer `1`, expected unit at line 1 column 19"},
    {"enum given as null", kSettings, R"({"sync":null})", "expected value at line 1 column 9"},
    // Untagged alternatives.
    {"untagged alternatives in order", kArgs,
     R"(["--a",{"value":["x"],"rules":[],"z":1},["y",[{"action":"allow"}]]])",
     R"(= ["--a",{"value":["x"],"rules":[]},{"value":"y","rules":[{"action":"allow","os":null,"features":null}]}])"},
    {"no alternative fits", kArgs, R"(["--a", 5, "b"])",
     "data did not match any variant of untagged enum VariableArgument at line 1 column 11"},
    {"inner messages are dropped", kArgs, R"([{"value":"x"}])",
     "data did not match any variant of untagged enum VariableArgument at line 1 column 15"},
    // Tagged unions and flattened members.
    {"tag anywhere among the members", kProvider,
     R"({"auth_base_url":"u","type":"telegram","x":1})",
     R"(= {"type":"telegram","auth_base_url":"u","launcher_name":"Tarvin Launcher"})"},
    {"empty payload", kProvider, R"({"type":"microsoft","auth_base_url":"u"})",
     R"(= {"type":"microsoft"})"},
    {"unknown tag", kProvider, R"({"type":"Offline"})",
     "unknown variant `Offline`, expected `microsoft` or `telegram` at line 1 column 17"},
    {"missing tag", kProvider, R"({"auth_base_url":"u"})",
     "missing field `type` at line 1 column 21"},
    {"payload refusal has no place of its own", kProvider, R"({"type":"telegram"})",
     "missing field `auth_base_url`"},
    {"flattened kind with its defaults", kRule, R"({"type":"file","path":"a"})",
     R"(= {"path":"a","type":"file","object":null,"overwrite":true})"},
    {"flattened kind by its index", kRule, R"({"path":"a","type":1,"object":{}})",
     R"(= {"path":"a","type":"delete"})"},
    {"flattened member refused after the object", kRules,
     R"([{"path":"a","type":"file","overwrite":1}, {}])",
     "invalid type: integer `1`, expected a boolean at line 1 column 41"},
    {"flattened record is object-only", kRule, R"(["a"])",
     "invalid type: sequence, expected struct ContentRule at line 1 column 0"},
    // Free-form values and custom codecs.
    {"free-form value keeps order, later duplicates win", kOption,
     R"({"key":"k","value":{"b":[1,-2,0.5],"a":null,"b":"x"}})",
     R"(= {"key":"k","value":{"b":"x","a":null}})"},
    {"a custom codec places its refusal", kNamed, R"({"name":""})",
     "invalid value: string \"\", expected a non-empty string at line 1 column 10"},
    {"a custom element codec", kNamed, R"({"name":"n","tags":["a",""]})",
     "invalid value: string \"\", expected a non-empty string at line 1 column 26"},
    {"tuple too long", kNamed, R"({"name":"n","pair":["a",1,2]})",
     "trailing characters at line 1 column 27"},
    // The document around the value.
    {"trailing characters", kJava, R"({"majorVersion":8} {})",
     "trailing characters at line 1 column 20"},
    {"data error before a later syntax error", kJava, R"({"majorVersion":"x", ])",
     "invalid type: string \"x\", expected u64 at line 1 column 19"},
    {"empty input", kJava, "", "EOF while parsing a value at line 1 column 0"},
    {"byte-order mark", kJava, "\xEF\xBB\xBF{\"majorVersion\":8}",
     "expected value at line 1 column 1"},
    {"truncated object", kJava, "{\"majorVersion\":8",
     "EOF while parsing an object at line 1 column 17"},
    {"trailing comma", kArgs, R"(["a",])", "trailing comma at line 1 column 6"},
    {"bad escape", kJava, R"({"majorVersion\q":8})", "invalid escape at line 1 column 16"},
    {"lone surrogate in a key that is read", kJava, R"({"\ud800":1})",
     "unexpected end of hex escape at line 1 column 9"},
    {"control character in a string", kJava, "{\"a\tb\":1}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
    {"bytes that are not UTF-8 in a read string", kVersion, "{\"id\":\"\xFF\"}",
     "invalid unicode code point at line 1 column 9"},
    {"bytes that are not UTF-8 in a skipped string", kJava, "{\"x\":\"\xFF\",\"majorVersion\":1}",
     R"(= {"majorVersion":1})"},
    {"leading zero", kJava, R"({"majorVersion":01})", "invalid number at line 1 column 18"},
};

TEST(JsonRecords, AcceptedAndRefusedForms) {
  for (const Case& c : kCases) {
    EXPECT_EQ(c.reader(c.input), c.expected) << c.what << "\n  input: " << c.input;
  }
}

TEST(JsonRecords, ErrorCategoriesAndPositions) {
  Result<JavaVersion> eof = read<JavaVersion>("{\"majorVersion\":");
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().category(), Error::Category::Eof);
  EXPECT_EQ(eof.error().debug(), R"(Error("EOF while parsing a value", line: 1, column: 16))");

  Result<JavaVersion> data = read<JavaVersion>("{\n  \"majorVersion\": true\n}");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().category(), Error::Category::Data);
  EXPECT_EQ(data.error().text(), "invalid type: boolean `true`, expected u64");
  EXPECT_EQ(data.error().line(), 2u);
  EXPECT_EQ(data.error().column(), 22u);

  Result<JavaVersion> syntax = read<JavaVersion>("{\"majorVersion\":8}x");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().category(), Error::Category::Syntax);

  // An untagged value read as the whole document has no reader around it to place the refusal.
  Result<ArgumentValue> top = read<ArgumentValue>("5");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().message(), "data did not match any variant of untagged enum ArgumentValue");
  EXPECT_FALSE(top.error().has_position());
}

// ---- Depth ------------------------------------------------------------------------------------

std::string nested_arrays(std::size_t depth) {
  // Depth 3 gives [[[]]]: the innermost array is empty, so depth equals the number of brackets
  // open at once.
  return std::string(depth, '[') + std::string(depth, ']');
}

// A codec that reads a document of its own while the one around it is being read.
struct EmbeddedJava {
  // The inner text is a document of its own: its errors carry places counted within that text, and
  // they are passed on as they are. Any state the reader keeps for a running document must survive
  // this second read.
  Result<JavaVersion> read(const In& in) const {
    Result<std::string> text = in.read<std::string>();
    if (!text) return std::unexpected(std::move(text.error()));
    return json::read<JavaVersion>(*text);
  }
  void write(Writer& writer, const JavaVersion& java) const { writer.string(json::write(java)); }
};
struct Carrier {
  JavaVersion inner;
  std::vector<Library> libraries;
  bool operator==(const Carrier&) const = default;
};
const Record<Carrier>& json_codec(For<Carrier>) {
  static const auto record =
      json::record<Carrier>("Carrier", field("inner", &Carrier::inner).with(EmbeddedJava{}),
                            field("libraries", &Carrier::libraries));
  return record;
}

TEST(JsonRecords, DocumentReadInsideACodecLeavesTheOuterOneIntact) {
  // The raw literal keeps the backslashes, so in the outer document these are escaped quotes
  // inside one text. The long x list is skipped by the inner read but still has to be parsed while
  // the outer document is open.
  const std::string inner = R"({\"majorVersion\":17,\"x\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14]})";
  // Puts content on both sides of the inner document: libraries is read before it, x and y are
  // skipped after it. Damage to the outer document would show in either part.
  const std::string outer =
      R"({"libraries":[{"name":"a"}],"inner":")" + inner +
      R"(","x":[[[]]],"y":{"z":"long enough to need a vector block or two"}})";
  Result<Carrier> carrier = read<Carrier>(outer);
  ASSERT_TRUE(carrier) << carrier.error().message();
  EXPECT_EQ(carrier->inner.major_version, 17u);
  ASSERT_EQ(carrier->libraries.size(), 1u);
  EXPECT_EQ(carrier->libraries[0].name, "a");

  // The document after the inner one is still refused at its own place.
  EXPECT_EQ(
      read<Carrier>(R"({"inner":")" + inner + R"(","libraries":[{"name":1}]})").error().message(),
      "invalid type: integer `1`, expected a string at line 1 column 96");
  // Column 20 is the end of true within the inner text; in the outer document that place would be
  // further right.
  EXPECT_EQ(
      read<Carrier>(R"({"inner":"{\"majorVersion\":true}","libraries":[]})").error().message(),
      "invalid type: boolean `true`, expected u64 at line 1 column 20");
}

// Keys alike in length and in the bytes the field lookup hashes, an empty key, and an optional
// member whose made value is not empty.
struct LookAlike {
  std::uint32_t axcd = 0;
  std::uint32_t aycd = 0;
  std::uint32_t empty = 0;
  std::optional<std::uint32_t> level = 5;
};
const Record<LookAlike>& json_codec(For<LookAlike>) {
  // axcd and aycd differ in their second byte only, the kind of pair a lookup by length and a few
  // bytes would confuse. b is an alias, and the empty text is an ordinary key.
  static const auto record = json::record<LookAlike>(
      "LookAlike", field("axcd", &LookAlike::axcd), field("aycd", &LookAlike::aycd).alias("b"),
      field("", &LookAlike::empty), field("level", &LookAlike::level));
  return record;
}

TEST(JsonRecords, KeysAreFoundHoweverAlikeTheyAre) {
  // azcd has the same shape as two known keys but is unknown, so its 9 must be skipped and not
  // land in either of them.
  Result<LookAlike> read_back = read<LookAlike>(R"({"aycd":2,"azcd":9,"":3,"axcd":1,"level":7})");
  ASSERT_TRUE(read_back) << read_back.error().message();
  EXPECT_EQ(read_back->axcd, 1u);
  EXPECT_EQ(read_back->aycd, 2u);
  EXPECT_EQ(read_back->empty, 3u);
  EXPECT_EQ(read_back->level, 7u);

  // Absent, the optional member is none, not the value a made record holds.
  read_back = read<LookAlike>(R"({"b":2,"":3,"axcd":1})");
  ASSERT_TRUE(read_back) << read_back.error().message();
  EXPECT_EQ(read_back->aycd, 2u);
  EXPECT_EQ(read_back->level, std::nullopt);

  // The message names the field's own key, aycd, even though the alias b came second; column 22 is
  // the end of that "b".
  EXPECT_EQ(read<LookAlike>(R"({"axcd":1,"aycd":2,"b":3})").error().message(),
            "duplicate field `aycd` at line 1 column 22");
  EXPECT_EQ(read<LookAlike>(R"({"axcd":1,"aycd":2})").error().message(),
            "missing field `` at line 1 column 19");
}

// Keys that agree in their first twenty bytes and differ after them, or only in length.
struct LongKeys {
  std::uint32_t one = 0;
  std::uint32_t two = 0;
  std::uint32_t twenty = 0;
  std::uint32_t twenty_one = 0;
};
// The first two keys share 28 bytes and part only in one and two; the third is a whole prefix of
// the fourth, 20 bytes against 21.
const Record<LongKeys>& json_codec(For<LongKeys>) {
  static const auto record =
      json::record<LongKeys>("LongKeys", field("a key longer than its head: one", &LongKeys::one),
                             field("a key longer than its head: two", &LongKeys::two),
                             field("twenty bytes exactly", &LongKeys::twenty).or_default(),
                             field("twenty bytes exactly!", &LongKeys::twenty_one).or_default());
  return record;
}

TEST(JsonRecords, LongKeysAreComparedWhole) {
  // Mixes in near misses: one that differs from a known key in the last letter and one that is a
  // byte too short. Their 9 and 8 must not appear in a member.
  Result<LongKeys> read_back = read<LongKeys>(
      R"({"a key longer than its head: two":2,"a key longer than its head: onf":9,)"
      R"("twenty bytes exactly!":21,"a key longer than its head: one":1,"twenty bytes exactl":8,)"
      R"("twenty bytes exactly":20})");
  ASSERT_TRUE(read_back) << read_back.error().message();
  EXPECT_EQ(read_back->one, 1u);
  EXPECT_EQ(read_back->two, 2u);
  EXPECT_EQ(read_back->twenty, 20u);
  EXPECT_EQ(read_back->twenty_one, 21u);
  EXPECT_EQ(read<LongKeys>(R"({"a key longer than its head: one":1})").error().message(),
            "missing field `a key longer than its head: two` at line 1 column 37");
}

// A record whose reads start from a value of its own making, wherever it stands. Its maker marks
// the defaulted member, so that each value read without it shows where its read started.
struct Marked {
  std::string tag = "a default long enough to be allocated";
  std::uint64_t count = 0;
  bool operator==(const Marked&) const = default;
};
// made_with supplies the record each read begins with. count is defaulted, so the 42 stays when
// the key is absent and tells such a read from one begun with a plain Marked, whose count is 0.
const Record<Marked>& json_codec(For<Marked>) {
  static const auto record = json::record<Marked>("Marked", field("tag", &Marked::tag),
                                                  field("count", &Marked::count).or_default())
                                 .made_with([] { return Marked{.tag = {}, .count = 42}; });
  return record;
}
// Puts the same record in four places a value can be read into: a member, an optional, a list and
// a map.
struct MarkedHolder {
  Marked plain;
  std::optional<Marked> maybe;
  std::vector<Marked> many;
  std::map<std::string, Marked> by_name;
};
const Record<MarkedHolder>& json_codec(For<MarkedHolder>) {
  static const auto record = json::record<MarkedHolder>(
      "MarkedHolder", field("plain", &MarkedHolder::plain), field("maybe", &MarkedHolder::maybe),
      field("many", &MarkedHolder::many), field("by_name", &MarkedHolder::by_name));
  return record;
}

TEST(JsonRecords, ReadsStartFromTheMadeRecord) {
  // Uses the object form and the array form side by side, since both have to begin with the made
  // record. The third element of many gives a count, so its 1 replaces the 42.
  Result<MarkedHolder> read_back = read<MarkedHolder>(
      R"({"plain":{"tag":"p"},"maybe":["m"],"many":[{"tag":"a"},["b"],{"tag":"c","count":1}],)"
      R"("by_name":{"k":{"tag":"k"}}})");
  ASSERT_TRUE(read_back) << read_back.error().message();
  EXPECT_EQ(read_back->plain, (Marked{"p", 42}));
  EXPECT_EQ(read_back->maybe, (Marked{"m", 42}));
  EXPECT_EQ(read_back->many, (std::vector<Marked>{{"a", 42}, {"b", 42}, {"c", 1}}));
  EXPECT_EQ(read_back->by_name.at("k"), (Marked{"k", 42}));
  // The member the maker leaves empty is required, so an empty tag never comes out of a read.
  EXPECT_EQ(read<Marked>(R"({"count":1})").error().message(),
            "missing field `tag` at line 1 column 11");
  EXPECT_EQ(Marked{}, (Marked{"a default long enough to be allocated", 0}));
}

TEST(JsonRecords, FieldsSeenBeyondOneWord) {
  // The sizes stand around the 64 bits of one word: well below, exactly full, one over and several
  // words.
  for (const std::size_t size :
       {std::size_t{10}, std::size_t{64}, std::size_t{65}, std::size_t{200}}) {
    detail::SeenSet seen(size);
    // Marking each third index tells wrapping from keeping: in a set of 65, index 64 is unmarked,
    // but if it fell back on bit 0 it would read as marked.
    for (std::size_t i = 0; i < size; i += 3) seen.set(i);
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(seen.test(i), i % 3 == 0) << "field " << i << " of " << size;
    }
  }
}

// The depth limit does not apply to a value under an unknown key. It is passed over without being
// built, so 100,000 levels are accepted and the member after it is still read.
TEST(JsonDepth, DeepValueUnderSkippedKeyIsAccepted) {
  const std::string deep = nested_arrays(100'000);
  const std::string input = R"({"skipped":)" + deep + R"(,"majorVersion":21})";
  Result<JavaVersion> value = read<JavaVersion>(input);
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(value->major_version, 21u);

  // The tree holds any depth and writes it back without recursion.
  Result<Document> document = parse(input);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(write(document->root()), input);
}

TEST(JsonDepth, DeepValueUnderReadKeyIsRefused) {
  // Same depth as under the skipped key, but value is a field that is read, so the limit applies.
  // The 19 bytes before the arrays and 127 brackets give column 146.
  const std::string input = R"({"key":"k","value":)" + nested_arrays(100'000) + "}";
  Result<ConfigOption> option = read<ConfigOption>(input);
  ASSERT_FALSE(option);
  // The record is level 1; the 127th array is level 128.
  EXPECT_EQ(option.error().message(), "recursion limit exceeded at line 1 column 146");

  // Without the record around them the arrays start at level 1, so the refusal comes at the 128th
  // bracket.
  Result<FreeValue> free = parse_free(nested_arrays(100'000));
  ASSERT_FALSE(free);
  EXPECT_EQ(free.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonDepth, LimitCountsOpenContainers) {
  // The limit lies between these two calls: 127 open containers pass and the 128th is refused.
  EXPECT_TRUE(parse_free(nested_arrays(127)));
  EXPECT_FALSE(parse_free(nested_arrays(128)));
  // Untagged alternatives take their value whole, so its full depth counts.
  const std::string deep_arg = R"([{"value":"x","rules":[],"z":)" + nested_arrays(126) + "}]";
  // The list and the object count as two levels, so 126 arrays reach 128. They stand under z, a
  // key that is not read and that would be skipped in an ordinary record.
  Result<std::vector<VariableArgument>> args = read<std::vector<VariableArgument>>(deep_arg);
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error().text(), "recursion limit exceeded");
}

// ---- Writing ----------------------------------------------------------------------------------

Version sample_version() {
  // Covers the ways a member can be present or missing: an absent optional, an empty list of
  // rules, both kinds of argument and both alternatives of its value.
  Version version;
  version.id = "1.21 \"quoted\" \\ \x01 \xD0\x9F";
  version.main_class = "net.minecraft.client.main.Main";
  version.java_version = JavaVersion{21};
  version.inherits_from = std::nullopt;
  Arguments arguments;
  arguments.game.push_back(std::string("--username"));
  arguments.game.push_back(ComplexArgument{
      ArgumentValue(std::vector<std::string>{"--demo"}),
      {Rule{"allow", std::nullopt, std::map<std::string, bool>{{"is_demo_user", true}}}}});
  arguments.jvm.push_back(ComplexArgument{ArgumentValue(std::string("-XstartOnFirstThread")),
                                          {Rule{"allow", Os{"osx", std::nullopt}, std::nullopt}}});
  version.arguments = arguments;
  // The size is the largest unsigned 64-bit number, which would lose digits if it passed through a
  // double.
  version.libraries.push_back(
      Library{"a:b:1", std::vector<Rule>{}, 18446744073709551615ull,
              std::map<std::string, std::string>{{"linux", "natives-linux"}}});
  version.libraries.push_back(Library{"c:d:2", std::nullopt, std::nullopt, std::nullopt});
  return version;
}

TEST(JsonWriting, WrittenRecordReadsBackEqual) {
  const Version version = sample_version();
  for (Layout layout : {Layout::Compact, Layout::Pretty}) {
    const std::string text = write(version, layout);
    Result<Version> back = read<Version>(text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << text;
    EXPECT_EQ(*back, version) << text;
  }
  EXPECT_EQ(write(version.libraries[1]),
            R"({"name":"c:d:2","rules":null,"size":null,"natives":null})");
  EXPECT_EQ(write(version.id), R"("1.21 \"quoted\" \\ \u0001 П")");

  // overwrite is false and version is given, both unlike what a read would fill in, so a member
  // lost in writing would not go unnoticed.
  const ContentRule rule{"mods/a.jar", 3, FileKind{JavaVersion{8}, false}};
  Result<ContentRule> rule_back = read<ContentRule>(write(rule));
  ASSERT_TRUE(rule_back) << rule_back.error().message();
  EXPECT_EQ(*rule_back, rule);
  // All members differ from their defaults here too; a dropped one would come back as the default
  // and break the equality.
  const Settings settings{"-Xmx2G", SyncPolicy::Always, 2, 3, {{"b", true}, {"a", false}}, -1};
  Result<Settings> settings_back = read<Settings>(write(settings, Layout::Pretty));
  ASSERT_TRUE(settings_back);
  EXPECT_EQ(*settings_back, settings);
}

// Parses hand their buffers on to later parses, on other threads and after their own thread has
// ended; a buffer given to two parses at once, or kept past its owner, shows as wrong values.
TEST(JsonRecords, DocumentsReadOnManyThreadsAtOnceReadTheirOwnValues) {
  constexpr int kThreads = 6;
  for (int round = 0; round < 3; ++round) {
    // One slot per thread, sized beforehand and not resized while they run, so each thread may
    // write its own without a lock.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied since the loop goes on changing it, while failure refers to the thread's own
      // slot, which outlives the thread because of the join below.
      threads.emplace_back([t, &failure = failures[t]] {
        for (int pass = 0; pass < 20 && failure.empty(); ++pass) {
          // Sizes differ between threads and passes, so the buffers handed on differ too.
          const int count = 1 + (t * 37 + pass * 11) % 200;
          std::vector<JavaVersion> expected;
          std::string text = "[";
          for (int i = 0; i < count; ++i) {
            // i stays below 200, so t * 100000 + i belongs to one thread alone: 300005 can only
            // come from thread 3. A foreign value therefore gives away a shared buffer.
            expected.push_back(JavaVersion{static_cast<std::uint64_t>(t * 100000 + i)});
            text += fmt::format("{}{{\"majorVersion\": {}}}", i == 0 ? "" : ",",
                                expected.back().major_version);
          }
          text += "]";
          Result<std::vector<JavaVersion>> read_back = read<std::vector<JavaVersion>>(text);
          if (!read_back) {
            failure = read_back.error().message();
          } else if (*read_back != expected) {
            failure = fmt::format("pass {}: other values than written", pass);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(failures[t], "") << "round " << round << " thread " << t;
  }
}

TEST(JsonWriting, PrettyLayout) {
  std::string out;
  // The writer appends to out and places commas, line breaks and indents by itself; the caller
  // only has to close the object it opened.
  Writer writer(out, Layout::Pretty);
  writer.begin_object();
  writer.member("backend_urls", std::vector<std::string>{"https://a/", "https://b/"});
  writer.member("hide", false);
  writer.member("language", std::optional<std::string>());
  // Empty containers stay on one line, as does the empty object under z.
  writer.member("empty", std::vector<std::string>{});
  writer.member("nested",
                std::map<std::string, std::map<std::string, int>>{{"x", {{"y", 1}}}, {"z", {}}});
  writer.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"backend_urls\": [\n"
            "    \"https://a/\",\n"
            "    \"https://b/\"\n"
            "  ],\n"
            "  \"hide\": false,\n"
            "  \"language\": null,\n"
            "  \"empty\": [],\n"
            "  \"nested\": {\n"
            "    \"x\": {\n"
            "      \"y\": 1\n"
            "    },\n"
            "    \"z\": {}\n"
            "  }\n"
            "}");
}

TEST(JsonWriting, NumbersAndFreeValues) {
  FreeValue value = FreeValue::object();
  // Doubles are written in the shortest form that reads back the same, yet stay recognisable as
  // doubles: 1.0 keeps its fraction and the long number becomes 1.2345678901234568e17.
  value["f"] = FreeValue::array({1.0, 0.5, 1e300, 1.5e-7, -0.0, 123456789012345678.0, 0.001});
  value["i"] = FreeValue::array({std::int64_t{-3}, std::uint64_t{18446744073709551615ull}});
  value["s"] = "tab\tquote\"";
  EXPECT_EQ(write(value), R"({"f":[1.0,0.5,1e300,1.5e-7,-0.0,1.2345678901234568e17,0.001],)"
                          R"("i":[-3,18446744073709551615],"s":"tab\tquote\""})");
  Result<FreeValue> back = parse_free(write(value));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
}

// ---- The node tree ----------------------------------------------------------------------------

TEST(JsonTree, KeepsMembersInOrderWithDuplicates) {
  Result<Document> document = parse(R"({"b":1,"a":[true,null,"x\u0041"],"b":-2.5})");
  ASSERT_TRUE(document);
  const Value root = document->root();
  // The tree is a picture of the document and keeps duplicates, unlike the free value made from it
  // below.
  ASSERT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  for (const Member& member : root.members()) keys.push_back(*member.key.text());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  // find returns the later of two members with the same key: -2.5 and not 1.
  EXPECT_EQ(root.find("b")->as_double(), -2.5);
  EXPECT_EQ(root.find("b")->number_class(), NumberClass::Float);
  const Value list = *root.find("a");
  std::vector<Kind> kinds;
  std::vector<std::optional<std::string>> texts;
  for (const Value element : list.elements()) {
    kinds.push_back(element.kind());
    texts.push_back(element.text());
  }
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Bool, Kind::Null, Kind::String}));
  EXPECT_EQ(texts.back(), "xA");
  // The position is that of the value's first byte: {"b":1,"a": takes 11 bytes, so the bracket is
  // at column 12.
  EXPECT_EQ(list.position(), (Position{1, 12}));
  // raw returns the source text with the escape untouched, while text above gave the decoded xA.
  EXPECT_EQ(list.raw(), R"([true,null,"x\u0041"])");
  Result<FreeValue> free = to_free(root);
  ASSERT_TRUE(free);
  // b keeps the place of its first appearance and takes the value of its last.
  EXPECT_EQ(free->dump(), R"({"b":-2.5,"a":[true,null,"xA"]})");

  Result<Document> broken = parse("[1, 2");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "EOF while parsing a list at line 1 column 5");
}

TEST(JsonTree, FromValueTakesLaterDuplicatesWithoutPositions) {
  // The same duplicate is refused when read directly as a record. Reading from a tree goes by the
  // later value, and the refusals it makes below carry no line or column.
  Result<Document> document = parse_checked(R"({"majorVersion":1,"majorVersion":2})");
  ASSERT_TRUE(document);
  Result<JavaVersion> value = from_value<JavaVersion>(document->root());
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(value->major_version, 2u);

  Result<Document> missing = parse_checked(R"({"other":1})");
  ASSERT_TRUE(missing);
  Result<JavaVersion> refused = from_value<JavaVersion>(missing->root());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "missing field `majorVersion`");

  Result<Document> long_array = parse_checked("[1, 2]");
  ASSERT_TRUE(long_array);
  // A two-element array is too long for a record of one field. Direct reading calls the surplus
  // trailing characters; from a tree the length is known and named.
  EXPECT_EQ(from_value<JavaVersion>(long_array->root()).error().message(),
            "invalid length 2, expected fewer elements in array");
}

// ---- Hostile inputs ---------------------------------------------------------------------------

TEST(HostileInputsJson, LargeObjectsNumbersAndNestingStayLinear) {
  // 200,000 members, every key twice: the later value wins in free-form reading.
  std::string members = "{";
  // Member i has key i % 100000, so k0 holds 0 first and 100000 later, and k99999 ends with
  // 199999.
  for (int i = 0; i < 200'000; ++i) {
    members += fmt::format("\"k{}\":{},", i % 100'000, i);
  }
  members.back() = '}';
  Result<FreeValue> free = parse_free(members);
  ASSERT_TRUE(free) << free.error().message();
  ASSERT_EQ(free->size(), 100'000u);
  EXPECT_EQ((*free)["k0"], 100'000);
  // The first key is still k0: the later value went into the old place.
  EXPECT_EQ(free->begin().key(), "k0");

  Result<Document> tree = parse_checked(members);
  ASSERT_TRUE(tree);
  Result<std::map<std::string, std::int64_t>> map =
      from_value<std::map<std::string, std::int64_t>>(tree->root());
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(map->at("k99999"), 199'999);

  // A whole number beyond 64 bits is read as a floating one, and a million digits is beyond that
  // too. The refusal comes only at the end, after the last digit.
  const std::string digits(1'000'000, '7');
  EXPECT_EQ(parse_free(digits).error().message(), "number out of range at line 1 column 1000000");
  // The exponent itself has more digits than a 64-bit integer can hold, so adding it up must not
  // wrap around into a small one.
  EXPECT_EQ(parse_free("[1e99999999999999999999999]").error().text(), "number out of range");
  // Too small a number becomes zero instead of an error, in contrast to too large a one.
  EXPECT_EQ(*parse_free("-1e-99999999999999999999"), -0.0);

  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  Result<Document> deep_tree = parse(deep);
  ASSERT_TRUE(deep_tree);
  EXPECT_EQ(deep_tree->node_count(), 1'000'000u);
  // The tree has no such depth limit, but a free value made from it does.
  EXPECT_EQ(to_free(deep_tree->root()).error().text(), "recursion limit exceeded");
}

// ---- Real documents ---------------------------------------------------------------------------

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are. A file that cannot be opened gives an empty text,
  // which the parser then refuses.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::filesystem::path> version_documents() {
  std::vector<std::filesystem::path> paths;
  // Iterating with an error code makes a missing folder add nothing instead of throwing, and
  // subfolders are not entered.
  auto add_folder = [&](const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".json") paths.push_back(entry.path());
    }
  };
  add_folder(std::filesystem::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "versions");
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES")) add_folder(extra);
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(RealDocumentsJson, VersionDocumentsRoundTripThroughTheTree) {
  const auto paths = version_documents();
  // Guards against a missing or thinned fixtures folder, with which the loop could pass without
  // testing anything.
  ASSERT_GE(paths.size(), 17u);
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const std::string bytes = read_file(path);
    Result<Document> document = parse(bytes);
    ASSERT_TRUE(document) << document.error().message();
    // A second, independent parser supplies the expected value, so an error made alike by this
    // reader and writer would still show.
    const nlohmann::json expected = nlohmann::json::parse(bytes);
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      const std::string written = write(document->root(), layout);
      EXPECT_EQ(nlohmann::json::parse(written), expected);
      Result<Document> again = parse(written);
      ASSERT_TRUE(again) << again.error().message();
      // Writing, parsing and writing again must give the same bytes, so the first output is
      // already in its final form.
      EXPECT_EQ(write(again->root(), layout), written);
    }
    Result<FreeValue> free = to_free(document->root());
    ASSERT_TRUE(free) << free.error().message();
    // The ordered type compares member order as well, which the comparison with nlohmann::json
    // above cannot see since that sorts its keys.
    EXPECT_EQ(*free, nlohmann::ordered_json::parse(bytes));
  }
}

TEST(RealDocumentsJson, VersionDocumentsReadAsRecords) {
  for (const auto& path : version_documents()) {
    SCOPED_TRACE(path.string());
    const std::string bytes = read_file(path);
    Result<Version> version = read<Version>(bytes);
    ASSERT_TRUE(version) << version.error().message();
    // An empty list would be accepted by the codec, so the content has to be asked for separately.
    EXPECT_FALSE(version->libraries.empty());
    // The record holds only the keys it declares, so it is compared with its own second reading
    // and not with the source text.
    Result<Version> back = read<Version>(write(*version));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *version);
  }
}

}  // namespace
}  // namespace tarvin::utils::json
