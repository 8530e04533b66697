// The "new release" the end-to-end update flow installs through scripts/release.sh: it writes its
// arguments, one per line, to "new-program-ran.txt" in the folder above its own, and ends.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 1;
  std::filesystem::path marker = self.parent_path().parent_path() / "new-program-ran.txt";
  std::FILE* f = std::fopen(marker.c_str(), "w");
  if (f == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  return std::fclose(f) == 0 ? 0 : 1;
}
