// The "new launcher" of the self-update tests: writes its arguments, one a line, to the marker
// file named by the environment variable TARVIN_UPDATE_MARKER.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* marker = std::getenv("TARVIN_UPDATE_MARKER");
  if (marker == nullptr) return 2;
  std::FILE* file = std::fopen(marker, "w");
  if (file == nullptr) return 2;
  for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  std::fclose(file);
  return 0;
}
