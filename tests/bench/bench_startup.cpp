// Benchmark of start-up: from launch to the first screen painted, the application's window against
// a bare WebKitGTK program that shows the same embedded page (same scheme, same files) and answers
// the page's boot calls as the application answers them here, with no plug-ins and no dispatcher.
// Each run is a fresh process in a throw-away home with the stand-in program installed, every
// server a closed local port and compositing off for both (with it on, the first frame is bimodal).
// Both are timed the same way: the parent notes the monotonic clock before the launch, the child
// reports it once the page's root holds content and two animation frames have passed, with the
// screen's text, which must be the same for both.
//
//   tests/e2e/bench/run.sh startup [rounds]      (default 10 rounds of each, interleaved)
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/embedded.hpp"
#include "shell/page_scheme.hpp"
#include "shell/window.hpp"

extern char** environ;

namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Resolves once the page's root has content and two frames have been painted after it, with the
// text on screen then.
constexpr const char* kPainted =
    "await new Promise((done) => { const check = () => document.getElementById('root')?.childElementCount"
    " ? requestAnimationFrame(() => requestAnimationFrame(done)) : setTimeout(check, 2); check(); });"
    " return document.body.innerText.replace(/\\s+/g, ' ').trim();";

void on_painted(GObject* src, GAsyncResult* res, gpointer) {
  long long t = now_ns();
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
  if (e) {
    std::fprintf(stderr, "paint probe failed: %s\n", e->message);
    g_error_free(e);
  } else {
    char* screen = jsc_value_to_string(v);
    std::printf("PAINTED %lld\nSCREEN %s\n", t, screen);
    g_free(screen);
  }
  if (v) g_object_unref(v);
  std::fflush(stdout);
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(src))));
}

void probe(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(view, kPainted, -1, nullptr, nullptr, nullptr, nullptr, on_painted,
                                                 nullptr);
}

// The bare program: the page's files under the same scheme, nothing else.
void serve(WebKitURISchemeRequest* req, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto asset = cnui::load_page_asset(path ? path : "/");
  if (!asset) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_content_type(resp, asset->content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", cnui::kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The page's calls before its first frame, answered as the application answers them in the
// benchmark's home: the lock check and the update check at once; the installation, which the
// application is still running at that frame, is left unanswered.
gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_to_string(value);
  auto call = nlohmann::json::parse(raw, nullptr, false);
  g_free(raw);
  std::string cmd = call.is_object() && call.contains("cmd") && call["cmd"].is_string() ? call["cmd"] : "";
  const char* answer = nullptr;
  if (cmd == "check_external_lock") answer = R"({"ok":null})";
  if (cmd == "plugin:updater|check")
    answer = R"({"error":"update manifest http://127.0.0.1:9/latest.json could not be fetched: Failed to connect to)"
             R"( 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"})";
  if (answer) {
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_ref(reply);  // held for the process's short life
  }
  return TRUE;
}

int run_bare() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, cnui::kPageScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, cnui::kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, cnui::kPageScheme);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 750);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::corvantis", G_CALLBACK(on_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvantis", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                     if (ev == WEBKIT_LOAD_FINISHED) probe(v);
                   }),
                   nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(cnui::kPageOrigin) + "/index.html").c_str());
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

int run_app() {
  cnui::WindowOptions opts;
  opts.on_page_loaded = probe;
  return cnui::run_window(opts);
}

struct Run {
  double ms;           // from launch to the painted report
  std::string screen;  // the text on screen then
};

// Launches this program in `mode` in a fresh home.
Run launch(const char* self, const char* mode) {
  char tmpl[] = "/tmp/cnui-bench-startup-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const char* d : {"home", "data", "state", "config", "cache", "corvantis"})
    std::filesystem::create_directories(root / d);
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_STATE_HOME=" + (root / "state").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  env.push_back("CORVANTIS_HOME=" + (root / "corvantis").string());
  env.push_back("CORVANTIS_NPM_REGISTRY_URL=http://127.0.0.1:9");
  env.push_back("COORDINATOR_URL=http://127.0.0.1:9");
  env.push_back("CORVANTIS_NODE_DIST_URL=http://127.0.0.1:9/dist");
  env.push_back("CORVANTIS_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json");
  env.push_back("npm_config_registry=http://127.0.0.1:9/");
  env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  std::filesystem::path scope = root / "home/.corvantis/npm-global/lib/node_modules/@corvantis-network";
  std::filesystem::create_directories(scope);
  std::filesystem::create_directory_symlink(CNUI_TESTS_DIR "/fake-cli", scope / "node");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  long long t0 = now_ns();
  // Its own process group: what the run leaves (WebKit's helpers, the installation's npm) goes with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  if (posix_spawn(&pid, self, &fa, &attr, argv, envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n;
       text.find('\n', text.find("SCREEN ")) == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  kill(-pid, SIGKILL);
  std::filesystem::remove_all(root);
  auto p = text.find("PAINTED ");
  auto q = text.find("SCREEN ");
  if (p == std::string::npos || q == std::string::npos) {
    std::fprintf(stderr, "%s run reported no paint\n", mode);
    std::exit(1);
  }
  return {(std::stoll(text.substr(p + 8)) - t0) / 1e6, text.substr(q + 7, text.find('\n', q) - q - 7)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child-app") == 0) return run_app();
  if (argc > 1 && std::strcmp(argv[1], "--child-bare") == 0) return run_bare();
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<double> app, bare;
  // Warms the file cache for both; the two must paint the same screen, or the figures compare nothing.
  Run a0 = launch("/proc/self/exe", "--child-app"), b0 = launch("/proc/self/exe", "--child-bare");
  std::printf("first screen: %s\n", a0.screen.c_str());
  if (a0.screen != b0.screen) {
    std::printf("the bare program painted another screen: %s\n", b0.screen.c_str());
    return 1;
  }
  for (int i = 0; i < rounds; ++i) {
    bool app_first = i % 2 == 0;
    if (app_first) app.push_back(launch("/proc/self/exe", "--child-app").ms);
    bare.push_back(launch("/proc/self/exe", "--child-bare").ms);
    if (!app_first) app.push_back(launch("/proc/self/exe", "--child-app").ms);
    std::printf("round %d: application %.0f ms, bare WebKitGTK %.0f ms\n", i + 1, app.back(), bare.back());
    std::fflush(stdout);
  }
  double a = median(app), b = median(bare);
  std::printf("launch to first screen painted, median of %d: application %.0f ms, bare WebKitGTK %.0f ms, ratio %.3f\n",
              rounds, a, b, a / b);
  return 0;
}
