// WebKit's automation for the end-to-end tests of the real window: a
// WebDriver session asks the program for views and drives them. Compiled in
// only when MARLUNE_AUTOMATION is on (development builds), and used only
// when the program is started with --automation.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace marlune::shell::automation {

#ifdef MARLUNE_AUTOMATION
inline constexpr bool kAvailable = true;
#else
inline constexpr bool kAvailable = false;
#endif

struct ViewSetup {
  std::string app_name;
  std::string app_version;
  std::string title;
  int width = 0;
  int height = 0;
  std::string page_uri;
  // Connects the view's signals as the main window's view has them.
  std::function<void(WebKitWebView*)> configure;
};

// Lets automation sessions create views on the context; each view is made
// with the given content manager, shown in a window of its own and loads the
// page. The event loop ends when the last such window closes. Does nothing
// in builds without automation.
void enable(WebKitWebContext* context, WebKitUserContentManager* content, ViewSetup setup);

// True when every view created for automation shows an address that `own`
// accepts (and there is at least one).
bool views_show(const std::function<bool(std::string_view)>& own);

}  // namespace marlune::shell::automation
