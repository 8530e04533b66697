// The end-to-end tests' window: the product's window code with WebDriver automation allowed.
// Only WebKitWebDriver starts it (it names the inspector port in WEBKIT_INSPECTOR_SERVER and
// passes "--automation" first); the rest of the run comes from the test's environment (home
// folders, hosts, the stand-in program's scenario) and, for the self-updater, from these options:
//   --updater-endpoint=URL  --updater-pubkey=BASE64  --updater-target=PATH
// (all three or none; none leaves the product's compiled-in updater settings).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "shell/window.hpp"
#include "support/build_config.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--automation") != 0 || !std::getenv("WEBKIT_INSPECTOR_SERVER")) {
    std::fprintf(stderr,
                 "e2e_window: started by WebKitWebDriver only (\"--automation\" and WEBKIT_INSPECTOR_SERVER)\n");
    return 2;
  }
  std::string endpoint, pubkey, target;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    auto take = [&](std::string_view name, std::string& into) {
      if (!a.starts_with(name)) return false;
      into = a.substr(name.size());
      return true;
    };
    if (!take("--updater-endpoint=", endpoint) && !take("--updater-pubkey=", pubkey) &&
        !take("--updater-target=", target)) {
      std::fprintf(stderr, "e2e_window: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  cnui::WindowOptions opts;
  opts.allow_automation = true;
  if (!endpoint.empty() || !pubkey.empty() || !target.empty()) {
    if (endpoint.empty() || pubkey.empty() || target.empty()) {
      std::fprintf(stderr, "e2e_window: the updater options go together\n");
      return 2;
    }
    cnui::updater::UpdaterSettings s;
    s.endpoint = endpoint;
    s.pubkey = pubkey;
    s.install_target = target;
    s.current_version = cnui::build::kVersion;
    s.platform = std::string(cnui::updater::current_platform());
    opts.updater = std::move(s);
  }
  return cnui::run_window(std::move(opts));
}
