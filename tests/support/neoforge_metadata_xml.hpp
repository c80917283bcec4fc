#pragma once

// The NeoForge repository's maven-metadata.xml for the versions of the NeoForge fixture (a JSON
// list), written by python3's ElementTree in ISO-8859-1 with one non-ASCII text, the way the
// repository may serve it:
//
//   server.serve(path, {.body = test::neoforge_metadata_xml(temp.path()),
//                       .content_type = "text/xml; charset=ISO-8859-1"});

#include <filesystem>
#include <string>

namespace tarvin::test {

// The document's bytes ("" when the writer failed, which fails the test); `dir` holds the script
// and the output.
std::string neoforge_metadata_xml(const std::filesystem::path& dir);

}  // namespace tarvin::test
