// The one place for WebKitGTK version conditionals. The shell needs the request body
// of custom-scheme requests and evaluate_javascript, both from 2.40.
#pragma once

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "framekit needs WebKitGTK 2.40 or later"
#endif
