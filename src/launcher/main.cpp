#include "launcher/launcher.hpp"

int main() { return tarvin::launcher::launcher_main(); }
