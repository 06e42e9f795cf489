/*
 * Lets a WebDriver session open and drive views in windows of their own. enable stores the
 * context, content manager and setup in one shared state and connects the first signal; a starting
 * session then connects the second, which builds a view on each request. Closing a view takes it
 * off the shared list, and the last one ends the GTK main loop. Without MARLUNE_AUTOMATION, enable
 * does nothing and views_show answers false.
 */
#include "shell/automation.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include <gtk/gtk.h>

namespace marlune::shell::automation {

#ifdef MARLUNE_AUTOMATION
namespace {

// Shared by the signal handlers, which get no user data. The views are plain pointers, valid
// because on_view_close drops each one before its window is destroyed.
struct State {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  ViewSetup setup;
  std::vector<WebKitWebView*> views;
};

State& state() {
  static State s;
  return s;
}

void on_view_close(WebKitWebView* view, gpointer) {
  auto& views = state().views;
  // Erased first, so that the emptiness check below counts only the views still open.
  std::erase(views, view);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
  if (views.empty()) gtk_main_quit();
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  auto& s = state();
  // WebKit requires a view returned to an automation session to be created as controlled by
  // automation. It shares the context and content manager given to enable.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", s.content, "is-controlled-by-automation",
      TRUE, "automation-presentation-type", WEBKIT_AUTOMATION_BROWSING_CONTEXT_PRESENTATION_WINDOW, nullptr));
  // Runs before the page is loaded, so the signals it connects are in place for the first
  // navigation.
  if (s.setup.configure) s.setup.configure(view);
  // The page's console reaches the driver's output, so a failing test shows it.
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  s.views.push_back(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), s.setup.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), s.setup.width, s.setup.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, s.setup.page_uri.c_str());
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto& s = state();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.setup.app_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Numbers that cannot be read stay 0, so "1.2" is announced as 1.2.0.
  std::sscanf(s.setup.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

void enable(WebKitWebContext* context, WebKitUserContentManager* content, ViewSetup setup) {
  auto& s = state();
  // The references keep both objects alive for the handlers, which run later from the event loop.
  s.context = WEBKIT_WEB_CONTEXT(g_object_ref(context));
  s.content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  s.setup = std::move(setup);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

bool views_show(const std::function<bool(std::string_view)>& own) {
  const auto& views = state().views;
  if (views.empty()) return false;
  for (WebKitWebView* view : views) {
    const char* uri = webkit_web_view_get_uri(view);
    // A view that has not started loading has a null address and counts as not showing the page.
    if (uri == nullptr || !own(uri)) return false;
  }
  return true;
}

#else

void enable(WebKitWebContext*, WebKitUserContentManager*, ViewSetup) {}
bool views_show(const std::function<bool(std::string_view)>&) { return false; }

#endif

}  // namespace marlune::shell::automation
