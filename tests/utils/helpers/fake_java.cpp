// A stand-in for a Java executable. What it does is set by files beside the name it was started
// under (argv[0]), so each test can place its own fakes:
//   <argv0>.stderr / <argv0>.stdout   bytes written to that stream
//   <argv0>.exit                      the exit code (decimal)
//   <argv0>.hang                      start a child that sleeps too, write "<pid> <child pid>" to
//                                     <argv0>.pids and never end
// Every run appends one line to <argv0>.runs.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool read_file(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return 127;
  std::string self = argv[0];
  {
    std::ofstream runs(self + ".runs", std::ios::app);
    runs << (argc > 1 ? argv[1] : "") << '\n';
  }
  std::string content;
  if (read_file(self + ".stdout", content)) write_all(STDOUT_FILENO, content);
  if (read_file(self + ".stderr", content)) write_all(STDERR_FILENO, content);
  if (read_file(self + ".hang", content)) {
    pid_t child = ::fork();
    if (child == 0) {
      while (true) ::pause();
    }
    {
      std::ofstream pids(self + ".pids");
      pids << ::getpid() << ' ' << child << '\n';
    }
    while (true) ::pause();
  }
  int code = 0;
  if (read_file(self + ".exit", content)) code = std::atoi(content.c_str());
  return code;
}
