#pragma once
// The page's two message channels into the native side: page calls, routed to the dispatcher and
// answered in WebKit's own script context, and the page's console lines, written to the native log.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace cnui {

class AppCalls;
class PageAnswers;

class PageBridge {
 public:
  explicit PageBridge(AppCalls& calls);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Registers both channels on `ucm`, with the console's page script and the plug-ins' `page_scripts`.
  void install(WebKitUserContentManager* ucm, const std::string& page_scripts);
  // The view whose page may call; an answer's round trip goes through it. Before the page loads.
  void attach(WebKitWebView* view);
  // A value WebKit has just made (an event call's result): its context is WebKit's current one.
  void seen(JSCValue* v);

 private:
  static gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r, gpointer self);
  static gboolean on_console(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer self);

  AppCalls& calls_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageAnswers> answers_;
};

}  // namespace cnui
