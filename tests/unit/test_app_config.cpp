// The application's fixed configuration: its command names, identity, window, policy and
// capability, the start-up thread and the exit hook.
#include <gtest/gtest.h>
#include <pthread.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_config.hpp"
#include "app/dispatcher.hpp"
#include "app/plugins.hpp"
#include "app/run.hpp"

// Compares an ordered list, so a moved name fails just like an added, dropped or renamed one.
TEST(Dispatcher, ServesExactlyTheTwentyNames) {
  std::vector<std::string> names(cnui::command_names().begin(), cnui::command_names().end());
  std::vector<std::string> expected = {"start_node",
                                       "stop_node",
                                       "node_status",
                                       "get_node_logs",
                                       "run_command",
                                       "create_wallet",
                                       "unlock_wallet",
                                       "wallet_exists",
                                       "fetch_chain_info",
                                       "check_capacity",
                                       "coordinator_url",
                                       "check_external_lock",
                                       "external_node_info",
                                       "force_release_lock",
                                       "get_ui_settings",
                                       "set_ui_settings",
                                       "install_corvantis_node",
                                       "install_python_deps",
                                       "system_info",
                                       "docking_capabilities"};
  EXPECT_EQ(names, expected);
}

TEST(Config, IdentityWindowAndPolicy) {
  cnui::AppContext ctx = cnui::build_application_context();
  EXPECT_EQ(ctx.config.product_name, "Corvantis Node");
  EXPECT_EQ(ctx.config.version, "0.8.97");
  EXPECT_EQ(ctx.config.identifier, "network.corvantis.node-ui");
  // Stops the test on a wrong count, since windows[0] of an empty list would be undefined
  // behaviour.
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
  // regex_match needs the whole text to match, so an extra directive at either end fails. The
  // group with {5} asks for exactly five https origins after 'self': four or six do not match.
  EXPECT_TRUE(std::regex_match(ctx.config.csp, policy)) << ctx.config.csp;
  ASSERT_EQ(ctx.config.updater_endpoints.size(), 1u);
  EXPECT_TRUE(ctx.config.updater_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.config.updater_endpoints[0].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(ctx.config.updater_pubkey.size(), 152u);
  // Four bytes a pixel: 4096 bytes are 1024 pixels, as in an icon of 32 by 32.
  EXPECT_EQ(ctx.default_icon.width * ctx.default_icon.height * 4, 4096);
  // Development builds only: the loopback host, port 1420, plain HTTP, the root path (Vite's
  // strict port in ui/vite.config.ts).
  EXPECT_EQ(ctx.config.dev_url, "http://127.0.0.1:1420/");
}

TEST(StartupThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The callback measures the thread it runs on from the inside. It captures `stack` by reference,
  // which works because the call returns only with the finished context, so the callback is done
  // before the value is read: 8 * 1024 * 1024 is 8388608 bytes.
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

TEST(Capability, GrantsOnlyItsCommandsToTheLocalMainWindow) {
  cnui::AppContext ctx = cnui::build_application_context();
  // The reference origin. The last two checks each change one half of it, the flag or the label,
  // and both must be refused: one matching half is not enough.
  const cnui::CallOrigin main{"main", true};
  for (const char* allowed : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
                              "plugin:opener|open_url", "plugin:app|version", "plugin:event|listen"})
    EXPECT_TRUE(cnui::capability_permits(ctx.capability, main, allowed)) << allowed;
  // Several of these share the plugin of a granted command and differ only after the bar, so a
  // grant for a whole plugin would show here. `plugin:updater|download` is also the beginning of
  // the granted `plugin:updater|download_and_install`, which rules out matching by prefix.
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

TEST(ExitHook, IgnoresReadyAndIsSafeToRunTwice) {
  cnui::StateRegistry empty;
  cnui::exit_hook(empty, cnui::RunEvent::ExitRequested);  // no state: nothing to do
  cnui::StateRegistry reg;
  // The test keeps its own shared pointer, so it can look at the state after the hook has run.
  auto state = std::make_shared<cnui::NodeProcessState>();
  ASSERT_TRUE(reg.manage<cnui::NodeProcessState>(state));
  // A second state of the same type is turned down, so the hook works on the first, which is the
  // one checked at the end.
  EXPECT_FALSE(reg.manage<cnui::NodeProcessState>(std::make_shared<cnui::NodeProcessState>()));
  cnui::exit_hook(reg, cnui::RunEvent::Ready);
  cnui::exit_hook(reg, cnui::RunEvent::ExitRequested);
  cnui::exit_hook(reg, cnui::RunEvent::Exit);
  EXPECT_FALSE(state->process.child);
}
