#include "shell/input_filter.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <tuple>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "shell/input_classify.hpp"
#include "shell/input_order.hpp"

namespace marlune::shell {
namespace {

constexpr guint kMarkerKeyval = GDK_KEY_F20;
// Timers yield to input still waiting at the X connection: a key made in
// time must join its burst however late the loop reads it.
constexpr int kTimerPriority = G_PRIORITY_DEFAULT + 1;
// Keys handed to WebKit that it may give back unhandled.
constexpr std::size_t kRemembered = 64;

class InputFilter final : public InputSink {
 public:
  InputFilter(WebKitWebView* view, std::string world) : view_(view), world_(std::move(world)), order_(*this) {}
  InputFilter(const InputFilter&) = delete;
  InputFilter& operator=(const InputFilter&) = delete;

  ~InputFilter() override {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    for (guint source : timers_)
      if (source != 0) g_source_remove(source);
    if (marker_idle_ != 0) g_source_remove(marker_idle_);
    for (auto& [id, ev] : held_) gdk_event_free(ev);
  }

  static gboolean on_input(GtkWidget*, GdkEvent* ev, gpointer self) {
    return static_cast<InputFilter*>(self)->input(ev) ? TRUE : FALSE;
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent load, gpointer self) {
    if (load == WEBKIT_LOAD_STARTED) static_cast<InputFilter*>(self)->order_.page_reset();
  }

  static void on_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<InputFilter*>(self)->order_.page_reset();
  }

  void deliver(std::uint64_t id) override {
    GdkEvent* ev = take(id);
    if (ev == nullptr) return;
    remember(ev);
    if (id == current_) {
      pass_current_ = true;  // WebKit gets it as the signal goes on
      gdk_event_free(ev);
      return;
    }
    send(ev);
    gdk_event_free(ev);
  }

  void discard(std::uint64_t id) override {
    if (GdkEvent* ev = take(id)) gdk_event_free(ev);
  }

  // One question for every trailing part, the longest first: the index (in
  // characters) where the part the page took begins, or -1.
  void ask_scan(const std::string& code) override {
    std::string text = nlohmann::json(code).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string script = "(() => { const c = [..." + text + "]; for (let i = 0; i + " +
                         std::to_string(kScanMinLength) +
                         " <= c.length; i++) { const e = new CustomEvent(\"marlune-scan\", { detail: c.slice(i).join(\"\"), "
                         "cancelable: true }); document.dispatchEvent(e); if (e.defaultPrevented) return i; } return -1; })()";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), world_.c_str(),
                                        nullptr, cancellable_, on_answer, this);
  }

  void send_marker(std::uint32_t serial) override {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
    ev->key.window = window != nullptr ? GDK_WINDOW(g_object_ref(window)) : nullptr;
    ev->key.time = serial;
    ev->key.keyval = kMarkerKeyval;
    ev->key.hardware_keycode = 0;
    ev->key.string = g_strdup("");
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
    if (GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr)
      gdk_event_set_device(ev, keyboard);
    send(ev);
    gdk_event_free(ev);
  }

  void arm(InputTimer timer, std::chrono::milliseconds wait) override {
    disarm(timer);
    auto& slot = timers_[static_cast<std::size_t>(timer)];
    auto* ctx = new std::pair<InputFilter*, InputTimer>(this, timer);
    slot = g_timeout_add_full(kTimerPriority, static_cast<guint>(wait.count()), on_timer, ctx,
                              [](gpointer p) { delete static_cast<std::pair<InputFilter*, InputTimer>*>(p); });
  }

  void disarm(InputTimer timer) override {
    auto& slot = timers_[static_cast<std::size_t>(timer)];
    if (slot != 0) g_source_remove(slot);
    slot = 0;
  }

 private:
  // True when the event stops here (held, dropped, or our marker back).
  bool input(GdkEvent* ev) {
    if (replaying_) return false;
    if (ev->type == GDK_KEY_PRESS && ev->key.keyval == kMarkerKeyval && ev->key.hardware_keycode == 0) {
      // WebKit gave it back: the keys before it are handled. WebKit must see
      // it go by (it forwards the next key it is handed and would forward
      // one of ours), so what waited goes on once it has.
      auto* back = new std::pair<InputFilter*, std::uint32_t>(this, ev->key.time);
      if (marker_idle_ != 0) g_source_remove(marker_idle_);  // an older marker's word is stale
      marker_idle_ = g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) {
            auto [self, serial] = *static_cast<std::pair<InputFilter*, std::uint32_t>*>(p);
            self->marker_idle_ = 0;
            self->order_.marker_back(serial);
            return G_SOURCE_REMOVE;
          },
          back, [](gpointer p) { delete static_cast<std::pair<InputFilter*, std::uint32_t>*>(p); });
      return false;
    }
    if (ev->type == GDK_KEY_PRESS && given_back(ev)) return false;  // a key the page left alone goes up to GTK
    InputEvent e = classify(ev);
    e.id = ++next_id_;
    held_.emplace(e.id, gdk_event_copy(ev));
    current_ = e.id;
    pass_current_ = false;
    order_.event(e);
    current_ = 0;
    return !pass_current_;
  }

  static void on_answer(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
      bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (!gone) static_cast<InputFilter*>(self)->order_.scan_answered(std::nullopt);
      return;
    }
    std::int32_t from = jsc_value_is_number(value) ? jsc_value_to_int32(value) : -1;
    g_object_unref(value);
    static_cast<InputFilter*>(self)->order_.scan_answered(from >= 0 ? std::optional<std::size_t>(from) : std::nullopt);
  }

  static gboolean on_timer(gpointer p) {
    auto [self, timer] = *static_cast<std::pair<InputFilter*, InputTimer>*>(p);
    self->timers_[static_cast<std::size_t>(timer)] = 0;
    // The page never handed the marker back (gone, or a listener took it):
    // input goes on unordered rather than wait for ever.
    if (timer == InputTimer::Marker) spdlog::warn("Input went on after {} ms without the page's word on the keys before it", kMarkerWait.count());
    self->order_.timer(timer);
    return G_SOURCE_REMOVE;
  }

  GdkEvent* take(std::uint64_t id) {
    auto it = held_.find(id);
    if (it == held_.end()) return nullptr;
    GdkEvent* ev = it->second;
    held_.erase(it);
    return ev;
  }

  void send(GdkEvent* ev) {
    replaying_ = true;
    gtk_widget_event(GTK_WIDGET(view_), ev);
    replaying_ = false;
  }

  // WebKit hands a key press the page did not handle back to GTK, which
  // brings it here again; it is told by what the X server made it with.
  using Signature = std::tuple<guint32, guint, guint16, guint>;
  static Signature signature(const GdkEvent* ev) {
    return {ev->key.time, ev->key.keyval, ev->key.hardware_keycode, ev->key.state};
  }
  void remember(const GdkEvent* ev) {
    if (ev->type != GDK_KEY_PRESS) return;
    given_.push_back(signature(ev));
    if (given_.size() > kRemembered) given_.pop_front();
  }
  bool given_back(const GdkEvent* ev) {
    if (ev->key.time == GDK_CURRENT_TIME) return false;
    auto it = std::find(given_.begin(), given_.end(), signature(ev));
    if (it == given_.end()) return false;
    given_.erase(it);
    return true;
  }

  WebKitWebView* view_;
  std::string world_;
  InputOrder order_;
  GCancellable* cancellable_ = g_cancellable_new();
  std::array<guint, 2> timers_{};
  guint marker_idle_ = 0;
  std::map<std::uint64_t, GdkEvent*> held_;
  std::deque<Signature> given_;
  std::uint64_t next_id_ = 0;
  std::uint64_t current_ = 0;
  bool pass_current_ = false;
  bool replaying_ = false;
};

}  // namespace

void filter_input(WebKitWebView* view, const std::string& world) {
  auto* filter = new InputFilter(view, world);
  g_object_set_data_full(G_OBJECT(view), "marlune-input-filter", filter,
                         [](gpointer p) { delete static_cast<InputFilter*>(p); });
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                             "touch-event"})
    g_signal_connect(view, signal, G_CALLBACK(InputFilter::on_input), filter);
  g_signal_connect(view, "load-changed", G_CALLBACK(InputFilter::on_load), filter);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(InputFilter::on_gone), filter);
}

}  // namespace marlune::shell
