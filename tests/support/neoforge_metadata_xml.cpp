/*
 * Writes a small Python script into the given directory, runs it over the JSON fixture and returns
 * the bytes of the XML it wrote.
 */
#include "support/neoforge_metadata_xml.hpp"

#include <gtest/gtest.h>

#include "support/python.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {

std::string neoforge_metadata_xml(const std::filesystem::path& dir) {
  const std::filesystem::path script = dir / "write_xml.py";
  const std::filesystem::path out = dir / "maven-metadata.xml";
  write_file(script, R"(import json, sys
import xml.etree.ElementTree as ET
versions = json.load(open(sys.argv[1]))
root = ET.Element('metadata')
ET.SubElement(root, 'groupId').text = 'net.neoforged'
ET.SubElement(root, 'name').text = 'N\u00e9oForge'
versioning = ET.SubElement(root, 'versioning')
ET.SubElement(versioning, 'latest').text = versions[-1]
listed = ET.SubElement(versioning, 'versions')
for v in versions:
    ET.SubElement(listed, 'version').text = v
ET.ElementTree(root).write(sys.argv[2], encoding='ISO-8859-1', xml_declaration=True)
)");
  const std::filesystem::path fixture =
      std::filesystem::path(TARVIN_FIXTURES_DIR) / "upstream" / "neoforge" / "maven-metadata.json";
  auto ran = run_python3({python_path(script), python_path(fixture), python_path(out)});
  // EXPECT, as ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(ran) << ran.error();
  if (ran) {
    EXPECT_EQ(ran->code, 0) << ran->errors;
  }
  return read_file(out);
}

}  // namespace tarvin::test
