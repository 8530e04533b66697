#include "detail/page_bridge.hpp"

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/dispatcher.hpp"
#include "app/glib_handles.hpp"
#include "app/run.hpp"
#include "detail/main_thread.hpp"
#include "shell/page_scheme.hpp"
#include "support/diag.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace cnui {

// Page calls are answered with a JSCValue that WebKit reads inside its own shared deserialisation
// context, the one every received message value belongs to. JavaScriptCore forbids handing a value
// to a context of another group (answers made in a context of our own corrupted the engine's heap
// within a few hundred large answers), so each answer is made in WebKit's context. WebKit drops that
// context after 10 s without use and makes a new one at the next use: an answer due longer than
// that after the last use seen here is made in the context of a fresh round trip's result instead.
class PageAnswers {
 public:
  void attach(WebKitWebView* view) { view_ = view; }

  // A value WebKit has just made: its context is WebKit's current one.
  void seen(JSCValue* v) {
    ctx_.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(v))));
    used_ = std::chrono::steady_clock::now();
  }

  // Answers `r` with `text`, now or after a round trip; the text is wiped once handed over.
  void answer(WebKitScriptMessageReply* r, SecretBuffer text) {
    if (waiting_.empty() && ctx_ && std::chrono::steady_clock::now() - used_ < kFresh) return send(r, text);
    waiting_.push_back({webkit_script_message_reply_ref(r), std::move(text)});
    if (waiting_.size() == 1)
      webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, on_round_trip, this);
  }

 private:
  // Inside WebKit's idle limit with room for a slow main-loop turn.
  static constexpr std::chrono::seconds kFresh{8};

  // JavaScriptCore copies the text into a string of its own, beyond our reach.
  void send(WebKitScriptMessageReply* r, SecretBuffer& text) {
    text.push_back('\0');
    GObjectPtr<JSCValue> v(jsc_value_new_string(ctx_.get(), text.data()));
    webkit_script_message_reply_return_value(r, v.get());
    used_ = std::chrono::steady_clock::now();  // the reply used the context too
    SecretBuffer().swap(text);
  }

  static void on_round_trip(GObject* src, GAsyncResult* res, gpointer data) {
    WipeDeadStackAfter wipe;  // the answers' texts pass through the frames below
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
        SecretBuffer().swap(text);
      }
      webkit_script_message_reply_unref(r);
    }
  }

  WebKitWebView* view_ = nullptr;
  GObjectPtr<JSCContext> ctx_;
  std::chrono::steady_clock::time_point used_{};
  std::vector<std::pair<WebKitScriptMessageReply*, SecretBuffer>> waiting_;
};

namespace {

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

}  // namespace

PageBridge::PageBridge(AppCalls& calls) : calls_(calls), answers_(std::make_unique<PageAnswers>()) {}

PageBridge::~PageBridge() = default;

void PageBridge::install(WebKitUserContentManager* ucm, const std::string& page_scripts) {
  g_signal_connect(ucm, "script-message-with-reply-received::corvantis", G_CALLBACK(on_call), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvantis", nullptr);
  std::string console_signal = std::string("script-message-with-reply-received::") + kConsoleChannel;
  g_signal_connect(ucm, console_signal.c_str(), G_CALLBACK(on_console), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kConsoleChannel, nullptr);
  for (const char* source : {kConsoleScript, page_scripts.c_str()}) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
}

void PageBridge::attach(WebKitWebView* view) {
  view_ = view;
  answers_->attach(view);
}

void PageBridge::seen(JSCValue* v) { answers_->seen(v); }

gboolean PageBridge::on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r, gpointer data) {
  // The call's text may carry a pass phrase, and an answer given here passes through the frames below.
  WipeDeadStackAfter wipe;
  auto& self = *static_cast<PageBridge*>(data);
  PageAnswers& answers = *self.answers_;
  answers.seen(value);
  // Only the embedded page may talk to the native side.
  if (!is_page_uri(webkit_web_view_get_uri(self.view_))) {
    answers.answer(r, answer_text(err("calls are accepted from the embedded page only")));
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
    answers.answer(r, answer_text(err("invalid page call: " + parsed.error())));
    return TRUE;
  }
  auto call = read_page_call(parsed.value());
  if (!call) {
    answers.answer(r, answer_text(err("invalid page call: " + call.error())));
    return TRUE;
  }
  // The reply is ours until the answer is handed over, on the main thread; the bridge lives as
  // long as the window.
  webkit_script_message_reply_ref(r);
  Responder respond = [r, &answers](Reply res) {
    on_main([r, &answers, res = std::move(res)] {
      WipeDeadStackAfter wipe;  // the answer may be an exported key
      answers.answer(r, answer_text(res));
      webkit_script_message_reply_unref(r);
    });
  };
  route_page_call(self.calls_, std::move(call).value(), std::move(respond));
  return TRUE;
}

gboolean PageBridge::on_console(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer data) {
  auto& self = *static_cast<PageBridge*>(data);
  if (!is_page_uri(webkit_web_view_get_uri(self.view_))) return TRUE;
  GCharPtr raw(jsc_value_to_string(value));
  auto line = read_console_line(raw ? raw.get() : "");
  if (!line) {
    diag::warn(diag::kApp, "unreadable page console message: {}", line.error());
    return TRUE;
  }
  spdlog::log(line->level, "[page] {}", line->text);
  return TRUE;  // answered with undefined when the reply is dropped
}

}  // namespace cnui
