/*
 * Checks how Maven metadata XML is read into a list of versions, and which error text comes out
 * when it cannot be. Two helpers carry the tests: one returns the versions and reports an
 * unexpected error, the other returns the error message and reports an unexpected success. The
 * accepted inputs cover trimming, merged text, skipped elements and input after the root. The
 * refused inputs compare messages in full, so a change of wording or position in the reader shows
 * up here.
 */
#include "generate/loader/maven_metadata.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvin::generate {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> versions_of(std::string_view xml) {
  auto metadata = deserialize_neoforge_maven_metadata(xml);
  // EXPECT is used because gtest's ASSERT macros need a function returning void. It lets execution
  // go on, so the return below is what keeps an absent value from being read.
  EXPECT_TRUE(metadata) << (metadata ? "" : metadata.error().message());
  if (!metadata) return {};
  return metadata->versioning.versions.version;
}

std::string error_of(std::string_view xml) {
  auto metadata = deserialize_neoforge_maven_metadata(xml);
  EXPECT_FALSE(metadata);
  // After an unexpected success there is no error to read, so the empty string returned here makes
  // the caller's comparison fail as well.
  return metadata ? std::string() : metadata.error().message();
}

// The root's name plays no part, and latest and lastUpdated are passed over. Repeats are kept, so
// 20.4.237 is expected twice.
TEST(MavenMetadataReader, ReadsTheRunOfVersionsInDocumentOrder) {
  EXPECT_THAT(versions_of(R"(<?xml version="1.0" encoding="UTF-8"?>
<anything>
  <groupId>net.neoforged</groupId>
  <versioning>
    <latest>3</latest>
    <versions>
      <version>20.4.80-beta</version>
      <version>20.4.237</version>
      <version>20.4.237</version>
    </versions>
    <lastUpdated>20240101</lastUpdated>
  </versioning>
</anything>)"),
              ElementsAre("20.4.80-beta", "20.4.237", "20.4.237"));
}

TEST(MavenMetadataReader, TextRules) {
  struct Case {
    std::string xml;
    std::vector<std::string> expected;
  };
  // An empty version element still counts as an entry: the first row expects three strings, two of
  // them empty. A comment inside a version joins the text on both sides, so 2 and 3 become 23,
  // whereas a nested element in the same place is refused by the next test.
  const std::vector<Case> cases = {
      // Trimmed; empty and blank elements give empty entries.
      {"<m><versioning><versions><version>  1.0 \n</version><version/><version> </version>"
       "</versions></versioning></m>",
       {"1.0", "", ""}},
      // CDATA is text, merged with the text around it; entities and character references.
      {"<m><versioning><versions><version><![CDATA[2.0]]></version>"
       "<version>a<![CDATA[-b]]>-c</version><version>&lt;x&#65;&amp;</version>"
       "</versions></versioning></m>",
       {"2.0", "a-b-c", "<xA&"}},
      // Comments keep the run together and are skipped inside a text.
      {"<m><versioning><versions><version>1</version><!-- c --><version>2<!-- c -->3</version>"
       "</versions></versioning></m>",
       {"1", "23"}},
      // Other elements are skipped whole at every level, however deep; attributes never count.
      {"<m versioning=\"x\"><a><versioning><versions><version>no</version></versions></versioning>"
       "</a><versioning version=\"y\"><b><c><d/></c></b><versions versions=\"z\"><x><version>no"
       "</version></x><version id=\"1\">1</version><version>2</version><y/></versions><e/>"
       "</versioning><f>text</f></m>",
       {"1", "2"}},
      // A default namespace leaves names as written.
      {"<m xmlns=\"http://maven.apache.org/METADATA/1.1.0\"><versioning><versions>"
       "<version>1</version></versions></versioning></m>",
       {"1"}},
      // What follows the root is never read, not even when it is not well-formed.
      {"<m><versioning><versions><version>1</version></versions></versioning></m><<<&bad;", {"1"}},
      // Declarations, processing instructions and a doctype are passed over.
      {"<?xml version=\"1.0\"?><?pi data?><!DOCTYPE m><m><?pi?><versioning><versions>"
       "<version>1</version></versions></versioning></m>",
       {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(versions_of(c.xml), c.expected);
  }
}

// Messages starting with Custom concern the fields of the record, and those starting with Reader
// give the line and column in the XML where reading stopped.
TEST(MavenMetadataReader, Refusals) {
  struct Case {
    std::string xml;
    std::string message;
  };
  // The version elements must form one unbroken run. Another element or loose text between two of
  // them closes the run, so the later version is reported as a duplicate field and not appended.
  // Positions count from one: the cut-off input of 45 characters fails at 1:46, just past its end,
  // while an unfinished closing tag is reported at 1:36, where that tag begins. The entity is
  // refused at its declaration, at the opening quote in column 25, not where it is used.
  const std::vector<Case> cases = {
      {"<html><body>Not Found</body></html>", "Custom: missing field `versioning`"},
      {"<m><versioning></versioning></m>", "Custom: missing field `versions`"},
      {"<m><versioning><versions></versions></versioning></m>", "Custom: missing field `version`"},
      {"<m><versioning><versions><x><version>1</version></x></versions></versioning></m>",
       "Custom: missing field `version`"},
      {"<m><versioning><versions><version>1</version></versions></versioning>"
       "<versioning/></m>",
       "Custom: duplicate field `versioning`"},
      {"<m><versioning><versions><version>1</version></versions><versions/></versioning></m>",
       "Custom: duplicate field `versions`"},
      {"<m><versioning><versions><version>1</version><other/><version>2</version></versions>"
       "</versioning></m>",
       "Custom: duplicate field `version`"},
      {"<m><versioning><versions><version>1</version>text<version>2</version></versions>"
       "</versioning></m>",
       "Custom: duplicate field `version`"},
      // A prefixed element ends the run, whatever its local name.
      {"<m xmlns:p=\"urn:x\"><versioning><versions><version>1</version><p:version>2</p:version>"
       "<version>3</version></versions></versioning></m>",
       "Custom: duplicate field `version`"},
      {"<m xmlns:p=\"urn:x\"><p:versioning><versions><version>1</version></versions>"
       "</p:versioning></m>",
       "Custom: missing field `versioning`"},
      {"<m><versioning><versions><version><b/></version></versions></versioning></m>",
       "Expected end of element but got start of element b [attributes]"},
      {"<m><versioning><versions><version>1<b x=\"1\" y='a&amp;b'/></version></versions>"
       "</versioning></m>",
       "Expected end of element but got start of element b [attributes x=\"1\" y=\"a&b\"]"},
      {"", "Reader: 1:1 Unexpected end of stream: no root element found"},
      {"  \n ", "Reader: 2:2 Unexpected end of stream: no root element found"},
      {"<m><versioning><versions><version>1</version>",
       "Reader: 1:46 Unexpected end of stream: still inside the root element"},
      {"<m><versioning><versions><version>1</versio",
       "Reader: 1:36 Unexpected end of stream: still inside the root element"},
      {"<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">]><m>&a;</m>",
       "Reader: 1:25 This document is larger/more complex than allowed by the parser's "
       "configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(error_of(c.xml), c.message);
  }
}

// The stray closing tag arrives while versions and versioning are still open, so the reader's
// error comes out and no field is reported as missing. Only the start of the message is compared,
// which leaves the column and the wording free.
TEST(MavenMetadataReader, AReaderFailureBeforeTheRecordEndsWins) {
  // The mismatched tag comes before anything is missing.
  EXPECT_THAT(error_of("<m><versioning><versions><version>1</version></x>"),
              ::testing::StartsWith("Reader: 1:"));
  EXPECT_THAT(versions_of("<m><versioning><versions><version>1</version></versions></versioning>"
                          "</m>"),
              ElementsAre("1"));
  // A self-closed version is present with empty text, so this is one empty entry and not the
  // missing field error.
  EXPECT_THAT(versions_of("<m><versioning><versions><version/></versions></versioning></m>"),
              ElementsAre(""));
}

}  // namespace
}  // namespace tarvin::generate
