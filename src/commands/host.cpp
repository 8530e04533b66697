/*
 * Reports the machine's hardware, system and docking tools as JSON. system_info reads the
 * processor and release files, runs a display report program for the graphics adapter and derives
 * the tier from its memory. docking_capabilities looks for vina and obabel on the path and asks
 * each one found for its version. The parsers work on text already read, and missing facts become
 * empty fields, "Unknown" or 0 rather than errors.
 */
#include "commands/host.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "support/files.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

namespace {

// An empty file gives an empty string, not nothing. Reading to the end, without asking for a size
// first, suits /proc files, which report size 0.
std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A finite decimal number filling the whole word ("1536", "1.5", "2e3", "+8").
std::optional<double> parse_decimal(std::string_view word) {
  // from_chars takes no leading '+', so it is removed by hand; the inner test keeps "+-5" from
  // passing as -5.
  if (!word.empty() && word[0] == '+') {
    word.remove_prefix(1);
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) return std::nullopt;
  }
  if (word.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v, std::chars_format::general);
  // The end test refuses "1536MB" as one word; isfinite refuses "inf" and "nan", which from_chars
  // accepts.
  if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The video memory of a "VRAM ...:" line's rest, in GiB.
std::optional<double> parse_vram(std::string_view rest) {
  auto words = split_white_space(trim_unicode(rest));
  if (words.size() < 2) return std::nullopt;
  auto number = parse_decimal(words[0]);
  if (!number) return std::nullopt;
  std::string unit = ascii_upper(words[1]);
  if (unit == "GB") return *number;
  // 1536 MB gives 1.5; the KB divisor below is 1024 * 1024.
  if (unit == "MB") return *number / 1024.0;
  if (unit == "KB") return *number / 1048576.0;
  return std::nullopt;
}

double gib(std::uint64_t bytes) { return std::ldexp(static_cast<double>(bytes), -30); }

std::string unquote_os_release(std::string_view v) {
  // The length test keeps a lone quote from serving as both ends.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Skips the backslash only before the four characters listed: a\$b becomes a$b, while a\nb
      // keeps its backslash.
      if (v[i] == '\\' && i + 1 < v.size() && std::string_view("$\"\\`").find(v[i + 1]) != std::string_view::npos) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// The first file that can be read decides, even if it lacks a name or version; the two are not
// merged.
OsRelease read_os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto text = read_file(path)) return parse_os_release(*text);
  // No release file: the kernel's own name and release.
  OsRelease r;
  struct utsname u {};
  if (::uname(&u) == 0) {
    r.name = decode_utf8_lossy(u.sysname);
    r.version = decode_utf8_lossy(u.release);
  }
  return r;
}

// A program that exits with a failure still yields its Output; only a failed run gives nothing.
Task<std::optional<Output>> probe(std::filesystem::path program, std::string arg) {
  SpawnOptions opts;
  opts.program = program.string();
  opts.args = {std::move(arg)};
  auto r = co_await run(std::move(opts), RunLimits{});
  if (!r) co_return std::nullopt;
  co_return std::move(r).value();
}

}  // namespace

// total_memory is a callback, so it is asked only when a named adapter has no usable memory line.
// Without a name, missing memory stays empty.
GpuInfo parse_display_report(std::string_view output, const std::function<std::uint64_t()>& total_memory) {
  GpuInfo gpu;
  for (const auto& raw : split_lines(decode_utf8_lossy(output))) {
    std::string line = trim_unicode(raw);
    constexpr std::string_view chipset = "Chipset Model:";
    if (!gpu.name && starts_with(line, chipset)) gpu.name = trim_unicode(std::string_view(line).substr(chipset.size()));
    // parse_vram may return nothing, which leaves this open for a later memory line.
    if (!gpu.vram_gb) {
      for (std::string_view label : {"VRAM (Total):", "VRAM (Dynamic, Max):"}) {
        if (starts_with(line, label)) {
          gpu.vram_gb = parse_vram(std::string_view(line).substr(label.size()));
          break;
        }
      }
    }
  }
  // An adapter without a usable memory line shares the machine's memory.
  if (gpu.name && !gpu.vram_gb) gpu.vram_gb = gib(total_memory());
  return gpu;
}

Task<GpuInfo> detect_gpu(std::string program) {
  SpawnOptions opts;
  opts.program = std::move(program);
  opts.args = {"SPDisplaysDataType"};
  auto r = co_await run(std::move(opts), RunLimits{});
  // A report program that cannot be run gives an empty GpuInfo, which leads to tier 0.
  if (!r) co_return GpuInfo{};
  co_return parse_display_report(r->out, total_memory_bytes);
}

// Tested from the top, so the first bound met decides: 24 gives 3 and 23.9 gives 2. Unknown memory
// counts as 0.
std::uint8_t recommended_tier(std::optional<double> vram_gb) {
  double v = vram_gb.value_or(0);
  if (v >= 80) return 5;
  if (v >= 32) return 4;
  if (v >= 24) return 3;
  if (v >= 16) return 2;
  if (v >= 8) return 1;
  return 0;  // also NaN
}

std::vector<std::string> parse_cpuinfo(std::string_view text) {
  std::vector<std::string> brands;
  bool in_processor = false;
  for (const auto& raw : split_lines(decode_utf8_lossy(text))) {
    auto colon = raw.find(':');
    std::string key = trim_unicode(std::string_view(raw).substr(0, colon == std::string::npos ? raw.size() : colon));
    if (key.empty()) {
      in_processor = false;  // a blank line ends a processor's block
      continue;
    }
    if (colon == std::string::npos) continue;
    std::string value = trim_unicode(std::string_view(raw).substr(colon + 1));
    if (key == "processor") {
      // One entry per processor, even without a model name, because system_info takes the list's
      // length as the core count.
      brands.emplace_back();
      // Guards brands.back() below: a "model name" before any "processor" line would otherwise
      // reach into an empty vector.
      in_processor = true;
    } else if (in_processor && key == "model name" && brands.back().empty()) {
      brands.back() = value;
    }
  }
  return brands;
}

OsRelease parse_os_release(std::string_view text) {
  OsRelease r;
  for (const auto& raw : split_lines(decode_utf8_lossy(text))) {
    std::string line = trim_unicode(raw);
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' splits, so a value may contain others; a key given twice keeps its last
    // value.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = unquote_os_release(std::string_view(line).substr(eq + 1));
    if (key == "NAME") r.name = value;
    else if (key == "VERSION_ID") r.version = value;
  }
  return r;
}

std::string os_text(const std::optional<std::string>& name, const std::optional<std::string>& version) {
  return name.value_or("Unknown") + " " + version.value_or("");
}

std::uint64_t total_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 on failure, which the casts would turn into a huge number. As an example,
  // 4194304 pages of 4096 bytes give 17179869184, which gib turns into 16.
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::optional<std::string> vina_version_from(const Output& out) {
  if (!out.status.success()) return std::nullopt;
  std::string v = trim_unicode(decode_utf8_lossy(out.out));
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> obabel_version_from(const Output& out) {
  // stderr is preferred when it holds anything, and unlike in vina_version_from the exit status is
  // not consulted.
  const std::string& stream = out.err.empty() ? out.out : out.err;
  auto lines = split_lines(decode_utf8_lossy(stream));
  if (lines.empty()) return std::nullopt;
  std::string v = trim_unicode(lines.front());
  if (v.empty()) return std::nullopt;
  return v;
}

Answer system_info() {
  SystemInfo s;
  std::vector<std::string> processors;
  if (auto text = read_file("/proc/cpuinfo")) processors = parse_cpuinfo(*text);
  s.cpu_model = processors.empty() ? "Unknown" : processors.front();
  s.cpu_cores = static_cast<std::uint32_t>(processors.size());
  OsRelease release = read_os_release();
  s.os = os_text(release.name, release.version);
  GpuInfo gpu = co_await detect_gpu();
  s.gpu_type = gpu.name;
  s.gpu_vram_gb = gpu.vram_gb;
  s.has_ollama = which_in_path("ollama").has_value();
  s.recommended_tier = recommended_tier(s.gpu_vram_gb);
  s.ram_gb = gib(total_memory_bytes());
  co_return json(to_json(s));
}

Answer docking_capabilities() {
  DockingCapabilities d;
  if (auto vina = which_in_path("vina")) {
    d.vina_available = true;
    d.vina_path = path_text_lossy(*vina);
    // Finding the program is enough for availability; a failed probe leaves only the version
    // empty.
    if (auto out = co_await probe(*vina, "--version")) d.vina_version = vina_version_from(*out);
  }
  if (auto obabel = which_in_path("obabel")) {
    d.obabel_available = true;
    d.obabel_path = path_text_lossy(*obabel);
    if (auto out = co_await probe(*obabel, "-V")) d.obabel_version = obabel_version_from(*out);
  }
  co_return json(to_json(d));
}

}  // namespace cnui::commands
