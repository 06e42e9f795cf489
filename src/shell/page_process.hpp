// The page's process (WebKit's web process) as the window sees it: when it
// ends, the log says why and the window loads the page again, so the
// cashier never faces an empty window; when it stops answering, and when it
// answers again, the log says so.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace marlune::shell {

// WebKit's own name of the reason ("crashed", "exceeded-memory-limit",
// "terminated-by-api"), or the number of a reason it has no name for.
std::string termination_reason(WebKitWebProcessTerminationReason reason);

// Watches the view's page process for as long as the view lives. `start`
// is the page loaded when the one shown was not our own (or nothing was).
void watch_page_process(WebKitWebView* view, std::string start, std::function<bool(std::string_view)> own);

}  // namespace marlune::shell
