// A stand-in for a Java executable. What it does is set by files beside the name it was started
// under (argv[0]), so each test can place its own fakes:
//   <argv0>.stderr / <argv0>.stdout   bytes written to that stream
//   <argv0>.exit                      the exit code (decimal)
//   <argv0>.hang                      start a child that sleeps too, write "<pid> <child pid>" to
//                                     <argv0>.pids and never end
// Every run appends one line to <argv0>.runs.

#include "fake_java.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool read_file(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void write_all(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return 127;
  fake_java::start(argv[0]);
  std::string self = argv[0];
  {
    std::ofstream runs(self + ".runs", std::ios::app);
    runs << (argc > 1 ? argv[1] : "") << '\n';
  }
  std::string content;
  if (read_file(self + ".stdout", content)) write_all(stdout, content);
  if (read_file(self + ".stderr", content)) write_all(stderr, content);
  if (read_file(self + ".hang", content)) fake_java::hang_with_a_child(self + ".pids");
  int code = 0;
  if (read_file(self + ".exit", content)) code = std::atoi(content.c_str());
  return code;
}
