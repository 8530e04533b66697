// Benchmark of the safe archive unpacking, run by hand (never by ctest):
//   bench_archive [--scale F] [--runs N] [--dir PATH] [--only speed|memory] [--kind tar.gz|tar.xz]
//                [--keep DIR]
// --scale sizes the tree (0.1 is a tenth of it); generating the archives is the slow part, and
// prints its progress on standard error.
// speed:  unpacks a generated runtime-like tree (about 24,000 small files in 3,000 folders up to ten
//         deep, 500 symbolic links, some 400 MB) as tar.gz and tar.xz with extract_archive_safely and
//         with GNU tar on the same archive, one after the other in each run, checks that both give
//         the same listing, and prints the median over the runs of GNU tar's time over ours.
// memory: unpacks archives of two sizes (8x apart) in a child process and compares the child's
//         peak resident memory (VmHWM); the run fails when the peak grows with the archive.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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
  ArchiveWriter w(out, kind,
                  kind == "tar.xz" ? "xz:compression-level=" + std::to_string(xz_level) + ",xz:threads=0" : "");
  w.add(cnui::test::dir("node-v0-test/"));
  w.add_streamed(
      "node-v0-test/bin/node", shape.big_size, [](std::string& c, std::size_t at) { fill_mixed(c, at, 1); }, 0755);
  w.add(cnui::test::symlink_to("node-v0-test/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"));
  for (std::size_t i = 0; i < shape.files; ++i) {
    std::size_t size = shape.small_size / 2 + (i * 7919) % shape.small_size;
    std::string path =
        "node-v0-test/lib/node_modules/pkg" + std::to_string(i % 97) + "/lib/f" + std::to_string(i) + ".js";
    w.add_streamed(path, size, [i](std::string& c, std::size_t at) { fill_mixed(c, at, i + 2); });
  }
  w.close();
  return fs::file_size(out);
}

// The shape of a runtime's tree: folders nested a few deep under lib/node_modules, each holding
// some small files, with links between neighbours. Written depth-first, as tar writes a tree.
struct Tree {
  std::size_t folders, files, links, mean_size;
};

std::uint64_t generate_tree(const fs::path& out, const std::string& kind, const Tree& t) {
  ArchiveWriter w(out, kind, kind == "tar.xz" ? "xz:compression-level=6,xz:threads=4" : "");
  std::vector<std::vector<std::size_t>> children(t.folders);
  for (std::size_t i = 1; i < t.folders; ++i) children[(i - 1) / 4].push_back(i);
  std::vector<std::string> names(t.folders);
  names[0] = "node-v0-test/lib/node_modules";
  w.add(cnui::test::dir("node-v0-test/"));
  w.add(cnui::test::dir("node-v0-test/lib/"));
  std::size_t file_no = 0, link_no = 0, reported = 0;
  auto files_in = [&](std::size_t f) { return t.files / t.folders + (f < t.files % t.folders ? 1 : 0); };
  auto links_in = [&](std::size_t f) { return t.links / t.folders + (f < t.links % t.folders ? 1 : 0); };
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    std::size_t f = stack.back();
    stack.pop_back();
    w.add(cnui::test::dir(names[f] + "/"));
    std::size_t first = file_no;
    if (file_no >= reported + t.files / 10 || file_no == 0) {
      // Compressing takes a while on a busy machine: show that it moves.
      std::fprintf(stderr, "  %s: %zu of %zu files written\n", kind.c_str(), file_no, t.files);
      reported = file_no;
    }
    for (std::size_t k = 0; k < files_in(f); ++k, ++file_no) {
      std::size_t size = t.mean_size / 4 + (file_no * 7919) % (t.mean_size * 3 / 2);
      w.add_streamed(
          names[f] + "/f" + std::to_string(file_no) + ".js", size,
          [file_no](std::string& c, std::size_t at) { fill_mixed(c, at, file_no + 2); },
          file_no % 10 == 0 ? 0755 : 0644);
    }
    for (std::size_t k = 0; k < links_in(f) && files_in(f) > 0; ++k, ++link_no) {
      // Half point at a file beside them, half at their own folder by way of its parent.
      // Appended, not `"f" + std::to_string(...)`: g++ 12 at -O3 misreads that operator+ (-Wrestrict).
      std::string target = "f";
      target += std::to_string(first + k % files_in(f));
      target += ".js";
      if (link_no % 2 == 1 && f > 0) target = "../" + names[f].substr(names[f].rfind('/') + 1);
      w.add(cnui::test::symlink_to(names[f] + "/l" + std::to_string(k), target));
    }
    for (auto it = children[f].rbegin(); it != children[f].rend(); ++it) {
      names[*it] = names[f] + "/m" + std::to_string(*it);
      stack.push_back(*it);
    }
  }
  w.close();
  return fs::file_size(out);
}

struct ChildResult {
  int status = -1;
};

// With `discard_output`, the child's standard output goes to /dev/null.
ChildResult run_child(const std::vector<std::string>& args, bool discard_output = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (discard_output) posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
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

// Every path with its type, mode, size and link text: two unpacked trees must list the same.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string line = e.path().lexically_relative(root).string() + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) line += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(e.path()).string();
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int bench_speed(const fs::path& work, double scale, int runs, const std::string& only_kind, const fs::path& keep) {
  Tree tree{static_cast<std::size_t>(3000 * scale), static_cast<std::size_t>(24000 * scale),
            static_cast<std::size_t>(500 * scale), 17 * 1024};
  std::printf("speed: %zu files (~%zu KiB on average) in %zu folders, %zu symbolic links\n", tree.files,
              tree.mean_size / 1024, tree.folders, tree.links);
  int failures = 0;
  for (std::string kind : {"tar.gz", "tar.xz"}) {
    if (!only_kind.empty() && kind != only_kind) continue;
    fs::path archive = work / ("speed." + kind);
    auto t0 = std::chrono::steady_clock::now();
    auto size = generate_tree(archive, kind, tree);
    std::printf("  %s: archive %.1f MB, generated in %.1f s\n", kind.c_str(), size / 1e6, seconds_since(t0));
    std::vector<double> ours, theirs, decode;
    fs::path a = work / "ours", b = work / "gnu";
    for (int r = 0; r < runs; ++r) {
      auto run_ours = [&] {
        fresh(a);
        ::sync();
        auto t = std::chrono::steady_clock::now();
        auto s = cnui::extract_archive_safely(archive, a, kind);
        ours.push_back(seconds_since(t));
        if (!s.ok()) std::printf("  extract_archive_safely failed: %s\n", s.error().c_str());
        return s.ok();
      };
      auto run_tar = [&] {
        fresh(b);
        ::sync();
        auto t = std::chrono::steady_clock::now();
        auto c = run_child({"tar", kind == "tar.gz" ? "-xzf" : "-xJf", archive.string(), "-C", b.string()});
        theirs.push_back(seconds_since(t));
        if (c.status != 0) std::printf("  GNU tar failed (status %d)\n", c.status);
        return c.status == 0;
      };
      // Turns alternate, so neither always finds the other's writes still going to disk.
      bool fine = r % 2 == 0 ? run_ours() && run_tar() : run_tar() && run_ours();
      if (!fine) return 1;
      // The floor of both: GNU tar's decompressor alone, decoding the archive to nowhere.
      auto t = std::chrono::steady_clock::now();
      run_child({kind == "tar.gz" ? "gzip" : "xz", "-dc", archive.string()}, true);
      decode.push_back(seconds_since(t));
      std::printf("    run %d: ours %.3f s, GNU tar %.3f s, ratio %.2f; %s -dc alone %.3f s\n", r + 1, ours.back(),
                  theirs.back(), theirs.back() / ours.back(), kind == "tar.gz" ? "gzip" : "xz", decode.back());
    }
    auto [n_a, bytes_a] = tree_summary(a);
    if (listing(a) != listing(b)) {
      std::printf("  MISMATCH: the two unpacked trees differ\n");
      ++failures;
    }
    std::vector<double> speed, floor;  // GNU tar's time over ours, and over the decoder's alone, per run
    for (std::size_t i = 0; i < ours.size(); ++i) {
      speed.push_back(theirs[i] / ours[i]);
      floor.push_back(theirs[i] / decode[i]);
    }
    std::printf(
        "  %s: extract_archive_safely %.3f s, GNU tar %.3f s (medians of %d), speed ratio ours/tar = %.2f "
        "(median of pairs; %zu files, %.1f MB unpacked)\n",
        kind.c_str(), median(ours), median(theirs), runs, median(speed), n_a, bytes_a / 1e6);
    std::printf(
        "  %s: GNU tar's decompressor alone %.3f s (median); GNU tar / its decompressor alone = %.2f (median of "
        "runs), the most an unpacker whose decoder is no faster can reach\n",
        kind.c_str(), median(decode), median(floor));
    fs::remove_all(a);
    fs::remove_all(b);
    if (!keep.empty()) {
      fs::copy_file(archive, keep / archive.filename(), fs::copy_options::overwrite_existing);
      std::printf("  kept %s\n", (keep / archive.filename()).c_str());
    }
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
  // Each line as it is written, also into a pipe: a long run shows where it is.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "--extract") {
    auto r = cnui::extract_archive_safely(args[1], args[2], args[3]);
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
  std::string only, kind;
  fs::path keep;  // where the speed archives are copied to, for profiling by hand
  fs::path dir = fs::temp_directory_path();
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--scale") scale = std::atof(args[i + 1].c_str());
    else if (args[i] == "--runs") runs = std::max(1, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--dir") dir = args[i + 1];
    else if (args[i] == "--only") only = args[i + 1];
    else if (args[i] == "--kind") kind = args[i + 1];
    else if (args[i] == "--keep") keep = args[i + 1];
  }
  std::string tmpl = (dir / "cnui-bench-archive-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  fs::path work = tmpl;
  std::string self = fs::canonical("/proc/self/exe").string();
  int failures = 0;
  if (only.empty() || only == "speed") failures += bench_speed(work, scale, runs, kind, keep);
  if (only.empty() || only == "memory") failures += bench_memory(work, self, scale);
  fs::remove_all(work);
  std::printf(failures == 0 ? "bench_archive: ok\n" : "bench_archive: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
