#ifndef WLPROTOCOLS_H
#define WLPROTOCOLS_H

// The generated Wayland protocol headers, in one place. The layer shell names an argument
// "namespace", which C++ does not allow as a name.
#include <wayland-client.h>

#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "viewporter-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#endif
