// The window's assembly: the application, the web view with the page's channels, the window.
#include "shell/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/diag.hpp"
#include "support/runtime.hpp"

#include "app/app_config.hpp"
#include "app/glib_handles.hpp"
#include "app/logging.hpp"
#include "app/plugins.hpp"
#include "app/run.hpp"
#include "detail/event_batches.hpp"
#include "detail/main_thread.hpp"
#include "detail/page_bridge.hpp"
#include "shell/downloads.hpp"
#include "shell/page_scheme.hpp"

namespace cnui {

namespace {

// Set by the build (CORVANTIS_DEV_SERVER): the window shows the page from the development server.
constexpr bool kDevServer = CNUI_DEV_SERVER != 0;

struct Shell {
  explicit Shell(Core c) : core(std::move(c)) {}
  Core core;
  std::optional<AppHandle> app;
  std::optional<AppCalls> calls;
  std::shared_ptr<WindowEvents> events;
  std::optional<PageBridge> bridge;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowOptions options;
};

Shell* g_shell = nullptr;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED && g_shell->options.on_page_loaded) g_shell->options.on_page_loaded(view);
}

// A WebDriver session asks for the one web view, once.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  static bool handed_out = false;
  if (handed_out) return nullptr;
  handed_out = true;
  return g_shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const AppConfig& cfg = g_shell->core.context->config;
  unsigned v[3] = {0, 0, 0};
  std::sscanf(cfg.version.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, cfg.package_name.c_str());
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Ending the session closes the view: the window goes with it, through the exit hook.
void on_automation_view_close(WebKitWebView*, gpointer) { gtk_window_close(GTK_WINDOW(g_shell->window)); }

void finish(RunEvent ev) { exit_hook(*g_shell->core.registry, ev); }

// Closing the window and a termination signal are the same request: the hook reaps the node
// (which leads a process group of its own, so no signal of ours reaches it) before the loop ends.
void request_exit() {
  static bool requested = false;
  if (requested) return;
  requested = true;
  finish(RunEvent::ExitRequested);
  gtk_main_quit();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  request_exit();
  return FALSE;  // never veto
}

// Runs on the main loop, never inside the signal handler. The sources stay installed until the
// process ends, so a second signal while the reaper runs is absorbed instead of killing us midway.
gboolean on_exit_signal(gpointer sig) {
  diag::info(diag::kApp, "SIG{}: exit requested", sigabbrev_np(GPOINTER_TO_INT(sig)));
  request_exit();
  return G_SOURCE_CONTINUE;
}

void exit_on_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, GINT_TO_POINTER(sig));
}

void restart_app() {
  on_main([] {
    const auto& options = g_shell->options;
    restart_into(*g_shell->core.registry,
                 options.updater ? options.updater->install_target : updater::running_executable());
  });
}

}  // namespace

int run_window(WindowOptions options) {
  // The application's identity: a desktop matches the window (program name, window class) to its
  // entry and icon by it, and WebKit names its own data and cache folders after the program name.
  const std::string identity = build_application_context().config.identifier;
  g_set_prgname(identity.c_str());
  // Starting the asynchronous runtime's threads takes some 20 ms before the window can exist: it
  // runs beside the toolkit's own set-up instead of after it.
  std::thread runtime_start([] { (void)Runtime::get(); });
  bool display = gtk_init_check(nullptr, nullptr);
  runtime_start.join();
  if (!display) {
    diag::error(diag::kApp, "cannot open a display (set DISPLAY or run under xvfb-run)");
    return 1;
  }
  // From here a signal waits for the main loop, which starts after the window exists.
  exit_on_signals();
  gdk_set_program_class(identity.c_str());
  PluginEnv env;
  env.launch_uri = launch_default_handler;
  env.restart = restart_app;
  env.updater = options.updater;
  static Shell shell{make_core(env)};
  g_shell = &shell;
  shell.options = std::move(options);
  const AppContext& ctx = *shell.core.context;
  AppPaths paths = AppPaths::for_identifier(ctx.config.identifier);
  init_logging(paths, ctx.config.package_name, /*with_stdout=*/true);
  shell.events = std::make_shared<WindowEvents>();
  shell.app.emplace(shell.events, paths, shell.core.registry);
  shell.calls.emplace(*shell.core.plugins, *shell.app);
  if (shell.options.on_app_ready) shell.options.on_app_ready(*shell.app);

  const WindowConfig& wc = ctx.config.windows.front();
  WebKitWebContext* wctx = webkit_web_context_get_default();
  serve_embedded_page(wctx, ctx.config.csp);
  route_downloads(wctx);
  if (shell.options.allow_automation) {
    webkit_web_context_set_automation_allowed(wctx, TRUE);
    g_signal_connect(wctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  shell.bridge.emplace(*shell.calls);
  shell.bridge->install(ucm, shell.core.plugins->page_scripts());

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                            "is-controlled-by-automation", shell.options.allow_automation, nullptr));
  if (shell.options.allow_automation)
    g_signal_connect(shell.view, "close", G_CALLBACK(on_automation_view_close), nullptr);
  WebKitSettings* ws = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(ws, shell.options.developer_extras);
  keep_view_on_page(shell.view);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  shell.bridge->attach(shell.view);
  shell.events->on_result([](JSCValue* v) { g_shell->bridge->seen(v); });
  shell.events->attach(shell.view);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell.window), wc.width, wc.height);
  GdkGeometry geo{};
  geo.min_width = wc.min_width;
  geo.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  if (wc.center) gtk_window_set_position(GTK_WINDOW(shell.window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(shell.window), wc.resizable);
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(ctx.default_icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                      ctx.default_icon.width, ctx.default_icon.height,
                                                      ctx.default_icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(GTK_WINDOW(shell.window), icon.get());
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), nullptr);

  std::string url = std::string(kPageOrigin) + "/" + wc.url;
  if (kDevServer) {
    url = ctx.config.dev_url;
    set_page_origin(url.substr(0, url.find('/', url.find("//") + 2)));
  }
  webkit_web_view_load_uri(shell.view, url.c_str());
  if (wc.visible) gtk_widget_show_all(shell.window);
  exit_hook(*shell.core.registry, RunEvent::Ready);
  gtk_main();
  shell.events->attach(nullptr);
  finish(RunEvent::Exit);
  return 0;
}

int run() { return run_window(WindowOptions{}); }

}  // namespace cnui
