/*
 * Turns byte counts into short texts, choosing the unit by powers of 1024, and wraps number and
 * unit in one isolate.
 */
#include "base/text/byte_size.h"

namespace zarv {

namespace {

QString plainByteSize(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = kKiB * 1024;
  constexpr std::int64_t kGiB = kMiB * 1024;
  if (bytes < kKiB) {
    return QString::number(bytes) + QStringLiteral(" B");
  }
  if (bytes < kMiB) {
    // Divides as a double to keep the fraction: 1536 bytes give "1.5 KB".
    return QString::number(static_cast<double>(bytes) / kKiB, 'f', 1) + QStringLiteral(" KB");
  }
  if (bytes < kGiB) {
    return QString::number(static_cast<double>(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
  }
  return QString::number(static_cast<double>(bytes) / kGiB, 'f', 2) + QStringLiteral(" GB");
}

} // namespace

QString leftToRightIsolate(const QString &text) { return QChar(0x2066) + text + QChar(0x2069); }

QString formatByteSize(std::int64_t bytes) { return leftToRightIsolate(plainByteSize(bytes)); }

QString formatByteRate(std::int64_t bytesPerSecond) {
  // Starts from the plain text, so that "/s" stands inside the same isolate as the number.
  return leftToRightIsolate(plainByteSize(bytesPerSecond) + QStringLiteral("/s"));
}

} // namespace zarv
