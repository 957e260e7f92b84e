// A downloaded subscription body: JSON, base64 or a plain list. Failures must
// be exceptions with a message; anything else is a finding.
#include "features/nodes/services/subscription_payload.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  try {
    (void)zarv::parseSubscriptionPayload(body);
  } catch (const std::exception &) {
  }
  return 0;
}
