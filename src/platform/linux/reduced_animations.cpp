/*
 * Keeps one process-wide flag for leaving out animations and fills it from the desktop portal. The
 * source asks for up to two settings over the session bus, a pure function folds them into one
 * optional answer, and the loader runs the source on a worker and stores what comes back. Each
 * portal question may block for two seconds, so the source belongs off the interface thread, while
 * the flag itself can be read from any thread.
 */
#include "platform/linux/reduced_animations.h"

#include "base/async/worker_task.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <atomic>

namespace zarv {

namespace {

// Relaxed access is enough because the flag guards no other data; a reader may just see the old
// value a moment longer.
std::atomic<bool> g_reduced{false};

// One value of the portal's settings, its variant wrappers taken off (the
// older "Read" wraps the value twice); none when the portal has no answer.
std::optional<QVariant> portalSetting(const QDBusConnection &bus, const QString &group, const QString &key) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << group << key;
  // A worker waits for the answer; a portal that does not answer in time
  // leaves the default.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
  // An unknown key, a missing portal and a timeout arrive as an error message, not as a reply, so
  // they all end here.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  QVariant value = reply.arguments().constFirst();
  // Peels until a plain value is left, so the callers' type checks see the number or bool itself,
  // whether it was wrapped once or twice.
  while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

} // namespace

bool animationsReduced() { return g_reduced.load(std::memory_order_relaxed); }

void setAnimationsReduced(bool reduced) { g_reduced.store(reduced, std::memory_order_relaxed); }

std::optional<bool> reducedAnimationsFrom(std::optional<unsigned> reducedMotion, std::optional<bool> enableAnimations) {
  // Comparing an empty optional with a number gives false, so the dereference below is reached
  // only with a value.
  if (reducedMotion == 0U || reducedMotion == 1U) {
    return *reducedMotion == 1U;
  }
  if (enableAnimations) {
    return !*enableAnimations;
  }
  return std::nullopt;
}

ReducedAnimationsSource desktopReducedAnimationsSource() {
  return []() -> std::optional<bool> {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      return std::nullopt;
    }
    std::optional<unsigned> reducedMotion;
    if (const std::optional<QVariant> value =
            portalSetting(bus, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"))) {
      bool ok = false;
      const unsigned number = value->toUInt(&ok);
      if (ok) {
        reducedMotion = number;
      }
    }
    std::optional<bool> enableAnimations;
    // GNOME's key is asked only when the first gave no number, which saves a second wait on the
    // bus.
    if (!reducedMotion) {
      // Only a real bool counts, since toBool would also make an answer out of other types, such
      // as true out of the number 5.
      if (const std::optional<QVariant> value =
              portalSetting(bus, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
          value && value->metaType() == QMetaType::fromType<bool>()) {
        enableAnimations = value->toBool();
      }
    }
    return reducedAnimationsFrom(reducedMotion, enableAnimations);
  };
}

QCoro::Task<void> loadReducedAnimations(ReducedAnimationsSource source) {
  const std::optional<bool> reduced = co_await onWorker([source = std::move(source)] { return source(); });
  if (reduced) {
    setAnimationsReduced(*reduced);
  }
}

} // namespace zarv
