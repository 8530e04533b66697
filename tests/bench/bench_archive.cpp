// Benchmark of the safe archive unpacking, run by hand (never by ctest):
//   bench_archive [--scale F] [--runs N] [--dir PATH] [--only speed|memory]
// speed:  unpacks a generated tar.gz and tar.xz (tens of MB, thousands of files) with
//         extract_archive_safely and with GNU tar on the same archive, and prints the time ratio.
// memory: unpacks archives of two sizes (8x apart) in a child process and compares the child's
//         peak resident memory (VmHWM); the run fails when the peak grows with the archive.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "support/archive.hpp"

extern char** environ;

namespace fs = std::filesystem;
using cnui::test::ArchiveItem;
using cnui::test::ArchiveWriter;

namespace {

// Data that compresses about 2:1, like a mix of code and binaries.
void fill_mixed(std::string& chunk, std::size_t at, std::uint64_t seed) {
  static const char text[] =
      "function require(module) { return cache[module] || load(module); } // node runtime library text\n";
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + at + 1;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    std::size_t pos = at + i;
    if ((pos / 64) % 2 == 0) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      chunk[i] = static_cast<char>(x);
    } else {
      chunk[i] = text[pos % (sizeof text - 1)];
    }
  }
}

struct Shape {
  std::size_t files;       // small files spread over folders
  std::size_t small_size;  // average size of a small file
  std::size_t big_size;    // one large file, like the runtime's executable
};

std::uint64_t generate(const fs::path& out, const std::string& kind, const Shape& shape, int xz_level) {
  ArchiveWriter w(out, kind, kind == "tar.xz" ? "xz:compression-level=" + std::to_string(xz_level) + ",xz:threads=0" : "");
  w.add(cnui::test::dir("node-v0-test/"));
  w.add_streamed("node-v0-test/bin/node", shape.big_size,
                 [](std::string& c, std::size_t at) { fill_mixed(c, at, 1); }, 0755);
  w.add(cnui::test::symlink_to("node-v0-test/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"));
  for (std::size_t i = 0; i < shape.files; ++i) {
    std::size_t size = shape.small_size / 2 + (i * 7919) % shape.small_size;
    std::string path = "node-v0-test/lib/node_modules/pkg" + std::to_string(i % 97) + "/lib/f" +
                       std::to_string(i) + ".js";
    w.add_streamed(path, size, [i](std::string& c, std::size_t at) { fill_mixed(c, at, i + 2); });
  }
  w.close();
  return fs::file_size(out);
}

struct ChildResult {
  int status = -1;
};

ChildResult run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    return {};
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {status};
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void fresh(const fs::path& p) {
  fs::remove_all(p);
  fs::create_directories(p);
}

std::pair<std::size_t, std::uintmax_t> tree_summary(const fs::path& root) {
  std::size_t n = 0;
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink()) {
      ++n;
      bytes += e.file_size();
    }
  }
  return {n, bytes};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int bench_speed(const fs::path& work, double scale, int runs) {
  Shape shape{static_cast<std::size_t>(4000 * scale), 12 * 1024, static_cast<std::size_t>(48e6 * scale)};
  std::printf("speed: %zu small files (~%zu KiB each) and one %.0f MB file\n", shape.files,
              shape.small_size / 1024, shape.big_size / 1e6);
  int failures = 0;
  for (std::string kind : {"tar.gz", "tar.xz"}) {
    fs::path archive = work / ("speed." + kind);
    auto t0 = std::chrono::steady_clock::now();
    auto size = generate(archive, kind, shape, 6);
    std::printf("  %s: archive %.1f MB, generated in %.1f s\n", kind.c_str(), size / 1e6, seconds_since(t0));
    std::vector<double> ours, theirs;
    fs::path a = work / "ours", b = work / "gnu";
    for (int r = 0; r < runs; ++r) {
      fresh(a);
      t0 = std::chrono::steady_clock::now();
      auto s = cnui::commands::extract_archive_safely(archive, a, kind);
      ours.push_back(seconds_since(t0));
      if (!s.ok()) {
        std::printf("  extract_archive_safely failed: %s\n", s.error().c_str());
        return 1;
      }
      fresh(b);
      t0 = std::chrono::steady_clock::now();
      auto c = run_child({"tar", kind == "tar.gz" ? "-xzf" : "-xJf", archive.string(), "-C", b.string()});
      theirs.push_back(seconds_since(t0));
      if (c.status != 0) {
        std::printf("  GNU tar failed (status %d)\n", c.status);
        return 1;
      }
    }
    auto [n_a, bytes_a] = tree_summary(a);
    auto [n_b, bytes_b] = tree_summary(b);
    if (n_a != n_b || bytes_a != bytes_b) {
      std::printf("  MISMATCH: ours %zu files / %ju bytes, GNU tar %zu files / %ju bytes\n", n_a, bytes_a, n_b,
                  bytes_b);
      ++failures;
    }
    double m_ours = median(ours), m_theirs = median(theirs);
    std::printf("  %s: extract_archive_safely %.3f s, GNU tar %.3f s (median of %d), ratio ours/tar = %.2f "
                "(%zu files, %.1f MB unpacked)\n",
                kind.c_str(), m_ours, m_theirs, runs, m_ours / m_theirs, n_a, bytes_a / 1e6);
    fs::remove_all(a);
    fs::remove_all(b);
    fs::remove(archive);
  }
  return failures;
}

int bench_memory(const fs::path& work, const std::string& self, double scale) {
  std::printf("memory: peak resident memory of a child that unpacks archives 8x apart in size\n");
  int failures = 0;
  for (std::string kind : {"tar.gz", "tar.xz", "zip"}) {
    long peaks[2] = {0, 0};
    double sizes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      double f = (i == 0 ? 1.0 : 8.0) * scale;
      Shape shape{static_cast<std::size_t>(500 * f), 8 * 1024, static_cast<std::size_t>(16e6 * f)};
      fs::path archive = work / ("memory." + kind);
      generate(archive, kind, shape, 1);
      fs::path out = work / "memory-out";
      fresh(out);
      fs::path hwm = work / "hwm";
      auto c = run_child({self, "--extract", archive.string(), out.string(), kind, hwm.string()});
      if (c.status != 0) {
        std::printf("  %s: the child failed (status %d)\n", kind.c_str(), c.status);
        return 1;
      }
      std::ifstream(hwm) >> peaks[i];
      sizes[i] = static_cast<double>(tree_summary(out).second);
      fs::remove_all(out);
      fs::remove(archive);
    }
    long growth = peaks[1] - peaks[0];
    // Flat: eight times the data may cost at most 4 MiB more (allocator and page-cache noise).
    bool flat = growth <= 4 * 1024;
    if (!flat) ++failures;
    std::printf("  %s: %.0f MB unpacked -> peak %ld KiB; %.0f MB unpacked -> peak %ld KiB; growth %ld KiB: %s\n",
                kind.c_str(), sizes[0] / 1e6, peaks[0], sizes[1] / 1e6, peaks[1], growth,
                flat ? "flat" : "GROWS WITH THE ARCHIVE");
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "--extract") {
    auto r = cnui::commands::extract_archive_safely(args[1], args[2], args[3]);
    if (!r.ok()) std::fprintf(stderr, "%s\n", r.error().c_str());
    // The peak of this process's own memory map (getrusage would also count the parent's peak
    // from before the exec).
    std::ifstream status("/proc/self/status");
    std::ofstream out(args[4]);
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) out << std::strtol(line.c_str() + 6, nullptr, 10) << "\n";
    }
    return r.ok() ? 0 : 1;
  }
  double scale = 1.0;
  int runs = 3;
  std::string only;
  fs::path dir = fs::temp_directory_path();
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--scale") scale = std::atof(args[i + 1].c_str());
    else if (args[i] == "--runs") runs = std::max(1, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--dir") dir = args[i + 1];
    else if (args[i] == "--only") only = args[i + 1];
  }
  std::string tmpl = (dir / "cnui-bench-archive-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  fs::path work = tmpl;
  std::string self = fs::canonical("/proc/self/exe").string();
  int failures = 0;
  if (only.empty() || only == "speed") failures += bench_speed(work, scale, runs);
  if (only.empty() || only == "memory") failures += bench_memory(work, self, scale);
  fs::remove_all(work);
  std::printf(failures == 0 ? "bench_archive: ok\n" : "bench_archive: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
