// The program's command line: reads the options, picks the shell and hands
// over to run_app.
#include "program_main.hpp"

#include "clipboard/gtk/gtk_clipboard.hpp"
#include "improve/improve.hpp"
#include "lib.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/headless/headless_shell.hpp"

#include <cstdio>
#include <string_view>

namespace {

// Printed exactly as written to standard output by --help or -h; nothing else in the program reads
// it.
constexpr std::string_view help_text =
    "Usage: zuli-desktop [--headless]\n"
    "\n"
    "The desktop agent: types what the paired phone dictates and serves its\n"
    "remote-control requests, from the tray.\n"
    "\n"
    "Options:\n"
    "  --headless   run without a display, with the headless shell (also chosen\n"
    "               when no X11 display can be opened)\n"
    "  --help       show this text and exit\n"
    "\n"
    "Environment:\n"
    "  DISPLAY             the X11 display of the windows\n"
    "  ZULI_RELAY_URL      relay base address (default https://relay.zuli.app)\n"
    "  ZULI_LOG            log filter, e.g. \"info,zuli_desktop_lib::connection=debug\"\n"
    "                      (default \"info\")\n"
    "  ZULI_LOG_STYLE      log colours: auto, always or never (default auto)\n"
    "  ZULI_SECRET_FILE    keep the credentials in this file instead of the Secret\n"
    "                      Service (local runs and tests only)\n"
    "  ZULI_SHELL_TRACE    file that receives one JSON line per shell act (tests)\n"
    "  ZULI_SHELL_CONTROL  file or FIFO of JSON-line shell requests (tests)\n"
    "  XDG_CONFIG_HOME     config directory base ($XDG_CONFIG_HOME/zuli,\n"
    "                      else $HOME/.config/zuli)\n"
    "  XDG_DATA_HOME       local data directory base ($XDG_DATA_HOME/zuli,\n"
    "                      else $HOME/.local/share/zuli)\n"
    "  HOME                the fallback for both\n"
    "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
    "                      the interface language while the language setting is\n"
    "                      \"system\" (the default): the first name set among the\n"
    "                      entries of LANGUAGE (a colon list), LC_ALL, LC_MESSAGES\n"
    "                      and LANG decides: Korean when its language is ko\n"
    "                      (\"ko\", \"ko_KR.UTF-8\"), else English\n";

}  // namespace

namespace zuli {

int program_main(int argc, char** argv, std::function<AppContext()> build_context) {
  bool headless = false;
  // Options are handled in order, so an unknown option before --help ends with status 2 and no
  // help text is printed.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The short -h is accepted as well, although the text lists only --help.
    if (arg == "--help" || arg == "-h") {
      std::fwrite(help_text.data(), 1, help_text.size(), stdout);
      return 0;
    }
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    // The refused argument is quoted back, and the run ends with status 2 before any shell or
    // context is built.
    std::fprintf(stderr,
                 "zuli-desktop: unknown option '%s'\nTry 'zuli-desktop --help' for the options.\n",
                 argv[i]);
    return 2;
  }
  zuli::AppOptions options;
  options.build_context = std::move(build_context);
  // The GTK shell is chosen only when --headless is absent and a display can be opened; otherwise
  // the headless shell is used even without the option.
  if (!headless && zuli::gtk_display_available()) {
    // The options read the environment through the same getenv that AppOptions holds, and receive
    // the full argv including the program name.
    auto gtk = zuli::GtkShellOptions::from_env(options.getenv);
    gtk.argv.assign(argv, argv + argc);
    // URLs are opened through the xdg-open launcher; its result is dropped, so a failed open goes
    // unreported here.
    gtk.open_external = [](const std::string& url) {
      zuli::XdgOpenLauncher launcher;
      (void)launcher.open_url(url);
    };
    // The lambda is mutable so it can move the captured options into make_gtk_shell; only the
    // first call gets them whole.
    options.make_shell = [gtk = std::move(gtk)]() mutable {
      return zuli::make_gtk_shell(std::move(gtk));
    };
    // Clipboard work is posted to the shell's main thread; the shell is captured by reference, so
    // it must outlive the clipboard.
    options.make_clipboard = [](zuli::Shell& shell) {
      return zuli::make_gtk_clipboard(
          [&shell](std::function<void()> work) { shell.post_to_main(std::move(work)); });
    };
  } else {
    // getenv is copied into the factory, so the headless options read the same environment source
    // as the rest of the run.
    options.make_shell = [getenv = options.getenv] {
      return std::make_unique<zuli::HeadlessShell>(zuli::HeadlessOptions::from_env(getenv));
    };
  }
  zuli::run_app(std::move(options));
}

}  // namespace zuli
