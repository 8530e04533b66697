/*
 * Checks what the application finds out about its machine: the graphics adapter, the system
 * figures and the docking tools. Small shell scripts stand in for the external programs, placed in
 * a folder that env_with_bin puts first on the bridge's PATH. detect_gpu is called directly with
 * the path of its program, while the other tests go through bridge commands. Some folders are
 * searched whatever PATH says, so checks that a tool installed on the machine would upset are left
 * out there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge_client.hpp"
#include "commands/host.hpp"
#include "samples.hpp"
#include "task_runner.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
using namespace cnui;
using namespace cnui::commands;
using cnui::test::BridgeClient;
using cnui::test::TempHome;
using namespace cnui::test::host_sample;

namespace {

// A program of that name in one of the fixed folders of the search list, which a test cannot
// shadow from PATH.
bool in_fixed_folders(const std::string& name) {
  for (const char* d : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
    if (fs::exists(fs::path(d) / name)) return true;
  return false;
}

// The bridge with `bin` first on its PATH.
std::vector<std::string> env_with_bin(const TempHome& home, const fs::path& bin) {
  auto env = home.env();
  const char* path = std::getenv("PATH");
  // The machine's own PATH stays behind the test folder, because the scripts still need programs
  // such as cat.
  env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  return env;
}

}  // namespace

TEST(DetectGpu, RunsTheProfilerAndReadsWhatItPrintedWhateverItsExit) {
  TempHome home;
  fs::path report = home.root() / "report.txt";
  test::write_text(report, fixture("displays-imac-radeon-580x.txt"));
  fs::path prog = home.root() / "bin/system_profiler";
  // With any other first argument the script prints nothing, so a filled result also proves that
  // the right data type was asked for. It then writes to stderr and exits with 1, and the report
  // must be used all the same.
  test::write_script(prog, "[ \"$1\" = SPDisplaysDataType ] || exit 3\ncat '" + report.string() +
                               "'\necho 'profiler: partial failure' >&2\nexit 1\n");
  GpuInfo g = test::run_task(detect_gpu(prog.string()));
  EXPECT_EQ(g.name, "Radeon Pro 580X");
  EXPECT_EQ(g.vram_gb, 8.0);

  // A program that cannot be started gives two empty values and not an error.
  g = test::run_task(detect_gpu((home.root() / "bin/missing").string()));
  EXPECT_FALSE(g.name);
  EXPECT_FALSE(g.vram_gb);
}

TEST(SystemInfoCommand, ReportsThisMachineWithTheProfilerAndOllamaOnThePath) {
  TempHome home;
  fs::path bin = home.root() / "bin";
  fs::path report = home.root() / "report.txt";
  test::write_text(report, fixture("displays-mac-pro-odd-vram.txt"));
  test::write_script(bin / "system_profiler", "cat '" + report.string() + "'\n");
  test::write_script(bin / "ollama", "exit 0\n");
  BridgeClient b(env_with_bin(home, bin));
  json a = b.call("system_info");
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  json s = a["ok"];
  EXPECT_EQ(s["gpuType"], "AMD Radeon Pro W6800X Duo");
  EXPECT_EQ(s["gpuVramGb"], 32.0);
  EXPECT_EQ(s["recommendedTier"], 4);
  EXPECT_EQ(s["hasOllama"], true);
  EXPECT_EQ(s["cpuCores"], ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_NE(s["cpuModel"], "");
  // ldexp with -30 divides by 2^30, which turns bytes into GiB: 4194304 pages of 4096 bytes are
  // 2^34 bytes, so 16.0. The page count is made a double first, so the product cannot overflow an
  // integer.
  double ram = std::ldexp(static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGE_SIZE), -30);
  EXPECT_DOUBLE_EQ(s["ramGb"].get<double>(), ram);
  std::string os = s["os"];
  EXPECT_FALSE(os.empty());
  EXPECT_NE(os.rfind("Unknown", 0), 0u) << os;
  // These are the eight fields checked above, so a field added to the answer must be added here
  // too.
  EXPECT_EQ(s.size(), 8u);
}

TEST(SystemInfoCommand, WithoutTheProfilerTheAdapterFieldsAreNull) {
  TempHome home;
  fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  BridgeClient b(env_with_bin(home, bin));
  json a = b.call("system_info");
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  // The command must succeed on any machine, so the skip comes after that check. Only the null
  // fields depend on there being no real profiler.
  if (test::find_program("system_profiler")) GTEST_SKIP() << "this machine has a system_profiler";
  EXPECT_TRUE(a["ok"]["gpuType"].is_null());
  EXPECT_TRUE(a["ok"]["gpuVramGb"].is_null());
  EXPECT_EQ(a["ok"]["recommendedTier"], 0);
  if (!in_fixed_folders("ollama") && !test::find_program("ollama")) {
    EXPECT_EQ(a["ok"]["hasOllama"], false);
  }
}

// ---------------------------------------------------------------- docking tools

TEST(DockingCommand, FindsTheToolsAndAsksTheirVersions) {
  struct Tool {
    std::string name, script;  // empty script: a plain file that cannot run
  };
  struct Case {
    std::string what;
    std::vector<Tool> tools;
    json expected_versions;  // {"vina": ..., "obabel": ...}; absent tool: not found
  };
  // The two tools follow different rules. For vina the exit status counts: a version printed
  // before exit 1 is dropped. For obabel it does not, as exit 4 still gives 2.4.1, but its stderr
  // goes before stdout even when it holds only blanks, which leaves no version.
  const std::vector<Case> cases = {
      {"both",
       {{"vina", "[ \"$1\" = --version ] || exit 2\necho 'AutoDock Vina v1.2.5'\n"},
        {"obabel", "[ \"$1\" = -V ] || exit 2\necho 'Open Babel 3.1.0 -- Oct  2 2023 -- 12:00:00' >&2\n"}},
       {{"vina", "AutoDock Vina v1.2.5"}, {"obabel", "Open Babel 3.1.0 -- Oct  2 2023 -- 12:00:00"}}},
      {"vina fails, obabel blank on stderr",
       {{"vina", "echo 'AutoDock Vina v1.2.5'\nexit 1\n"}, {"obabel", "echo 'Open Babel 3.1.1'\necho '  ' >&2\n"}},
       {{"vina", nullptr}, {"obabel", nullptr}}},
      {"obabel on stdout despite failing, vina cannot run",
       {{"vina", ""}, {"obabel", "echo 'Open Babel 2.4.1'\nexit 4\n"}},
       {{"vina", nullptr}, {"obabel", "Open Babel 2.4.1"}}},
      {"neither", {}, json::object()},
  };
  for (const auto& c : cases) {
    TempHome home;
    fs::path bin = home.root() / "tools";
    fs::create_directories(bin);
    for (const auto& t : c.tools) {
      // This file exists but is not made executable. The tool is still expected as available, with
      // its path, and only its version is null.
      if (t.script.empty()) test::write_text(bin / t.name, "not a program\n");
      else test::write_script(bin / t.name, t.script);
    }
    BridgeClient b(env_with_bin(home, bin));
    json a = b.call("docking_capabilities");
    ASSERT_TRUE(a.contains("ok")) << c.what << ": " << a.dump();
    json d = a["ok"];
    // Three fields for each of the two tools, present even when a tool is not found.
    EXPECT_EQ(d.size(), 6u);
    std::string shown = bin.string();
    for (std::string tool : {"vina", "obabel"}) {
      if (in_fixed_folders(tool)) continue;  // this machine has the real tool first in the search list
      // A key with a null value means that the tool is found without a version; no key at all
      // means that it is not found. The second case is checked only if the machine's PATH has no
      // such tool either.
      if (c.expected_versions.contains(tool)) {
        EXPECT_EQ(d[tool + "_available"], true) << c.what;
        EXPECT_EQ(d[tool + "_path"], shown + "/" + tool) << c.what;
        EXPECT_EQ(d[tool + "_version"], c.expected_versions[tool]) << c.what << " " << tool;
      } else if (!test::find_program(tool)) {
        EXPECT_EQ(d[tool + "_available"], false) << c.what;
        EXPECT_TRUE(d[tool + "_path"].is_null()) << c.what;
        EXPECT_TRUE(d[tool + "_version"].is_null()) << c.what;
      }
    }
  }
}
