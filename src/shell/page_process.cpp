#include "shell/page_process.hpp"

#include <glib-object.h>

#include <spdlog/spdlog.h>

namespace marlune::shell {
namespace {

// A page that ends its process again this soon after being loaded anew
// waits a little before the next load, so a page that cannot live does not
// keep the machine busy loading it.
constexpr gint64 kQuickEndMicros = 10 * G_USEC_PER_SEC;
constexpr guint kPauseAfterQuickEndMs = 3000;

struct Watch {
  Watch(std::string start_page, std::function<bool(std::string_view)> is_own)
      : start(std::move(start_page)), own(std::move(is_own)) {}

  std::string start;
  std::function<bool(std::string_view)> own;
  gint64 last_end = 0;  // monotonic, microseconds
  guint pending = 0;    // the source of the coming load
  std::string again;    // the page it loads

  ~Watch() {
    if (pending != 0) g_source_remove(pending);
  }
};

constexpr const char* kWatchKey = "marlune-page-process";

std::string shown_page(WebKitWebView* view, const Watch& watch) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && watch.own(uri)) return uri;
  return watch.start;
}

gboolean load_again(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  auto* watch = static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
  if (watch == nullptr) return G_SOURCE_REMOVE;
  watch->pending = 0;
  webkit_web_view_load_uri(view, watch->again.c_str());
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  watch->again = shown_page(view, *watch);
  gint64 now = g_get_monotonic_time();
  bool quick = watch->last_end != 0 && now - watch->last_end < kQuickEndMicros;
  watch->last_end = now;
  spdlog::error("the page's process ended ({}) showing {}; loading the page again", termination_reason(reason),
                watch->again);
  // Not from inside WebKit's own report of the end: from the main loop.
  if (watch->pending != 0) g_source_remove(watch->pending);
  watch->pending = g_timeout_add(quick ? kPauseAfterQuickEndMs : 0, load_again, view);
}

void on_responsive(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (webkit_web_view_get_is_web_process_responsive(view))
    spdlog::info("the page's process answers again");
  else
    spdlog::warn("the page's process stopped answering showing {}", shown_page(view, *watch));
}

}  // namespace

std::string termination_reason(WebKitWebProcessTerminationReason reason) {
  auto* type = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_WEB_PROCESS_TERMINATION_REASON));
  GEnumValue* value = g_enum_get_value(type, reason);
  std::string name = value != nullptr ? value->value_nick : "reason " + std::to_string(static_cast<int>(reason));
  g_type_class_unref(type);
  return name;
}

void watch_page_process(WebKitWebView* view, std::string start, std::function<bool(std::string_view)> own) {
  auto* watch = new Watch(std::move(start), std::move(own));
  g_object_set_data_full(G_OBJECT(view), kWatchKey, watch, [](gpointer p) { delete static_cast<Watch*>(p); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), watch);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), watch);
}

}  // namespace marlune::shell
