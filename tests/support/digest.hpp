#pragma once

// Expected digests for tests, computed in one call of OpenSSL's one-shot API, so they do not
// depend on the streaming digests the program uses.

#include <string>
#include <string_view>

namespace tarvin::test {

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace tarvin::test
