// Installs one update and exits: the program the kill-at-random-points test SIGKILLs mid-way.
// Usage: install_once URL SIGNATURE_BASE64 PUBKEY_BASE64 TARGET
#include <cstdio>

#include "updater/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: install_once URL SIGNATURE_BASE64 PUBKEY_BASE64 TARGET\n");
    return 2;
  }
  cnui::updater::UpdaterSettings s;
  s.pubkey = argv[3];
  s.install_target = argv[4];
  s.current_version = "0.8.97";
  s.platform = "linux-x86_64";  // what the test signs its archive as
  cnui::updater::AvailableUpdate u;
  u.version = "0.9.0";
  u.current_version = s.current_version;
  u.url = argv[1];
  u.signature = argv[2];
  auto r = cnui::updater::download_and_install(s, u, [](const std::string&) {});
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
