#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <spdlog/spdlog.h>

#include "app/dispatcher.hpp"
#include "app/glib_handles.hpp"
#include "app/run.hpp"
#include "core/event_queue.hpp"
#include "shell/downloads.hpp"
#include "shell/embedded.hpp"

namespace cnui {

namespace {

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kPageOrigin) + "/";
  return u.starts_with(prefix) || u == kPageOrigin;
}

bool is_page_blob_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with("blob:") && is_page_uri(uri + 5);
}

// Runs `fn` on the main thread.
void on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Events reach the page in batches: one script call per main-loop turn carries everything that
// waited, and the next call goes out only when the page has run the previous one, so a burst of
// log lines neither costs a call per line nor piles up calls inside WebKit.
class WindowEvents : public EventSink, public std::enable_shared_from_this<WindowEvents> {
 public:
  void attach(WebKitWebView* view) {
    std::lock_guard g(m_);
    view_ = view;
  }
  void emit(const std::string& event, const json& payload) override {
    std::string body = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    if (queue_.push(event, std::move(body))) on_main([self = shared_from_this()] { self->schedule(); });
  }
  // Log lines arrive already written as JSON text: queued as they are.
  void emit_json(const std::string& event, std::string_view payload_json) override {
    if (queue_.push(event, std::string(payload_json))) on_main([self = shared_from_this()] { self->schedule(); });
  }

 private:
  // At most one page call per frame: a steady stream then costs a call per frame, not per line.
  static constexpr std::chrono::milliseconds kFrame{16};

  // Main thread only.
  void schedule() {
    auto now = std::chrono::steady_clock::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(last_ + kFrame - now);
    if (wait.count() <= 0) return deliver();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        [](gpointer p) -> gboolean {
          (*static_cast<std::shared_ptr<WindowEvents>*>(p))->deliver();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<WindowEvents>(shared_from_this()),
        [](gpointer p) { delete static_cast<std::shared_ptr<WindowEvents>*>(p); });
  }

  void deliver() {
    WebKitWebView* view;
    {
      std::lock_guard g(m_);
      view = view_;
    }
    std::optional<EventQueue::Batch> batch;
    while ((batch = queue_.take())) {
      if (batch->dropped)
        spdlog::warn("[corvantis-node-ui] the page fell behind: {} log lines were not delivered to it", batch->dropped);
      if (view) break;  // without a page the batch has nobody to go to
    }
    if (!batch) return;
    last_ = std::chrono::steady_clock::now();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "b",
                          g_variant_new_take_string(g_strndup(batch->text.data(), batch->text.size())));
    batch.reset();
    webkit_web_view_call_async_javascript_function(
        view, "if (window.__corvantisEmitBatch) window.__corvantisEmitBatch(JSON.parse(b));", -1,
        g_variant_builder_end(&b), nullptr, nullptr, nullptr, on_delivered,
        new std::shared_ptr<WindowEvents>(shared_from_this()));
  }

  static void on_delivered(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<WindowEvents>> self(static_cast<std::shared_ptr<WindowEvents>*>(data));
    GError* e = nullptr;
    GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e));
    GErrorPtr failed(e);  // a page that reloaded mid-call: its listeners are gone with it
    (*self)->schedule();
  }

  EventQueue queue_{[](const std::string& name) { return name == "node-log"; }};
  std::chrono::steady_clock::time_point last_{};
  std::mutex m_;
  WebKitWebView* view_ = nullptr;
};

struct Shell {
  explicit Shell(Core c) : core(std::move(c)) {}
  Core core;
  std::optional<AppHandle> app;
  std::optional<AppCalls> calls;
  std::shared_ptr<WindowEvents> events;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowOptions options;
};

Shell* g_shell = nullptr;

void reply(WebKitScriptMessageReply* r, const Reply& res) {
  std::string text = "{";
  res.write_member([&](std::string_view piece) { text += piece; });
  text += '}';
  // One context for every answer, kept for the process's life: a context made and dropped per answer
  // tears down a script engine each time, which corrupts WebKit's heap after a few hundred answers.
  static JSCContext* const ctx = jsc_context_new();
  GObjectPtr<JSCValue> v(jsc_value_new_string(ctx, text.c_str()));
  webkit_script_message_reply_return_value(r, v.get());
  wipe_string(text);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r, gpointer) {
  Shell& s = *g_shell;
  // Only the embedded page may talk to the native side.
  if (!is_page_uri(webkit_web_view_get_uri(s.view))) {
    reply(r, err("calls are accepted from the embedded page only"));
    return TRUE;
  }
  std::string text;
  if (GCharPtr raw{jsc_value_to_string(value)}) {
    text = raw.get();
    std::memset(raw.get(), 0, std::strlen(raw.get()));
  }
  auto parsed = parse_json_strict(text);
  wipe_string(text);
  if (!parsed) {
    reply(r, err("invalid page call: " + parsed.error()));
    return TRUE;
  }
  auto call = read_page_call(parsed.value());
  if (!call) {
    reply(r, err("invalid page call: " + call.error()));
    return TRUE;
  }
  webkit_script_message_reply_ref(r);
  Responder respond = [r](Reply res) {
    on_main([r, res = std::move(res)] {
      reply(r, res);
      webkit_script_message_reply_unref(r);
    });
  };
  route_page_call(*s.calls, std::move(call).value(), std::move(respond));
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto asset = load_page_asset(path ? path : "/");
  if (!asset) {
    GErrorPtr e(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(req, e.get());
    return;
  }
  gsize len = asset->body.size();
  GBytesPtr bytes(g_bytes_new(asset->body.data(), len));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(len)));
  webkit_uri_scheme_response_set_content_type(resp.get(), asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(resp.get(), 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Security-Policy", g_shell->core.context->config.csp.c_str());
  soup_message_headers_append(h, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(h, "Access-Control-Allow-Origin", kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // Navigation stays on the embedded page; links to elsewhere go to the desktop through the opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(d);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_blob_uri(uri)) {
    // A document the page made itself (an export) is saved, never shown in place of the page.
    webkit_policy_decision_download(d);
  } else {
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  finish(RunEvent::ExitRequested);
  gtk_main_quit();
  return FALSE;  // never veto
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
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[corvantis-node-ui] cannot open a display (set DISPLAY or run under xvfb-run)\n");
    return 1;
  }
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
  webkit_web_context_register_uri_scheme(wctx, kPageScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(wctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kPageScheme);
  route_downloads(wctx);
  if (shell.options.allow_automation) {
    webkit_web_context_set_automation_allowed(wctx, TRUE);
    g_signal_connect(wctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::corvantis", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvantis", nullptr);
  std::string scripts = shell.core.plugins->page_scripts();
  WebKitUserScript* us = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                            "is-controlled-by-automation", shell.options.allow_automation, nullptr));
  if (shell.options.allow_automation)
    g_signal_connect(shell.view, "close", G_CALLBACK(on_automation_view_close), nullptr);
  WebKitSettings* ws = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(ws, shell.options.developer_extras);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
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
