// The real window with a hook: once the page has loaded, waits for the boot (installation, Python
// step, wallet check: three bridge round trips and their events) to reach its first-run screen,
// then for a burst of calls to be answered, prints that screen's heading with the window's size,
// and quits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/window.hpp"

namespace {
int g_tries = 0;
std::string g_last;  // what the page showed at the last poll, printed on a time-out

void poll(WebKitWebView* view);

void on_result(GObject* src, GAsyncResult* res, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(src);
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(view, res, &e);
  std::string text;
  if (v) {
    if (jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      text = s;
      g_free(s);
    }
    g_object_unref(v);
  }
  if (e) g_error_free(e);
  if (text.rfind("first-run=", 0) == 0) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(top), &w, &h);
    std::printf("PAGE-ANSWER: %s\nWINDOW: %s %dx%d\nDEVELOPER-EXTRAS: %s\nIDENTITY: %s %s\nPAGE-URI: %s\n",
                text.c_str(), gtk_window_get_title(GTK_WINDOW(top)), w, h,
                webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) ? "on" : "off",
                g_get_prgname(), gdk_get_program_class(), webkit_web_view_get_uri(view));
    std::fflush(stdout);
    gtk_window_close(GTK_WINDOW(top));
    return;
  }
  g_last = text;
  if (++g_tries > 600) {
    std::printf("PAGE-ANSWER-TIMEOUT\n--- page text ---\n%s\n", g_last.c_str());
    std::fflush(stdout);
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    return;
  }
  g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        poll(WEBKIT_WEB_VIEW(p));
        return G_SOURCE_REMOVE;
      },
      view);
}

void poll(WebKitWebView* view) {
  // Once the first-run screen shows, 3,000 calls in a row: every answer must leave the window sound.
  const char* js =
      "(() => { const h = document.querySelector('h1'); const t = h ? h.textContent : '';"
      " if (t !== 'Create Your Node' && t !== 'Corvantis Node') return document.body ? document.body.innerText : '';"
      " if (!window.__smokeBurst) { window.__smokeBurst = 'running';"
      "  const m = window.webkit.messageHandlers.corvantis; const calls = [];"
      "  for (let i = 0; i < 3000; i++) calls.push(m.postMessage(JSON.stringify({ cmd: 'coordinator_url', args: {} "
      "})));"
      "  Promise.all(calls).then(() => { window.__smokeBurst = 'done'; }, (e) => { window.__smokeBurst = 'failed: ' + "
      "e; }); }"
      " return window.__smokeBurst === 'done' ? 'first-run=' + t : 'answers: ' + window.__smokeBurst; })()";
  webkit_web_view_evaluate_javascript(view, js, -1, nullptr, nullptr, nullptr, on_result, nullptr);
}
}  // namespace

int main() {
  cnui::WindowOptions opts;
  opts.on_page_loaded = [](WebKitWebView* view) { poll(view); };
  return cnui::run_window(opts);
}
