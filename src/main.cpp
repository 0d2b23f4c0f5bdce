// zuli-desktop: the process entry.
#include "context/context.hpp"
#include "program_main.hpp"

int main(int argc, char** argv) {
  return zuli::program_main(argc, argv, zuli::build_app_config);
}
