// Where the window saves what the page offers for download.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/downloads.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
using cnui::safe_download_name;
using cnui::unused_download_path;

TEST(DownloadName, KeepsTheSuggestionAndRefusesPathsAndControlCharacters) {
  struct Case {
    std::string suggested, expected;
  };
  // Only the part after the last slash is kept. Where that leaves nothing, "." or "..", the name
  // becomes "download", as for "a/b/". Control characters are dropped, not replaced, while spaces
  // and UTF-8 bytes stay.
  const std::vector<Case> cases = {
      {"corvantis-logs-2026-03-07.txt", "corvantis-logs-2026-03-07.txt"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a/b/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"r\xc3\xa9sum\xc3\xa9 (final).txt", "r\xc3\xa9sum\xc3\xa9 (final).txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadPath, NeverPicksAnExistingEntry) {
  cnui::test::TempHome tmp;
  fs::path dir = tmp.root() / "Downloads";
  fs::create_directories(dir);
  // The content "old" is read back at the end, to show that choosing a name did not overwrite the
  // file.
  auto touch = [&](const std::string& n) { std::ofstream(dir / n) << "old"; };

  EXPECT_EQ(unused_download_path(dir, "logs.txt"), dir / "logs.txt");
  touch("logs.txt");
  // The number goes before the extension and counts up from 1 until a name is free.
  EXPECT_EQ(unused_download_path(dir, "logs.txt"), dir / "logs (1).txt");
  touch("logs (1).txt");
  // A dangling link is taken too: writing through it would create a file elsewhere.
  fs::create_symlink(tmp.root() / "elsewhere", dir / "logs (2).txt");
  EXPECT_EQ(unused_download_path(dir, "logs.txt"), dir / "logs (3).txt");

  touch("notes");
  EXPECT_EQ(unused_download_path(dir, "notes"), dir / "notes (1)");
  // The leading dot of .profile does not start an extension, so the number goes at the end, as it
  // does for notes.
  touch(".profile");
  EXPECT_EQ(unused_download_path(dir, ".profile"), dir / ".profile (1)");
  EXPECT_EQ(unused_download_path(dir, "../x.txt"), dir / "x.txt");
  // Nothing existing was touched.
  std::ifstream in(dir / "logs.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "old");
}
