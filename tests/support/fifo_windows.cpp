/*
 * Creates nothing and gives false for whatever path it is handed.
 */
#include "support/fifo.hpp"

namespace tarvin::test {

bool make_fifo(const std::filesystem::path&) { return false; }

}  // namespace tarvin::test
