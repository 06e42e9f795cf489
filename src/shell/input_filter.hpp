// Puts the order of input (shell/input_order.hpp) between the X server and
// a web view: keys, buttons and touches pass through it before WebKit.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace marlune::shell {

// For as long as the view lives. The page is asked about scans with the
// cancelable document event "marlune-scan" (detail: the code), dispatched
// from the script world `world`; a listener that prevents its default takes
// the code. The page never sees the marker key (F20 with no key code) that
// travels behind the keys: its seam stops it before any listener of its own.
void filter_input(WebKitWebView* view, const std::string& world);

}  // namespace marlune::shell
