// The structural-index tokenizer must give exactly the careful tokenizer's tree, for every input:
// the careful one is the reference here, and every vector width is compared with it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/json/json.hpp"

namespace tarvin::utils::json::detail {
namespace {

constexpr TokenizerMode kFastModes[] = {TokenizerMode::Fast, TokenizerMode::FastAvx2,
                                        TokenizerMode::FastSse2};

std::string describe(const Node& node) {
  return fmt::format("kind {} flags {} children {} offset {} extent {}",
                     static_cast<int>(node.kind), node.flags, node.children, node.offset,
                     node.extent);
}

// The first difference between the trees of `source` in the careful and the given mode.
std::string difference(std::string_view source, TokenizerMode mode) {
  const Tree careful = parse_tree(source, TokenizerMode::Careful);
  const Tree fast = parse_tree(source, mode);
  const std::size_t common = std::min(careful.nodes.size(), fast.nodes.size());
  for (std::size_t i = 0; i < common; ++i) {
    const Node& a = careful.nodes[i];
    const Node& b = fast.nodes[i];
    if (a.kind != b.kind || a.flags != b.flags || a.children != b.children ||
        a.offset != b.offset || a.extent != b.extent) {
      return fmt::format("node {}: careful {}, fast {}", i, describe(a), describe(b));
    }
  }
  if (careful.nodes.size() != fast.nodes.size()) {
    return fmt::format("careful {} nodes, fast {}", careful.nodes.size(), fast.nodes.size());
  }
  return {};
}

void expect_same_trees(std::string_view source, const std::string& label) {
  for (const TokenizerMode mode : kFastModes) {
    const std::string diff = difference(source, mode);
    EXPECT_TRUE(diff.empty()) << label << " (mode " << static_cast<int>(mode) << "): " << diff;
  }
}

// Whether the structural pass took the document itself rather than handing it on.
bool fast_path_takes(std::string_view source) {
  Tree tree;
  tree.source = source;
  tree.nodes.reserve(source.size() / 16 + 8);
  return parse_tree_fast(tree, TokenizerMode::Fast);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void collect_json(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  std::error_code code;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, code)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") out.push_back(entry.path());
  }
}

TEST(RealDocumentsTokenizer, EveryDocumentGivesTheCarefulTree) {
  std::vector<std::filesystem::path> files;
  collect_json(TARVIN_FIXTURES_DIR, files);
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES"); extra != nullptr && *extra) {
    collect_json(extra, files);
  }
  ASSERT_GT(files.size(), 20u);
  std::size_t taken = 0;
  for (const auto& path : files) {
    const std::string bytes = read_file(path);
    expect_same_trees(bytes, path.string());
    const bool well_formed = !parse_tree(bytes, TokenizerMode::Careful).failed();
    // Well-formed documents of any size worth a pass are the fast path's own work.
    if (well_formed && bytes.size() >= 64) {
      EXPECT_TRUE(fast_path_takes(bytes)) << path;
      ++taken;
    }
  }
  EXPECT_GT(taken, 20u);
}

// Each case is shifted through every position of a 64-byte block, so that escapes, quotes and
// tokens meet block edges.
TEST(Tokenizer, CasesAgreeAtEveryBlockOffset) {
  const std::string long_text(70, 'x');
  const std::vector<std::string> cases = {
      R"({"a": [1, -2, 3.5e+7, 0, -0.0, true, false, null], "b": {"c": "d"}, "e": []})",
      R"(["escaped \" quote", "back\\slash\\", "\\\"", "\u00e9\u20AC", "tab\tx", "\/"])",
      "[\"caf\xc3\xa9\", \"\xf0\x9f\x98\x80\", \"bad \xff byte\", \"cut \xe2\x82\", \"\xc0\xaf\"]",
      "{\"" + long_text + "\": \"" + long_text + "\\\\\", \"k\": \"" + long_text + "\\\"\"}",
      "[\"" + std::string(63, '\\') + "\"]",
      "[\"" + std::string(64, '\\') + "\"]",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "  12345678901234567890  ",
      "\"top level string " + long_text + "\"",
      "true",
      "[1,2,3,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "[1 2]",
      "[01]",
      "[1.]",
      "[1e]",
      "[-]",
      "[.5]",
      "[1x]",
      "[tru]",
      "[truex]",
      "[nulll]",
      "[\"a\"x]",
      "[\"unterminated",
      "[\"control \x01 char\"]",
      "[\"new\nline\"]",
      "[1] [2]",
      "[1]]",
      "{\"a\":1]",
      "[\"a\\q\"]",
      "[\"\\u12\"]",
      "[\"\\u12G4\"]",
      "[\"end\\",
      "[\x01]",
      "[\xc3\xa9]",
      "[\\\"]",
      std::string("[\"nul\0inside\"]", 14),
      std::string("[1,\0]", 5),
      "",
      "   ",
      "{",
      "[",
      "]",
      "{}{}",
  };
  for (const std::string& text : cases) {
    for (std::size_t shift = 0; shift < 66; ++shift) {
      const std::string source = std::string(shift, ' ') + text;
      expect_same_trees(source, fmt::format("shift {}: {}", shift, text));
      // The same text at the very end of a block, nothing after it.
      expect_same_trees(std::string(shift, '\n') + text + std::string(66 - shift, ' '),
                        fmt::format("tail {}: {}", shift, text));
    }
  }
}

// The structural pass indexes a document 8,192 bytes at a time; each case is moved across that
// edge inside an object that opened before it and closes after it.
TEST(Tokenizer, CasesAgreeAcrossTheIndexWindowEdge) {
  constexpr std::size_t kWindow = 8192;
  const std::vector<std::string> cases = {
      R"({"key": "value", "n": -12.5e3, "t": true, "f": false, "z": null})",
      R"([[], {}, [1, [2, [3]]], {"a": {"b": {}}}])",
      R"("escaped \" quote \\ and \u00e9")",
      "\"caf\xc3\xa9 \xff\"",
      R"(12345678901234567890)",
      R"([1, 2,])",
      R"({"a" 1})",
      R"({"a": 1,})",
      "[\"control \x01\"]",
      R"("unterminated)",
  };
  const std::string head = R"({"before": [1, {"x": "y"}], "pad": ")";
  const std::string tail = R"(, "after": [1, {"z": null}, "w"]})";
  for (const std::string& text : cases) {
    for (std::size_t shift = 0; shift < 72; ++shift) {
      // The case starts `shift` bytes before the edge, its key's colon just before it.
      const std::size_t start = kWindow - shift;
      const std::string prefix = head + std::string(start - head.size() - 8, 'p') + "\", \"c\": ";
      ASSERT_EQ(prefix.size(), start);
      const std::string source = prefix + text + tail;
      expect_same_trees(source, fmt::format("{} bytes before the edge: {}", shift, text));
    }
  }
}

TEST(Tokenizer, ChildCountsSaturateAsInTheCarefulTree) {
  std::string many = "[";
  for (int i = 0; i < 70000; ++i) many += i == 0 ? "1" : ",1";
  many += "]";
  expect_same_trees(many, "70,000 elements");
  const Tree tree = parse_tree(many);
  EXPECT_EQ(tree.nodes.front().children, kManyChildren);
  EXPECT_EQ(tree.nodes.front().extent, 70001u);
}

// Mutations of a real-looking document: byte flips, insertions and deletions of the bytes that
// matter to a tokenizer.
TEST(HostileInputsTokenizer, MutatedDocumentsAgree) {
  const std::string base =
      R"({"id": "1.20.1", "arguments": {"game": ["--username", {"rules": [{"action": "allow",)"
      R"( "features": {"is_demo_user": true}}], "value": "--demo"}], "jvm": ["-Dx=\"y\\z\""]},)"
      R"( "libraries": [{"name": "a:b:1.0", "downloads": {"artifact": {"sha1": "00ff", "size": )"
      R"(1234, "url": "https://example.com/a/b/1.0/b-1.0.jar"}}}], "time": -1.5e-3, "n": null})";
  const std::string alphabet =
      std::string("{}[]:,\"\\ \n\t0123456789-+.eEtrufalsn\x01\x7f\xc3\xa9\xff") +
      std::string(1, '\0');
  std::mt19937 random(20261227);
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      const char byte = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          if (at < text.size()) text[at] = byte;
          break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        default:
          if (at < text.size()) text.erase(at, 1);
          break;
      }
    }
    const std::string diff_fast = difference(text, TokenizerMode::Fast);
    const std::string diff_sse2 = difference(text, TokenizerMode::FastSse2);
    ASSERT_TRUE(diff_fast.empty() && diff_sse2.empty())
        << "round " << round << ": " << diff_fast << diff_sse2 << "\n"
        << text;
  }
}

}  // namespace
}  // namespace tarvin::utils::json::detail
