/*
 * Compares the TUN settings a document asks for with those the core reports. Settings other than
 * the enable flag matter only when TUN is both wanted and reported as on.
 */
#include "mihomo/tun_runtime_match.h"

#include <nlohmann/json.hpp>

namespace zarv {

namespace {
bool isTrue(const OrderedJson &object, const char *key) {
  if (!object.is_object()) {
    return false;
  }
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

OrderedJson requestedTun(const OrderedJson &document) {
  if (document.is_object()) {
    const auto tun = document.find("tun");
    if (tun != document.end() && tun->is_object()) {
      return *tun;
    }
  }
  return OrderedJson::object();
}

bool tunRequested(const OrderedJson &document) { return isTrue(requestedTun(document), "enable"); }

bool tunRuntimeMatches(const OrderedJson &requested, const OrderedJson &running) {
  const bool want = isTrue(requested, "enable");
  if (!running.is_object()) {
    return !want;
  }
  if (want != isTrue(running, "enable")) {
    return false;
  }
  if (!want) {
    return true;
  }
  for (const char *key : {"device", "auto-route", "strict-route"}) {
    const auto wanted = requested.find(key);
    if (wanted == requested.end()) {
      continue;
    }
    const auto actual = running.find(key);
    // Stays null when the core reports nothing, so a requested "device" of "tun0" then fails to
    // match, while a requested "auto-route" of false matches the assumed false and true does not.
    OrderedJson value;
    if (actual != running.end()) {
      value = *actual;
    } else if (wanted->is_boolean()) {
      value = false;
    }
    if (value != *wanted) {
      return false;
    }
  }
  return true;
}

} // namespace zarv
