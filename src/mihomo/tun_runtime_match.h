#pragma once

// Whether the core's running TUN state is the one a configuration document
// asks for.

#include "base/json/json.h"

namespace zarv {

// The document's "tun" object; an empty object when the document or its
// "tun" is not an object.
OrderedJson requestedTun(const OrderedJson &document);
// The document's "tun"."enable" is true.
bool tunRequested(const OrderedJson &document);

// `requested` is the document's "tun" object, `running` the "tun" value of
// the core's "/configs" answer. Beyond the enable flag, each of "device",
// "auto-route" and "strict-route" that is requested must run as requested;
// a requested boolean the core does not report counts as false there.
bool tunRuntimeMatches(const OrderedJson &requested, const OrderedJson &running);

} // namespace zarv
