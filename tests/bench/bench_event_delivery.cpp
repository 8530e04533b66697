// Benchmark of event delivery into the real window: a producer thread emits a burst of "node-log"
// events (the payload the node's readers build) through the application handle while the page is
// shown; the run ends when the page has seen the burst's last line. Reports the CPU the
// application process spent per line (all threads, and the main thread alone), how many lines
// were shed because the page fell behind, and the peak resident memory, sampled during the burst.
//
//   xvfb-run -a build/tests/bench_event_delivery [lines] [lines per second, 0 = as fast as possible]
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/app_handle.hpp"
#include "shell/window.hpp"

using namespace std::chrono;

namespace {

std::size_t g_lines = 300'000;
double g_rate = 0;
std::optional<cnui::AppHandle> g_app;
std::atomic<long> g_peak_kb{0};
std::atomic<bool> g_sampling{true};
double g_cpu0 = 0, g_main0 = 0;
steady_clock::time_point g_t0;
std::thread g_producer, g_sampler;
std::atomic<double> g_producer_cpu{0};

double process_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double main_thread_cpu() {  // called on the main thread
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long v = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> v;
      return v;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

void finish(WebKitWebView* view, long last_seen, long shown) {
  double wall = duration_cast<duration<double>>(steady_clock::now() - g_t0).count();
  double cpu = process_cpu() - g_cpu0, main_cpu = main_thread_cpu() - g_main0;
  g_sampling = false;
  if (g_producer.joinable()) g_producer.join();
  cpu = process_cpu() - g_cpu0;
  if (g_sampler.joinable()) g_sampler.join();
  std::printf(
      "event delivery: %zu lines in %.2f s | process CPU %.2f us/line (%.2f without the producer thread, which "
      "stands in for the node's readers and paces itself) | main thread CPU %.2f us/line | page received "
      "%ld lines (%zu shed) | peak RSS %.1f MB\n",
      g_lines, wall, cpu * 1e6 / g_lines, (cpu - g_producer_cpu) * 1e6 / g_lines, main_cpu * 1e6 / g_lines, shown,
      g_lines - static_cast<std::size_t>(shown), g_peak_kb.load() / 1024.0);
  (void)last_seen;
  std::fflush(stdout);
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
}

void poll(WebKitWebView* view);

void on_polled(GObject* src, GAsyncResult* res, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(src);
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(view, res, &e);
  long last = -1, count = 0;
  if (v) {
    char* s = jsc_value_to_string(v);
    std::sscanf(s, "%ld %ld", &last, &count);
    g_free(s);
    g_object_unref(v);
  }
  if (e) g_error_free(e);
  if (last == static_cast<long>(g_lines) - 1) return finish(view, last, count);
  g_timeout_add(
      20,
      [](gpointer p) -> gboolean {
        poll(WEBKIT_WEB_VIEW(p));
        return G_SOURCE_REMOVE;
      },
      view);
}

void poll(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, "`${window.__benchLast} ${window.__benchCount}`", -1, nullptr, nullptr,
                                      nullptr, on_polled, nullptr);
}

void on_counter_installed(GObject* src, GAsyncResult* res, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(src);
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(view, res, nullptr)) g_object_unref(v);
  g_cpu0 = process_cpu();
  g_main0 = main_thread_cpu();
  g_t0 = steady_clock::now();
  g_sampler = std::thread([] {
    while (g_sampling) {
      long kb = rss_kb();
      if (kb > g_peak_kb) g_peak_kb = kb;
      std::this_thread::sleep_for(20ms);
    }
  });
  g_producer = std::thread([] {
    auto start = steady_clock::now();
    for (std::size_t i = 0; i < g_lines; ++i) {
      if (g_rate > 0) std::this_thread::sleep_until(start + duration<double>(i / g_rate));
      // Appended, not `"[" + std::to_string(i)`: g++ 12 at -O3 misreads that operator+ (-Wrestrict).
      std::string message = "[";
      message += std::to_string(i);
      message += "] peer 12D3KooW... answered a job in 41 ms";
      g_app->emit("node-log",
                  {{"timestamp", "2026-12-17T10:00:00.000Z"}, {"level", "info"}, {"message", std::move(message)}});
    }
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    g_producer_cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  });
  poll(view);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_lines = std::strtoull(argv[1], nullptr, 10);
  if (argc > 2) g_rate = std::atof(argv[2]);
  if (g_lines == 0) {
    std::fprintf(stderr, "usage: bench_event_delivery [lines>0] [lines per second]\n");
    return 2;
  }
  cnui::WindowOptions opts;
  opts.on_app_ready = [](const cnui::AppHandle& app) { g_app.emplace(app); };
  opts.on_page_loaded = [](WebKitWebView* view) {
    // Counts what the page receives and remembers the newest line's number.
    const char* js =
        "(() => { window.__benchCount = 0; window.__benchLast = -1; const inner = window.__corvantisEmitBatch;"
        " window.__corvantisEmitBatch = (b) => { if (inner) inner(b); for (const [n, p] of b) if (n === 'node-log') {"
        " window.__benchCount++; window.__benchLast = parseInt(p.message.slice(1), 10); } }; return true; })()";
    webkit_web_view_evaluate_javascript(view, js, -1, nullptr, nullptr, nullptr, on_counter_installed, nullptr);
  };
  return cnui::run_window(opts);
}
