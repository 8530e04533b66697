// The end-to-end tests' window: the product's window code with WebDriver automation allowed.
// Only WebKitWebDriver starts it (it names the inspector port in WEBKIT_INSPECTOR_SERVER and
// passes "--automation"); everything else about the run comes from the test's environment
// (home folders, hosts, the stand-in program's scenario).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/window.hpp"

int main(int argc, char** argv) {
  bool automation = argc == 2 && std::strcmp(argv[1], "--automation") == 0;
  if (!automation || !std::getenv("WEBKIT_INSPECTOR_SERVER")) {
    std::fprintf(stderr, "e2e_window: started by WebKitWebDriver only (\"--automation\" and WEBKIT_INSPECTOR_SERVER)\n");
    return 2;
  }
  cnui::WindowOptions opts;
  opts.allow_automation = true;
  return cnui::run_window(opts);
}
