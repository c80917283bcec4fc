#pragma once

// Gzip files for the readers of compressed logs, made with zlib in the test itself so that no
// outside program (gzip, python3) is needed on any system.
//
//   write_file(dir / "old.log.gz", test::gzip({"first member\n", "second member\n"}));

#include <string>
#include <vector>

namespace tarvin::test {

// The bytes of a gzip file with one member per part, in order (no parts: no bytes).
std::string gzip(const std::vector<std::string>& members);

}  // namespace tarvin::test
