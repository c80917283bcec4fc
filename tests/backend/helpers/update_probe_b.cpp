// The "new launcher" of the self-update tests: writes its arguments, one a line, to the marker
// file named by the environment variable TARVIN_UPDATE_MARKER. The marker appears whole (written
// beside it, then renamed), so a test that sees it can read it at once.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* marker = std::getenv("TARVIN_UPDATE_MARKER");
  if (marker == nullptr) return 2;
  const std::string written = std::string(marker) + ".tmp";
  std::FILE* file = std::fopen(written.c_str(), "wb");  // lines end in LF on Windows too
  if (file == nullptr) return 2;
  for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  if (std::fclose(file) != 0 || std::rename(written.c_str(), marker) != 0) return 2;
  return 0;
}
