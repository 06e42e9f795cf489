// What a key, button or touch from the X server is to the order of input
// (shell/input_order.hpp). Knows nothing of the view it came to.
#pragma once

#include <gdk/gdk.h>

#include "shell/input_order.hpp"

namespace marlune::shell {

// The event as the order sees it; its id is left for the caller.
InputEvent classify(const GdkEvent* ev);

}  // namespace marlune::shell
