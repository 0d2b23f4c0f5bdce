// zuli-desktop as the end-to-end tests run it: the program's own command line
// and start-up with the program's application context, except that the update
// source is a loopback port nobody listens on, so that a run never leaves the
// machine.
#include "context/context.hpp"
#include "program_main.hpp"

int main(int argc, char** argv) {
  return zuli::program_main(argc, argv, [] {
    zuli::AppContext context = zuli::build_app_config();
    context.updater.manifest_url = "https://127.0.0.1:1/zuli-downloads/desktop/update.json";
    return context;
  });
}
