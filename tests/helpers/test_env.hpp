#pragma once
// A throw-away HOME and XDG folders for a test, so nothing touches the real user's files.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace cnui::test {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/cnui-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* d : {"home", "data", "state", "config", "cache", "corvantis"})
      std::filesystem::create_directories(root_ / d);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path corvantis() const { return root_ / "corvantis"; }
  // Environment entries for a child (the headless bridge).
  std::vector<std::string> env() const {
    return {"HOME=" + home().string(), "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(), "CORVANTIS_HOME=" + corvantis().string()};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace cnui::test
