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

#include "app/app_config.hpp"
#include "app/dispatcher.hpp"
#include "app/glib_handles.hpp"
#include "app/logging.hpp"
#include "app/run.hpp"
#include "core/event_queue.hpp"
#include "shell/downloads.hpp"
#include "shell/embedded.hpp"
#include "support/strict_json.hpp"

namespace cnui {

namespace {

// Set by the build (CORVANTIS_DEV_SERVER): the window shows the page from the development server.
constexpr bool kDevServer = CNUI_DEV_SERVER != 0;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The page's origin: the embedded files under the application's scheme or, in a development build
// only, the development server. Nothing else may navigate the view or call the native side.
std::string& page_origin() {
  static std::string origin = kPageOrigin;
  return origin;
}

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  const std::string& origin = page_origin();
  return u == origin || (u.starts_with(origin) && u.size() > origin.size() && u[origin.size()] == '/');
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
  // Called on the main thread with each value WebKit hands back for a delivered batch.
  void on_result(std::function<void(JSCValue*)> fn) { on_result_ = std::move(fn); }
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
    // WebKit copies the arguments and never takes the floating reference the builder returns, so
    // an unowned batch would stay allocated for good: the call owns it until the page has run it.
    auto* call = new Delivery{shared_from_this(), GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&b)))};
    webkit_web_view_call_async_javascript_function(
        view, "if (window.__corvantisEmitBatch) window.__corvantisEmitBatch(JSON.parse(b));", -1, call->args.get(),
        nullptr, nullptr, nullptr, on_delivered, call);
  }

  struct Delivery {
    std::shared_ptr<WindowEvents> self;
    GVariantPtr args;
  };

  static void on_delivered(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Delivery> call(static_cast<Delivery*>(data));
    GError* e = nullptr;
    GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e));
    GErrorPtr failed(e);  // a page that reloaded mid-call: its listeners are gone with it
    if (v && call->self->on_result_) call->self->on_result_(v.get());
    call->self->schedule();
  }

  EventQueue queue_{[](const std::string& name) { return name == "node-log"; }};
  std::chrono::steady_clock::time_point last_{};
  std::mutex m_;
  WebKitWebView* view_ = nullptr;
  std::function<void(JSCValue*)> on_result_;
};

// Page calls are answered with a JSCValue that WebKit reads inside its own shared deserialisation
// context, the one every received message value belongs to. JavaScriptCore forbids handing a value
// to a context of another group (answers made in a context of our own corrupted the engine's heap
// within a few hundred large answers), so each answer is made in WebKit's context. WebKit drops that
// context after 10 s without use and makes a new one at the next use: an answer due longer than
// that after the last use seen here is made in the context of a fresh round trip's result instead.
class PageAnswers {
 public:
  explicit PageAnswers(WebKitWebView* view) : view_(view) {}

  // A value WebKit has just made: its context is WebKit's current one.
  void seen(JSCValue* v) {
    ctx_.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(v))));
    used_ = std::chrono::steady_clock::now();
  }

  // Answers `r` with `text`, now or after a round trip; the text is wiped once handed over.
  void answer(WebKitScriptMessageReply* r, std::string text) {
    if (waiting_.empty() && ctx_ && std::chrono::steady_clock::now() - used_ < kFresh) return send(r, text);
    waiting_.push_back({webkit_script_message_reply_ref(r), std::move(text)});
    if (waiting_.size() == 1)
      webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, on_round_trip, this);
  }

 private:
  // Inside WebKit's idle limit with room for a slow main-loop turn.
  static constexpr std::chrono::seconds kFresh{8};

  void send(WebKitScriptMessageReply* r, std::string& text) {
    GObjectPtr<JSCValue> v(jsc_value_new_string(ctx_.get(), text.c_str()));
    webkit_script_message_reply_return_value(r, v.get());
    used_ = std::chrono::steady_clock::now();  // the reply used the context too
    wipe_string(text);
  }

  static void on_round_trip(GObject* src, GAsyncResult* res, gpointer data) {
    auto& self = *static_cast<PageAnswers*>(data);
    GError* e = nullptr;
    GObjectPtr<JSCValue> v(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &e));
    GErrorPtr failed(e);
    if (v) self.seen(v.get());
    auto waiting = std::move(self.waiting_);
    self.waiting_.clear();
    for (auto& [r, text] : waiting) {
      // Without a result the page is gone (a reload): its calls have nobody left to answer.
      if (v) {
        self.send(r, text);
      } else {
        webkit_script_message_reply_return_error_message(r, "the page was replaced before the answer");
        wipe_string(text);
      }
      webkit_script_message_reply_unref(r);
    }
  }

  WebKitWebView* view_;
  GObjectPtr<JSCContext> ctx_;
  std::chrono::steady_clock::time_point used_{};
  std::vector<std::pair<WebKitScriptMessageReply*, std::string>> waiting_;
};

struct Shell {
  explicit Shell(Core c) : core(std::move(c)) {}
  Core core;
  std::optional<AppHandle> app;
  std::optional<AppCalls> calls;
  std::shared_ptr<WindowEvents> events;
  std::optional<PageAnswers> answers;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowOptions options;
};

Shell* g_shell = nullptr;

void reply(WebKitScriptMessageReply* r, const Reply& res) {
  std::string text = "{";
  res.write_member([&](std::string_view piece) { text += piece; });
  text += '}';
  g_shell->answers->answer(r, std::move(text));
}

// The page's console.warn and console.error lines also go to the native log, with their level,
// through a message channel of their own (never the command route).
constexpr const char* kConsoleChannel = "corvantisConsole";
constexpr const char* kConsoleScript = R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvantisConsole;
  if (!channel || window.__corvantisConsoleInstalled) return;
  window.__corvantisConsoleInstalled = true;
  const text = (v) => {
    if (typeof v === "string") return v;
    if (v instanceof Error) return `${v.name}: ${v.message}`;
    try {
      const j = JSON.stringify(v);
      return j === undefined ? String(v) : j;
    } catch {
      return String(v);
    }
  };
  for (const level of ["warn", "error"]) {
    const original = console[level];
    console[level] = function (...args) {
      original.apply(console, args);
      try {
        channel.postMessage(JSON.stringify({ level, text: args.map(text).join(" ") }));
      } catch {}
    };
  }
})();)js";

// A page console line as the log writes it: at most this many bytes, control characters as spaces
// (a line never forges another record).
constexpr std::size_t kConsoleLineMax = 16 * 1024;

struct ConsoleLine {
  spdlog::level::level_enum level;
  std::string text;
};

Result<ConsoleLine> read_console_line(std::string_view message) {
  auto doc = parse_json_strict(message);
  if (!doc) return err(doc.error());
  const json& v = doc.value();
  if (!v.is_object()) return err("not an object");
  auto level = v.find("level");
  auto text = v.find("text");
  if (level == v.end() || !level->is_string()) return err("no level");
  if (text == v.end() || !text->is_string()) return err("no text");
  ConsoleLine line;
  const auto& name = level->get_ref<const std::string&>();
  if (name == "warn") line.level = spdlog::level::warn;
  else if (name == "error") line.level = spdlog::level::err;
  else return err("unknown level `" + name + "`");
  line.text = text->get<std::string>();
  if (line.text.size() > kConsoleLineMax) {
    std::size_t cut = kConsoleLineMax;
    while (cut > 0 && (static_cast<unsigned char>(line.text[cut]) & 0xC0) == 0x80) --cut;
    line.text.resize(cut);
    line.text += "…";
  }
  for (char& c : line.text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return line;
}

gboolean on_console_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  if (!is_page_uri(webkit_web_view_get_uri(g_shell->view))) return TRUE;
  GCharPtr raw(jsc_value_to_string(value));
  auto line = read_console_line(raw ? raw.get() : "");
  if (!line) {
    spdlog::warn("[corvantis-node-ui] unreadable page console message: {}", line.error());
    return TRUE;
  }
  spdlog::log(line->level, "[page] {}", line->text);
  return TRUE;  // answered with undefined when the reply is dropped
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r, gpointer) {
  Shell& s = *g_shell;
  s.answers->seen(value);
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
  // The application's identity: a desktop matches the window (program name, window class) to its
  // entry and icon by it, and WebKit names its own data and cache folders after the program name.
  const std::string identity = build_application_context().config.identifier;
  g_set_prgname(identity.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    spdlog::error("[corvantis-node-ui] cannot open a display (set DISPLAY or run under xvfb-run)");
    return 1;
  }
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
  std::string console_signal = std::string("script-message-with-reply-received::") + kConsoleChannel;
  g_signal_connect(ucm, console_signal.c_str(), G_CALLBACK(on_console_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kConsoleChannel, nullptr);
  WebKitUserScript* console_script =
      webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, console_script);
  webkit_user_script_unref(console_script);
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
  shell.answers.emplace(shell.view);
  shell.events->on_result([](JSCValue* v) { g_shell->answers->seen(v); });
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
    page_origin() = url.substr(0, url.find('/', url.find("//") + 2));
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
