// Reading what the host reports: the graphics report, processors, the OS release, the docking tools'
// version lines, and the records they fill.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commands/host.hpp"
#include "samples.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test::host_sample;
using cnui::test::keys_of;

// Feeds recorded and hand-written text to the parsers behind the host records and checks what
// comes out. Display text goes through parse_display_report, whose memory figure then feeds
// recommended_tier; the name and version parsed from an os-release text are joined by os_text. The
// docking version functions take a finished Output, so exit code, signal and both streams can be
// set without starting a program. The machine's memory reaches the display parser through a
// callback, so results don't depend on the host running the tests.
TEST(DisplayReport, RecordedReportsGiveNameMemoryAndTier) {
  constexpr std::uint64_t k16GiB = 17179869184ull;
  struct Case {
    std::string file;
    std::optional<std::string> name;
    std::optional<double> vram;
    int tier;
    bool asks_memory;
  };
  const std::vector<Case> cases = {
      // No memory line: the machine's memory counts as the adapter's.
      {"displays-apple-m2-pro.txt", "Apple M2 Pro", 16.0, 2, true},
      {"displays-imac-radeon-580x.txt", "Radeon Pro 580X", 8.0, 1, false},
      // First adapter's name, first usable memory line (of the same adapter here).
      {"displays-macbook-pro-dual.txt", "Intel UHD Graphics 630", 1.5, 0, false},
      // A TB line and a "32GB" line are skipped; lower-case units count.
      {"displays-mac-pro-odd-vram.txt", "AMD Radeon Pro W6800X Duo", 32.0, 4, false},
      {"displays-vram-only.txt", std::nullopt, 24.0, 3, false},
      {"", std::nullopt, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The callback notes that it ran as well as giving a size, so a parser that asks for memory
    // needlessly fails even when its figure is right. An adapter without a memory line asks; an
    // empty report, with no adapter at all, does not.
    GpuInfo g = parse_display_report(c.file.empty() ? "" : fixture(c.file), [&] {
      asked = true;
      return k16GiB;
    });
    EXPECT_EQ(g.name, c.name) << c.file;
    EXPECT_EQ(g.vram_gb, c.vram) << c.file;
    // The tier is taken from the parsed figure, not from the table, so this covers the two
    // functions chained: 1.5 GB stays below the first threshold and gives 0.
    EXPECT_EQ(recommended_tier(g.vram_gb), c.tier) << c.file;
    EXPECT_EQ(asked, c.asks_memory) << c.file;
  }
}

TEST(DisplayReport, MemoryLinesAndUnits) {
  struct Case {
    std::string text;
    std::optional<double> vram;
  };
  auto none = [] { return std::uint64_t{0}; };
  // Units step by 1024: 2048 MB gives 2.0 and 1048576 KB gives 1.0. No case names an adapter, so a
  // refused line must leave the figure empty rather than 0.0. In the last case the scan goes on
  // past the refused line and stops at 6, never reaching 12.
  const std::vector<Case> cases = {
      {"VRAM (Total): 8 GB", 8.0},
      {"  VRAM (Total):   2048   mb  extra words", 2.0},
      {"VRAM (Dynamic, Max): 1536 MB", 1.5},
      {"VRAM (Total): 1048576 KB", 1.0},
      {"VRAM (Total): 1.5e1 Gb", 15.0},
      {"VRAM (Total): +4 GB", 4.0},
      {"VRAM (Total): 8", std::nullopt},
      {"VRAM (Total): 8GB", std::nullopt},
      {"VRAM (Total): eight GB", std::nullopt},
      {"VRAM (Total): inf GB", std::nullopt},
      {"VRAM (Total): NaN GB", std::nullopt},
      {"VRAM (Total): 1e999 GB", std::nullopt},
      {"VRAM (Total): 2 GiB", std::nullopt},
      {"VRAM (Shared): 2 GB", std::nullopt},
      {"vram (total): 2 GB", std::nullopt},
      {"VRAM (Total): 2 TB\nVRAM (Total): 6 GB\nVRAM (Total): 12 GB", 6.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_display_report(c.text, none).vram_gb, c.vram) << c.text;

  // An empty model name still names an adapter; broken bytes are replaced.
  GpuInfo g = parse_display_report("Chipset Model:\nChipset Model: Other\n", [] { return std::uint64_t{1} << 33; });
  EXPECT_EQ(g.name, "");
  // The empty name is enough to trigger the memory fallback: 2^33 bytes divided by 2^30 is 8.0.
  EXPECT_EQ(g.vram_gb, 8.0);
  // A lone E9 byte is not valid UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The carriage
  // return must not end up in the name either.
  g = parse_display_report("Chipset Model: Caf\xE9 GPU\r\nVRAM (Total): 16 GB\r\n", none);
  EXPECT_EQ(g.name, "Caf\xEF\xBF\xBD GPU");
}

// Tiers begin at 8, 16, 24, 32 and 80, so 15.99 is still 1 and 16.0 is 2. NaN compares false with
// any threshold and has to land on 0, as missing and negative sizes do.
TEST(Tier, ThresholdsAreInclusive) {
  struct Case {
    std::optional<double> v;
    int tier;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0}, {0.0, 0},  {7.99, 0},  {8.0, 1},  {15.99, 1},
      {16.0, 2},         {23.9, 2}, {24.0, 3},  {31.9, 3}, {32.0, 4},
      {79.99, 4},        {80.0, 5}, {512.0, 5}, {-8.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(recommended_tier(c.v), c.tier) << (c.v ? *c.v : -1);
}

TEST(SystemReader, ProcessorListFromCpuinfo) {
  auto x86 = parse_cpuinfo(fixture("cpuinfo-x86-4.txt"));
  ASSERT_EQ(x86.size(), 4u);
  EXPECT_EQ(x86[0], "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  auto arm = parse_cpuinfo(fixture("cpuinfo-arm64-2.txt"));
  // Processors without a model name still get an entry, an empty string, so the list's length
  // remains the processor count.
  EXPECT_EQ(arm, (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(parse_cpuinfo("").empty());
}

TEST(SystemReader, OsNameAndVersion) {
  struct Case {
    std::string file;
    std::optional<std::string> name, version;
    std::string os;
  };
  const std::vector<Case> cases = {
      {"os-release-debian-12.txt", "Debian GNU/Linux", "12", "Debian GNU/Linux 12"},
      {"os-release-arch.txt", "Arch Linux", std::nullopt, "Arch Linux "},
      {"os-release-escaped.txt", "Corp \"Hardened\" Linux $EDITION", "9.3", "Corp \"Hardened\" Linux $EDITION 9.3"},
  };
  for (const auto& c : cases) {
    auto r = parse_os_release(fixture(c.file));
    EXPECT_EQ(r.name, c.name) << c.file;
    EXPECT_EQ(r.version, c.version) << c.file;
    // The separating space is written even when the version is missing, hence "Arch Linux " with
    // its trailing space. In the escaped sample the quotes lose their backslashes, while $EDITION
    // stays literal and is not expanded.
    EXPECT_EQ(os_text(r.name, r.version), c.os) << c.file;
  }
  EXPECT_EQ(os_text(std::nullopt, std::nullopt), "Unknown ");
  EXPECT_EQ(os_text(std::nullopt, "14.2"), "Unknown 14.2");
}

TEST(SystemInfoRecord, KeysInTheirOrder) {
  SystemInfo s;
  s.os = "Debian GNU/Linux 12";
  auto j = to_json(s);
  // Comparing vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"os", "cpuModel", "cpuCores", "ramGb", "gpuType", "gpuVramGb",
                                                  "recommendedTier", "hasOllama"}));
  // Unset values are written as null, not left out, so a reader finds the same keys whatever the
  // host has.
  EXPECT_TRUE(j["gpuType"].is_null());
  EXPECT_TRUE(j["gpuVramGb"].is_null());
  DockingCapabilities d;
  EXPECT_EQ(keys_of(to_json(d)), (std::vector<std::string>{"vina_available", "vina_path", "vina_version",
                                                           "obabel_available", "obabel_path", "obabel_version"}));
}

TEST(DockingVersions, FromTheProbesOutput) {
  auto out = [](int code, std::string o, std::string e) {
    Output r;
    r.status.code = code;
    r.out = std::move(o);
    r.err = std::move(e);
    return r;
  };
  using O = std::optional<std::string>;
  EXPECT_EQ(vina_version_from(out(0, "AutoDock Vina v1.2.5\n", "")), O("AutoDock Vina v1.2.5"));
  // Only the outer white space is trimmed; the line feed between the two lines stays in the
  // version.
  EXPECT_EQ(vina_version_from(out(0, "  line one\nline two \n", "")), O("line one\nline two"));
  EXPECT_EQ(vina_version_from(out(1, "AutoDock Vina v1.2.5\n", "")), std::nullopt);
  EXPECT_EQ(vina_version_from(out(0, " \n\t", "")), std::nullopt);
  Output killed;
  // A process ended by a signal counts as failed although it printed usable text.
  killed.status.signal = 9;
  killed.out = "AutoDock Vina";
  EXPECT_EQ(vina_version_from(killed), std::nullopt);

  // Here standard error is read first, and only its first line is kept.
  EXPECT_EQ(obabel_version_from(out(0, "", "Open Babel 3.1.0 -- Oct  2 2023 -- 12:00:00\nmore\n")),
            O("Open Babel 3.1.0 -- Oct  2 2023 -- 12:00:00"));
  // Unlike the Vina probe, a non-zero exit code does not matter here. Standard output is used
  // because standard error is empty.
  EXPECT_EQ(obabel_version_from(out(1, "  Open Babel 3.1.1  \r\n", "")), O("Open Babel 3.1.1"));
  // Standard error that holds only white space wins over standard output, and gives nothing.
  EXPECT_EQ(obabel_version_from(out(0, "Open Babel 3.1.1\n", " \n")), std::nullopt);
  EXPECT_EQ(obabel_version_from(out(0, "", "")), std::nullopt);
  // The first line is picked before trimming, so a leading line feed makes it empty and the second
  // line is not tried.
  EXPECT_EQ(obabel_version_from(out(0, "", "\n2nd line\n")), std::nullopt);
}
