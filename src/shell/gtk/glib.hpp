#pragma once

// The GLib glue that the backend shares with the service client's transport (src/platform), by
// the names the backend uses.

#include "platform/glib_util.hpp"
#include "platform/gobject.hpp"

namespace karvo::shell::gtk {

using platform::adopt;
using platform::AsyncCompletion;
using platform::from_gerror;
using platform::GRef;
using platform::guarded;
using platform::on_completion;
using platform::retain;
using platform::SignalConnections;

}  // namespace karvo::shell::gtk
