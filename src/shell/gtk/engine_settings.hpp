#pragma once

// The engine settings that would let a page reach beyond its origin, open windows on its own, put
// data: content in the window, read the clipboard unasked, write into the program's output,
// inspect the program or keep HTTP passwords: each must stay off, and the program checks that once
// as it starts, whatever a library default or a later change says.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace karvo::shell::gtk {

// The names of those settings that are on. The developer extras (the web inspector) count only
// when `developer_tools` is false.
std::vector<std::string> risky_engine_settings(WebKitSettings* settings, WebKitWebsiteDataManager* manager,
                                               bool developer_tools);

}  // namespace karvo::shell::gtk
