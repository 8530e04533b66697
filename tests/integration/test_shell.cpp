/*
 * Tests the shell around the page from four sides: a failing startup thread, the embedded page
 * files, the framework commands of the bridge and the allocator settings. The page tests call
 * load_page_asset directly and need no running program. Each bridge test makes its own TempHome
 * first and starts a BridgeClient with that environment, then reads JSON replies that carry either
 * "ok" or "error". The allocator test changes settings of the whole test process, so it measures
 * differences and not absolute sizes.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <regex>
#include <set>
#include <vector>

#include "app/app_config.hpp"
#include "app/run.hpp"
#include "bridge_client.hpp"
#include "shell/embedded.hpp"
#include "test_env.hpp"

using cnui::test::BridgeClient;
using cnui::test::TempHome;
using json = nlohmann::ordered_json;

TEST(StartupThread, FailureEndsTheProcessWithStatus101) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run, and
  // matches the last argument against the child's standard error. The lambda names its return type
  // because a body that only throws would deduce void.
  EXPECT_EXIT(cnui::build_context_on_startup_thread([]() -> cnui::AppContext { throw std::runtime_error("boom"); }),
              testing::ExitedWithCode(101), "failed to create the generated application context: boom");
}

// The page is its document, one style sheet, the two logos, the entry script and the chunks that
// scripts import (by relative path, statically or when a view needs them): every one of them is
// embedded and served as JavaScript, and no script is embedded that nothing reaches.
TEST(EmbeddedPage, EveryPageFileServedWithItsType) {
  const auto& files = cnui::embedded_files();
  std::set<std::string> scripts;
  int css = 0;
  for (const auto& f : files) {
    auto a = cnui::load_page_asset(f.path);
    ASSERT_TRUE(a) << f.path;
    // The 64 spare bytes allow for compression overhead on files that hardly shrink: a body of
    // 1000 bytes may be stored in at most 1063.
    EXPECT_LT(f.size, a->body.size() + 64) << "stored compressed: " << f.path;
    std::string p = f.path;
    if (p.ends_with(".js")) {
      scripts.insert(p);
      EXPECT_EQ(a->content_type, "text/javascript") << p;
    } else if (p.ends_with(".css")) {
      ++css;
      EXPECT_EQ(a->content_type, "text/css");
    }
  }
  EXPECT_EQ(css, 1);
  EXPECT_EQ(files.size(), scripts.size() + 4) << "index.html, the style sheet and the two logos besides the scripts";

  auto index = cnui::load_page_asset("/index.html");
  ASSERT_TRUE(index);
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(index->body, entry,
                                std::regex("<script type=\"module\" crossorigin src=\"(/assets/[^\"]+\\.js)\">")));
  std::set<std::string> reached;
  std::vector<std::string> todo{entry[1]};
  // Takes a file name in any of the three quote styles. The name cannot contain a slash, so only
  // siblings match: "./View-a1.js" yields View-a1.js, queued below as /assets/View-a1.js.
  const std::regex relative("[\"'`]\\./([A-Za-z0-9_.-]+\\.js)[\"'`]");
  while (!todo.empty()) {
    std::string path = todo.back();
    todo.pop_back();
    // Chunks may import each other, so a path already reached is skipped; without this a cycle
    // would keep the loop running for good.
    if (!reached.insert(path).second) continue;
    auto script = cnui::load_page_asset(path);
    ASSERT_TRUE(script) << path << " is imported but not embedded";
    EXPECT_EQ(script->content_type, "text/javascript") << path;
    const std::string& text = script->body;
    for (std::sregex_iterator m(text.begin(), text.end(), relative), end; m != end; ++m)
      todo.push_back("/assets/" + (*m)[1].str());
  }
  // The loop has already failed on an import without a file; set equality adds the other
  // direction, an embedded script that no import leads to.
  EXPECT_EQ(reached, scripts);
  EXPECT_GT(reached.size(), 1u) << "the views after the first screen come in chunks of their own";

  auto svg = cnui::load_page_asset("/corvantis-logo.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->content_type, "image/svg+xml");
  auto png = cnui::load_page_asset("/corvantis-logo.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->content_type, "image/png");
  // A PNG file starts with the byte 0x89, so the letters begin at offset 1.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
  EXPECT_FALSE(cnui::load_page_asset("/missing.js"));
  EXPECT_FALSE(cnui::load_page_asset("/../etc/passwd"));
}

TEST(EmbeddedPage, EntryDocumentAsSpecified) {
  auto root = cnui::load_page_asset("/");
  // The query string must not take part in the lookup, and "/" must give the same document.
  auto index = cnui::load_page_asset("/index.html?x=1");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(index->content_type, "text/html");
  const std::string& h = index->body;
  EXPECT_NE(h.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(h.find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(h.find("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/corvantis-logo.svg\""), std::string::npos);
  EXPECT_NE(h.find("width=device-width, initial-scale=1.0"), std::string::npos);
  EXPECT_NE(h.find("<title>Corvantis Node</title>"), std::string::npos);
  EXPECT_TRUE(
      std::regex_search(h, std::regex("<script type=\"module\" crossorigin src=\"/assets/index-[^\"]+\\.js\">")));
  EXPECT_TRUE(
      std::regex_search(h, std::regex("<link rel=\"stylesheet\" crossorigin href=\"/assets/index-[^\"]+\\.css\">")));
  EXPECT_TRUE(std::regex_search(h, std::regex("<body>\\s*<div id=\"root\"></div>\\s*</body>")));
}

TEST(Bridge, FrameworkCommandsPassTheCapabilityCheck) {
  TempHome home;
  BridgeClient b(home.env());
  json v = b.call("plugin:app|version");
  EXPECT_EQ(v["ok"], "0.8.97");
  json opened = b.call("plugin:opener|open_url", {{"url", "https://example.org/docs"}});
  EXPECT_TRUE(opened.contains("ok")) << opened.dump();
  json file = b.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(file["error"], "Not allowed to open url file:///etc/passwd");
  for (const char* refused :
       {"plugin:fs|read_text_file", "plugin:shell|open", "plugin:updater|download", "plugin:process|exit"}) {
    json r = b.call(refused, {{"path", "/etc/passwd"}, {"code", 3}});
    ASSERT_TRUE(r.contains("error")) << refused;
    EXPECT_EQ(r["error"], std::string(refused) + " not allowed by the application's capability");
  }
  // The refused exit did not end the bridge.
  EXPECT_TRUE(b.call("coordinator_url").contains("ok"));
}

// The framework core's application information comes from the compiled-in configuration; the rest
// of the core set the capability grants is refused by name.
TEST(Bridge, CoreSetServesApplicationInformationAndNamesWhatItDoesNotProvide) {
  TempHome home;
  BridgeClient b(home.env());
  const std::pair<const char*, json> info[] = {
      {"plugin:app|name", "Corvantis Node"},
      {"plugin:app|version", "0.8.97"},
      {"plugin:app|identifier", "network.corvantis.node-ui"},
      {"plugin:app|bundle_type", nullptr},
      {"plugin:app|supports_multiple_windows", false},
  };
  for (const auto& [cmd, expected] : info) {
    json r = b.call(cmd);
    // The presence of "ok" is checked first because operator[] yields null for a missing key,
    // which would pass as the expected null of bundle_type.
    ASSERT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    EXPECT_EQ(r["ok"], expected) << cmd;
  }
  json fw = b.call("plugin:app|framework_version");
  ASSERT_TRUE(fw.contains("ok") && fw["ok"].is_string()) << fw.dump();
  EXPECT_NE(fw["ok"].get<std::string>().find("0.8.97"), std::string::npos) << fw.dump();

  for (const char* unused : {"plugin:app|register_listener", "plugin:event|emit", "plugin:window|title",
                             "plugin:path|resolve_directory", "plugin:tray|new"}) {
    json r = b.call(unused);
    ASSERT_TRUE(r.contains("error")) << unused << ": " << r.dump();
    EXPECT_EQ(r["error"], std::string(unused) + " is not provided by this application");
  }
}

// A freed large block (a full log answer is some 20 MB) goes back to the system at once, also after
// a bigger one was freed: glibc would otherwise raise its thresholds past it and keep it in the
// arena of whichever worker built it.
TEST(StartupAllocator, LargeBlocksGoBackToTheSystemWhenFreed) {
  cnui::tune_allocator();
  // Adds the bytes in glibc's arenas to those in separately mapped blocks, so a freed block that
  // stays in an arena still counts.
  auto from_system = [] {
    struct mallinfo2 m = mallinfo2();
    return m.arena + m.hblkhd;
  };
  // The largest size goes first: freeing a mapped block of 24 MiB would raise glibc's dynamic
  // threshold, and the 4 and 2 MiB blocks after it would then come from the arena.
  for (std::size_t size : {std::size_t{24} << 20, std::size_t{4} << 20, std::size_t{2} << 20}) {
    std::size_t before = from_system();
    char* p = static_cast<char*>(std::malloc(size));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, size);
    asm volatile("" : : "r"(p) : "memory");  // keep the block
    std::free(p);
    // The slack of 1 MiB absorbs small changes but is below the smallest block, so keeping even
    // the 2 MiB one fails.
    EXPECT_LE(from_system(), before + (std::size_t{1} << 20)) << size;
  }
}
