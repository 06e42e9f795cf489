#include "shell/shell.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

#include "bridge/request.hpp"
#include "shell/automation.hpp"
#include "shell/input_filter.hpp"
#include "shell/page_process.hpp"

namespace marlune::shell {
namespace {

using nlohmann::json;

// The command channel lives in a script world of its own, in which only
// the relay below runs, and the relay is put into the top frame only: no
// frame of the page (a same-origin about:blank one included) ever holds
// the channel, and the page reaches it through two events on its own
// document. The page's seam (web/src/platform/native/invoke.ts) speaks this:
//   "marlune-call"   detail "<id>\n<request JSON text>"
//   "marlune-answer" detail "<id>\n<answer envelope>"
constexpr const char* kChannel = "marlune";
constexpr const char* kBridgeWorld = "marlune-bridge";
constexpr const char* kRelayScript = R"js((() => {
  const channel = window.webkit.messageHandlers.marlune;
  const answer = (id, envelope) =>
    document.dispatchEvent(new CustomEvent("marlune-answer", { detail: id + "\n" + envelope }));
  document.addEventListener("marlune-call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    if (cut <= 0) return;
    const id = detail.slice(0, cut);
    // The shell's answer comes as the rejection's message (see PageCall);
    // any other outcome is WebKit's own and becomes an error.
    const fail = (text) => answer(id, JSON.stringify({ err: text }));
    channel.postMessage(detail.slice(cut + 1)).then(
      () => fail("the command gave no answer"),
      (error) => {
        const text = String(error && error.message !== undefined ? error.message : error);
        if (text.startsWith('{"ok":') || text.startsWith('{"err":')) answer(id, text);
        else fail(text);
      },
    );
  });
  document.documentElement.setAttribute("data-marlune-channel", "");
})();)js";

// The page's process: its memory limit (MB) and how often it looks at its size.
constexpr unsigned kPageMemoryLimitMB = 300;
constexpr double kPageMemoryPollSeconds = 2;

bool is_own_origin(std::string_view uri) {
  std::string prefix = std::string(kOrigin) + "/";
  return uri == kOrigin || uri.starts_with(prefix);
}

// One pending page call. The reply object must be answered exactly once and
// only on the main loop, and is let go there too.
//
// The answer travels as the reply's message text, never as a script value:
// WebKit takes a reply value only from its own script context of the moment,
// which it drops whenever the page is quiet for a while and makes anew. A
// value made in any other context (one of ours, or the call's own once WebKit
// had dropped it) was carried across from that engine into WebKit's and
// corrupted the program's memory, which crashed it later at random (seen
// under valgrind as reads of freed strings in the engine's table of atoms).
// The relay reads the text back (kRelayScript).
struct PageCall {
  WebKitScriptMessageReply* reply;
  std::atomic<bool> answered{false};

  explicit PageCall(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ~PageCall() {
    // An unanswered reply answers itself when let go, in WebKit's context:
    // only on the main loop.
    WebKitScriptMessageReply* r = reply;
    if (g_main_context_is_owner(nullptr))
      webkit_script_message_reply_unref(r);
    else
      run_on_main_loop([r] { webkit_script_message_reply_unref(r); });
  }

  void deliver(const std::string& envelope) { webkit_script_message_reply_return_error_message(reply, envelope.c_str()); }
};

gboolean run_work(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

// A Reply bound to one page call: the first answer wins and travels to the
// main loop; later ones are ignored.
bridge::Reply reply_for(std::shared_ptr<PageCall> call) {
  return [call = std::move(call)](bridge::Answer answer) {
    if (call->answered.exchange(true)) return;
    std::string envelope = answer_envelope(answer);
    if (g_main_context_is_owner(nullptr)) {
      call->deliver(envelope);
      return;
    }
    run_on_main_loop([call, envelope = std::move(envelope)] { call->deliver(envelope); });
  };
}

class Shell {
 public:
  Shell(const AppContext& context, App& app, std::vector<std::unique_ptr<Plugin>>& plugins, CommandHandler& handler,
        bool automation)
      : context_(context), app_(app), plugins_(plugins), handler_(handler), automation_(automation) {}

  void create_window();
  void load_page();
  // Calls the page made while the set-up ran are handled now, in order.
  void set_ready() {
    ready_ = true;
    auto waiting = std::move(waiting_);
    for (auto& [text, answer] : waiting) dispatch(text, std::move(answer));
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch(std::string_view text, bridge::Reply answer);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void configure_view(WebKitWebView* view);
  bool page_is_own() const;

  const AppContext& context_;
  App& app_;
  std::vector<std::unique_ptr<Plugin>>& plugins_;
  CommandHandler& handler_;
  bool automation_ = false;
  bool ready_ = false;
  std::vector<std::pair<std::string, bridge::Reply>> waiting_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->serve(request);
}

void Shell::serve(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin(uri)) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = resolve_asset(*context_.assets, path != nullptr ? path : "/");
  if (asset == nullptr) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  auto plain = decompress(*asset);
  if (!plain) {
    spdlog::error("{}", plain.error());
    finish_with_error(request, G_IO_ERROR_FAILED, plain.error().c_str());
    return;
  }
  std::string mime(mime_type(asset->path));
  auto* body = new std::string(std::move(*plain));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (asset->path == kIndexPath)
    soup_message_headers_append(headers, "Content-Security-Policy", context_.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Shell*>(self)->handle_message(value, reply);
  return TRUE;
}

void Shell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  bridge::Reply answer = reply_for(std::make_shared<PageCall>(reply));

  // Only our own page may call: the window never shows another origin (see
  // the navigation policy), and only its top frame holds the channel.
  if (!page_is_own()) {
    answer(std::unexpected(std::string("Command call refused: not the application's page")));
    return;
  }
  // The relay hands over the request's JSON text as it is.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string text = raw != nullptr ? raw : "";
  g_free(raw);
  // A call that came before the set-up ended waits for it (the main loop
  // only runs after the set-up, so none is expected; the guard keeps the order).
  if (!ready_) {
    waiting_.emplace_back(std::move(text), std::move(answer));
    return;
  }
  dispatch(text, std::move(answer));
}

void Shell::dispatch(std::string_view text, bridge::Reply answer) {
  auto request = bridge::read_request(text);
  if (!request) {
    answer(std::unexpected(std::move(request.error())));
    return;
  }
  std::string& cmd = request->cmd;
  json& args = request->args;

  if (request->plugin) {
    for (auto& p : plugins_) {
      if (p->name() == *request->plugin) {
        p->call(cmd, args, std::move(answer));
        return;
      }
    }
    answer(std::unexpected("Plugin " + *request->plugin + " not found"));
    return;
  }
  handler_(cmd, args, std::move(answer));
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  return static_cast<Shell*>(self)->decide(decision, type) ? TRUE : FALSE;
}

// Navigation stays within our origin. A link the user follows to a web,
// mail or phone address goes to the desktop's default handler instead; any
// other navigation away is refused.
bool Shell::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;  // responses: WebKit's default
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(nav);
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(uri)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(nav) && opener_allows(uri)) {
    open_external(uri, [uri](bridge::Answer result) {
      if (!result) spdlog::warn("Could not open {}: {}", uri, result.error());
    });
  } else if (!is_own_origin(uri)) {
    spdlog::warn("Navigation refused: {}", uri);
  }
  return true;
}

void Shell::create_window() {
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = app_.data_dir()) {
    auto base = *dir / "webview";
    data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(), "base-cache-directory",
                                           (base / "cache").c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();  // set-up fails right after
  }
  // The page's process gives back what it no longer holds (the garbage of a
  // large catalogue's read, caches) once it uses more than 60 % of the limit,
  // and its compiled code too above 90 %; it is never killed for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMB);
  // Each threshold must stay below the one set before it.
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.9);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.6);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPageMemoryPollSeconds);
  auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One page of our own, no browsing: no page cache, no cache of other sites.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Web content runs confined (bubblewrap) so a compromised page process
  // cannot reach the user's files.
  webkit_web_context_set_sandbox_enabled(web, TRUE);

  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_scheme_request, this, nullptr);
  // A secure context: the page's sign-in needs the browser's crypto.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, kBridgeWorld);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);

  if (automation_) {
    // Views come from the automation session; no main window of our own.
    automation::enable(web, content,
                       {context_.product_name, context_.version.text(), context_.window.title, context_.window.width,
                        context_.window.height, std::string(kOrigin) + context_.window.page,
                        [this](WebKitWebView* view) { configure_view(view); }});
    g_object_unref(content);
    g_object_unref(web);
    return;
  }

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web);
  configure_view(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, context_.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), context_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), context_.window.width, context_.window.height);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                             kIconSide, kIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void Shell::configure_view(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The till's pages are plain 2D: composited through GL (software GL where
  // there is no GPU) the window took about twice the memory and painted
  // later (bench/window_bench.py). MARLUNE_GPU_COMPOSITING=1 turns it on.
  // A driven window keeps WebKit's own choice: the driver's screenshot waits
  // for a composited frame, which never comes with compositing off.
  const char* gpu = std::getenv("MARLUNE_GPU_COMPOSITING");
  if (gpu && std::string_view(gpu) == "1")
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  else if (!automation_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  filter_input(view, kBridgeWorld);
  watch_page_process(view, std::string(kOrigin) + context_.window.page, is_own_origin);
}

// The window shows our page (under automation: every driven view does).
bool Shell::page_is_own() const {
  if (automation_) return automation::views_show(is_own_origin);
  const char* page = webkit_web_view_get_uri(view_);
  return page != nullptr && is_own_origin(page);
}

void Shell::load_page() {
  if (automation_) return;
  std::string uri = std::string(kOrigin) + context_.window.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

}  // namespace

void fatal(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  std::_Exit(kFatalStatus);
}

std::string answer_envelope(const bridge::Answer& answer) {
  try {
    if (answer) return "{\"ok\":" + answer->dump(-1, ' ', false, json::error_handler_t::strict) + "}";
    return "{\"err\":" + json(answer.error()).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  } catch (const std::exception& e) {
    return "{\"err\":" + json(std::string(e.what())).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  }
}

void run_on_main_loop(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)), nullptr);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::automation(bool on) {
  automation_ = on;
  return *this;
}

void Builder::run(const AppContext& context, EnvReader env) {
  App app(context, std::move(env));
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running application: cannot open display");
  for (auto& plugin : plugins_) {
    auto ready = plugin->init(app);
    if (!ready) fatal("error while running application: " + ready.error());
  }
  if (!handler_)
    handler_ = [](std::string_view cmd, const json&, bridge::Reply reply) {
      reply(std::unexpected("Command " + std::string(cmd) + " not found"));
    };

  Shell shell(context, app, plugins_, handler_, automation_);
  shell.create_window();
  // The set-up runs before the page's process is launched: a failed set-up
  // ends start-up with its one line, which a sandboxed page process still
  // starting would follow with its own complaints as the program exits.
  if (setup_) {
    auto done = setup_(app);
    if (!done) fatal("Failed to setup app: error encountered during setup hook: " + done.error());
  }
  shell.load_page();
  shell.set_ready();
  gtk_main();
}

void quit() { gtk_main_quit(); }

}  // namespace marlune::shell
