#include <gtest/gtest.h>
#include <malloc.h>

#include <regex>

#include "app/app_config.hpp"
#include "app/plugins.hpp"
#include "app/run.hpp"
#include "bridge_client.hpp"
#include "shell/embedded.hpp"
#include "test_env.hpp"

using cnui::test::BridgeClient;
using cnui::test::TempHome;
using json = nlohmann::ordered_json;

TEST(Config, IdentityWindowAndPolicy) {
  cnui::AppContext ctx = cnui::build_application_context();
  EXPECT_EQ(ctx.config.product_name, "Corvantis Node");
  EXPECT_EQ(ctx.config.version, "0.8.97");
  EXPECT_EQ(ctx.config.identifier, "network.corvantis.node-ui");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Corvantis Node");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1100, 750, 800, 600));
  EXPECT_TRUE(w.center);
  // Four directives in their order, no script-src.
  std::regex policy(
      "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'( https://[^ ;]+){5}; "
      "img-src 'self' data: asset: https:");
  EXPECT_TRUE(std::regex_match(ctx.config.csp, policy)) << ctx.config.csp;
  ASSERT_EQ(ctx.config.updater_endpoints.size(), 1u);
  EXPECT_TRUE(ctx.config.updater_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.config.updater_endpoints[0].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(ctx.config.updater_pubkey.size(), 152u);
  EXPECT_EQ(ctx.default_icon.width * ctx.default_icon.height * 4, 4096);
}

TEST(StartupThread, FailureEndsTheProcessWithStatus101) {
  EXPECT_EXIT(cnui::build_context_on_startup_thread([]() -> cnui::AppContext { throw std::runtime_error("boom"); }),
              testing::ExitedWithCode(101), "failed to create the generated application context: boom");
}

TEST(StartupThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  cnui::AppContext ctx = cnui::build_context_on_startup_thread([&] {
    pthread_attr_t a;
    pthread_getattr_np(pthread_self(), &a);
    pthread_attr_getstacksize(&a, &stack);
    pthread_attr_destroy(&a);
    return cnui::build_application_context();
  });
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(ctx.config.product_name, "Corvantis Node");
}

TEST(EmbeddedPage, FivePageFilesServedWithTheirTypes) {
  const auto& files = cnui::embedded_files();
  ASSERT_EQ(files.size(), 5u);
  int js = 0, css = 0;
  for (const auto& f : files) {
    auto a = cnui::load_page_asset(f.path);
    ASSERT_TRUE(a) << f.path;
    EXPECT_LT(f.size, a->body.size() + 64) << "stored compressed: " << f.path;
    std::string p = f.path;
    if (p.ends_with(".js")) {
      ++js;
      EXPECT_EQ(a->content_type, "text/javascript");
    } else if (p.ends_with(".css")) {
      ++css;
      EXPECT_EQ(a->content_type, "text/css");
    }
  }
  EXPECT_EQ(js, 1);
  EXPECT_EQ(css, 1);
  auto svg = cnui::load_page_asset("/corvantis-logo.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->content_type, "image/svg+xml");
  auto png = cnui::load_page_asset("/corvantis-logo.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->content_type, "image/png");
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
  EXPECT_FALSE(cnui::load_page_asset("/missing.js"));
  EXPECT_FALSE(cnui::load_page_asset("/../etc/passwd"));
}

TEST(EmbeddedPage, EntryDocumentAsSpecified) {
  auto root = cnui::load_page_asset("/");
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

TEST(Capability, GrantsOnlyItsCommandsToTheLocalMainWindow) {
  cnui::AppContext ctx = cnui::build_application_context();
  const cnui::CallOrigin main{"main", true};
  for (const char* allowed : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
                              "plugin:opener|open_url", "plugin:app|version", "plugin:event|listen"})
    EXPECT_TRUE(cnui::capability_permits(ctx.capability, main, allowed)) << allowed;
  for (const char* refused :
       {"plugin:updater|download", "plugin:updater|install", "plugin:process|exit", "plugin:fs|read_text_file",
        "plugin:fs|exists", "plugin:shell|open", "plugin:os|platform", "plugin:log|log", "plugin:opener|open_path"})
    EXPECT_FALSE(cnui::capability_permits(ctx.capability, main, refused)) << refused;
  EXPECT_FALSE(cnui::capability_permits(ctx.capability, {"main", false}, "plugin:updater|check"));
  EXPECT_FALSE(cnui::capability_permits(ctx.capability, {"other", true}, "plugin:updater|check"));
}

TEST(Opener, PatternsAllowOnlyTheFourSchemes) {
  std::vector<std::string> p = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (const char* ok : {"https://example.org/x", "http://a", "mailto:a@b.c", "tel:+123"})
    EXPECT_TRUE(cnui::url_matches_patterns(ok, p)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://x", "HTTPS://x", ""})
    EXPECT_FALSE(cnui::url_matches_patterns(no, p)) << no;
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

TEST(ExitHook, IgnoresReadyAndIsSafeToRunTwice) {
  cnui::StateRegistry empty;
  cnui::exit_hook(empty, cnui::RunEvent::ExitRequested);  // no state: nothing to do
  cnui::StateRegistry reg;
  auto state = std::make_shared<cnui::NodeProcessState>();
  ASSERT_TRUE(reg.manage<cnui::NodeProcessState>(state));
  EXPECT_FALSE(reg.manage<cnui::NodeProcessState>(std::make_shared<cnui::NodeProcessState>()));
  cnui::exit_hook(reg, cnui::RunEvent::Ready);
  cnui::exit_hook(reg, cnui::RunEvent::ExitRequested);
  cnui::exit_hook(reg, cnui::RunEvent::Exit);
  EXPECT_FALSE(state->process.child);
}

// A freed large block (a full log answer is some 20 MB) goes back to the system at once, also after
// a bigger one was freed: glibc would otherwise raise its thresholds past it and keep it in the
// arena of whichever worker built it.
TEST(StartupAllocator, LargeBlocksGoBackToTheSystemWhenFreed) {
  cnui::tune_allocator();
  auto from_system = [] {
    struct mallinfo2 m = mallinfo2();
    return m.arena + m.hblkhd;
  };
  for (std::size_t size : {std::size_t{24} << 20, std::size_t{4} << 20, std::size_t{2} << 20}) {
    std::size_t before = from_system();
    char* p = static_cast<char*>(std::malloc(size));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, size);
    asm volatile("" : : "r"(p) : "memory");  // keep the block
    std::free(p);
    EXPECT_LE(from_system(), before + (std::size_t{1} << 20)) << size;
  }
}
