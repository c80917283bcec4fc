// A library that says "unloaded" on standard output when its unload code runs (its static
// objects' destructors, run from the system's unload of the library).

#include <cstdio>

#ifdef _WIN32
#define TARVIN_WITNESS_EXPORT __declspec(dllexport)
#else
#define TARVIN_WITNESS_EXPORT __attribute__((visibility("default")))
#endif

namespace {

struct Witness {
  ~Witness() {
    std::fputs("unloaded", stdout);
    std::fflush(stdout);
  }
};

Witness g_witness;

}  // namespace

extern "C" TARVIN_WITNESS_EXPORT int unload_witness_loaded() { return 1; }
