/*
 * Carries events from their emitters to the page in batches. Emitters push JSON text into a queue,
 * and a push that returns true starts a cycle on the main thread: schedule waits out the rest of a
 * frame, deliver hands one batch to the page, and on_delivered schedules again until the queue
 * yields nothing. Each posted closure, timer and page call holds a shared pointer, so the object
 * must itself be owned by one.
 */
#include "detail/event_batches.hpp"

#include <optional>

#include "support/diag.hpp"

#include "app/glib_handles.hpp"
#include "detail/main_thread.hpp"

namespace cnui {

namespace {

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace

// What one page call needs until it completes; on_delivered frees it.
struct WindowEvents::Delivery {
  std::shared_ptr<WindowEvents> self;
  GVariantPtr args;
};

void WindowEvents::attach(WebKitWebView* view) {
  // Emitters never touch view_; the lock pairs this write with the copy made in deliver. Null
  // means there is no page.
  std::lock_guard g(m_);
  view_ = view;
}

void WindowEvents::emit(const std::string& event, const json& payload) {
  // Invalid UTF-8 becomes the replacement character; the default handler would throw in the
  // emitter.
  std::string body = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  if (queue_.push(event, body)) on_main([self = shared_from_this()] { self->schedule(); });
}

void WindowEvents::emit_json(const std::string& event, std::string_view payload_json) {
  if (queue_.push(event, payload_json)) on_main([self = shared_from_this()] { self->schedule(); });
}

void WindowEvents::emit_json_batch(const std::string& event, std::string_view payloads,
                                   std::span<const std::size_t> ends) {
  if (queue_.push_batch(event, payloads, ends)) on_main([self = shared_from_this()] { self->schedule(); });
}

void WindowEvents::schedule() {
  auto now = std::chrono::steady_clock::now();
  // The cast truncates, so a remainder under one millisecond counts as none and the batch goes out
  // at once.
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

void WindowEvents::deliver() {
  WebKitWebView* view;
  {
    std::lock_guard g(m_);
    view = view_;
  }
  std::optional<EventQueue::Batch> batch;
  // With a view the first batch ends the loop; without one it runs until the queue is empty,
  // discarding what it takes.
  while ((batch = queue_.take())) {
    if (batch->dropped)
      diag::warn(diag::kApp, "the page fell behind: {} log lines were not delivered to it", batch->dropped);
    if (view) break;  // without a page the batch has nobody to go to
  }
  if (!batch) return;
  last_ = std::chrono::steady_clock::now();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "b", g_variant_new_take_string(g_strndup(batch->text.data(), batch->text.size())));
  // The text has been copied into the variant, so the batch need not live through the call.
  batch.reset();
  // WebKit copies the arguments and never takes the floating reference the builder returns, so
  // an unowned batch would stay allocated for good: the call owns it until the page has run it.
  auto* call = new Delivery{shared_from_this(), GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&b)))};
  webkit_web_view_call_async_javascript_function(
      view, "if (window.__corvantisEmitBatch) window.__corvantisEmitBatch(JSON.parse(b));", -1, call->args.get(),
      nullptr, nullptr, nullptr, on_delivered, call);
}

void WindowEvents::on_delivered(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Delivery> call(static_cast<Delivery*>(data));
  GError* e = nullptr;
  GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e));
  GErrorPtr failed(e);  // a page that reloaded mid-call: its listeners are gone with it
  if (v && call->self->on_result_) call->self->on_result_(v.get());
  // Runs after a failed call as well, so a reload does not end the cycle.
  call->self->schedule();
}

}  // namespace cnui
