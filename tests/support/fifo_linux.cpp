/*
 * Makes the FIFO with mkfifo, so an existing path gives false.
 */
#include "support/fifo.hpp"

#include <sys/stat.h>

namespace tarvin::test {

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

}  // namespace tarvin::test
