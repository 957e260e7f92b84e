#pragma once

// Stand-ins for the desktop platform: a window manager that records its calls
// and can be told to fail or hang, a fixed display list, a tray backend with
// or without a tray host, and a reader for the log lines a test produced.

#include "app/adaptive_desktop_window.h"
#include "app/desktop_platform.h"
#include "app/desktop_window_visibility.h"
#include "base/async/async.h"
#include "base/async/clock.h"
#include "support/fake_clock.h"
#include "base/async/completion.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "features/tray/services/tray_backend.h"
#include "platform/display_list.h"
#include "platform/launch_at_login.h"
#include "platform/window_manager.h"

#include <QCoroTask>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <set>

#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
// The overloads stand in the global namespace because GoogleTest finds PrintTo through the
// namespace of the argument's type, and Qt's types live there.
inline void PrintTo(const QStringList &list, std::ostream *out) {
  *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QRectF &r, std::ostream *out) {
  *out << "QRectF(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QSizeF &s, std::ostream *out) { *out << "QSizeF(" << s.width() << ", " << s.height() << ")"; }

namespace zarv::test {

// A state field changes only after its step has completed, so a call that fails or hangs leaves
// the old value in place.
class FakeWindowManager : public WindowManager {
public:
  QStringList calls;
  // Names must match the recorded text with its argument: "setResizable(true)" fails that call and
  // lets "setResizable(false)" through.
  std::set<QString> failing; // call names that throw
  std::set<QString> hanging; // call names that never complete
  bool visible = true;
  bool minimized = false;
  bool skipTaskbar = false;
  bool preventClose = false;
  bool resizable = true;
  bool destroyed = false;
  QRectF windowBounds{0, 0, 800, 600};
  WindowOptions lastOptions;
  // Nothing in this class completes it, which is what keeps a hanging call waiting.
  Completion never;
  // Called with each recorded call's name, before it completes: lets a test
  // act as the real window would (raise it on "focus").
  std::function<void(const QString &)> onCall;

  // With preventClose off only the call is recorded: no notification goes out and destroyed stays
  // false.
  void userCloses() {
    calls << QStringLiteral("userCloses");
    if (preventClose) {
      notifyClose();
    }
  }

  QCoro::Task<void> ensureInitialized() override { co_await step(QStringLiteral("ensureInitialized")); }
  QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override {
    co_await step(QStringLiteral("waitUntilReadyToShow"));
    lastOptions = options;
    // Only the size comes from the options; the top left corner keeps its earlier place.
    windowBounds.setSize(options.size);
  }
  QCoro::Task<void> setFullScreen(bool on) override { co_await step(QStringLiteral("setFullScreen(%1)").arg(on ? "true" : "false")); }
  QCoro::Task<void> setResizable(bool on) override {
    co_await step(QStringLiteral("setResizable(%1)").arg(on ? "true" : "false"));
    resizable = on;
  }
  QCoro::Task<void> setPreventClose(bool on) override {
    co_await step(QStringLiteral("setPreventClose(%1)").arg(on ? "true" : "false"));
    preventClose = on;
  }
  QCoro::Task<void> requestFrame() override { co_await step(QStringLiteral("requestFrame")); }
  QCoro::Task<void> show() override {
    co_await step(QStringLiteral("show"));
    visible = true;
  }
  QCoro::Task<void> hide() override {
    co_await step(QStringLiteral("hide"));
    visible = false;
  }
  QCoro::Task<void> focus() override { co_await step(QStringLiteral("focus")); }
  QCoro::Task<void> minimize() override {
    co_await step(QStringLiteral("minimize"));
    minimized = true;
  }
  QCoro::Task<void> restore() override {
    co_await step(QStringLiteral("restore"));
    minimized = false;
  }
  QCoro::Task<void> setSkipTaskbar(bool on) override {
    co_await step(QStringLiteral("setSkipTaskbar(%1)").arg(on ? "true" : "false"));
    skipTaskbar = on;
  }
  // This query and isVisible() skip the step, so they are not recorded and cannot be made to fail
  // or hang.
  QCoro::Task<bool> isMinimized() override { co_return minimized; }
  QCoro::Task<bool> isVisible() override { co_return visible; }
  QCoro::Task<QRectF> bounds() override {
    // Reading the bounds is left out of calls and does not reach onCall, but the name "bounds"
    // still works in failing and hanging.
    co_await step(QStringLiteral("bounds"), false);
    co_return QRectF(windowBounds);
  }
  QCoro::Task<void> setBounds(QRectF bounds) override {
    co_await step(QStringLiteral("setBounds"));
    windowBounds = bounds;
  }
  // Takes the same path as a user's close, so it appears in calls as "userCloses", and the name
  // "close" has no effect in failing or hanging.
  QCoro::Task<void> close() override {
    userCloses();
    co_return;
  }
  QCoro::Task<void> destroy() override {
    co_await step(QStringLiteral("destroy"));
    destroyed = true;
  }

private:
  // Recording and onCall come first, so a refused call still shows in calls, and onCall can add
  // the current name to failing in time for this very call. A name in both sets throws. The name
  // is held by reference across a hang, so a caller must await the step in the expression that
  // makes the name.
  QCoro::Task<void> step(const QString &name, bool record = true) {
    if (record) {
      calls << name;
      if (onCall) {
        onCall(name);
      }
    }
    if (failing.count(name)) {
      throw StateError(name + QStringLiteral(" refused"));
    }
    if (hanging.count(name)) {
      co_await never.wait();
    }
  }
};

class FakeDisplayList : public DisplayList {
public:
  std::vector<Display> list;
  bool failPrimary = false;
  bool failList = false;

  QCoro::Task<std::vector<Display>> displays() override {
    if (failList) {
      throw StateError(QStringLiteral("displays unavailable"));
    }
    // A copy: QCoro moves from a co_returned lvalue.
    co_return std::vector<zarv::Display>(list);
  }
  QCoro::Task<Display> primaryDisplay() override {
    // The first entry counts as the primary display; an empty list throws here, while displays()
    // just returns it empty.
    if (failPrimary || list.empty()) {
      throw StateError(QStringLiteral("No primary display"));
    }
    co_return zarv::Display(list.front());
  }
};

// The full size is 40 taller than the work area, as if a bar took that strip: a work area of 1920
// by 1040 gives a display of 1920 by 1080.
inline Display makeDisplay(const QString &id, QRectF workArea) {
  Display display;
  display.id = id;
  display.size = workArea.size() + QSizeF(0, 40);
  display.visiblePosition = workArea.topLeft();
  display.visibleSize = workArea.size();
  return display;
}

class FakeTrayBackend : public TrayBackend {
  Q_OBJECT

public:
  explicit FakeTrayBackend(bool available) : m_available(available) {}
  bool isAvailable() const override { return m_available; }
  void setIcon(const QString &path) override {
    shown = true;
    iconPath = path;
  }
  void setMenu(const QList<TrayMenuItem> &items) override {
    ++installs;
    shown = true;
    menu = items;
    keys.clear();
    for (const TrayMenuItem &item : items) {
      // Entries without a key are left out of keys but stay in menu.
      if (!item.key.isEmpty()) {
        keys << item.key;
      }
    }
  }
  // Only shown is reset; the menu, the keys and the icon path stay readable after removal.
  void remove() override {
    shown = false;
    if (events) {
      *events << QStringLiteral("tray removed");
    }
  }
  // The entry with the key, searched through the submenus; null when none.
  const TrayMenuItem *find(const QString &key) const { return find(menu, key); }
  void rightClick() { Q_EMIT menuRequested(); }
  void leftClick() { Q_EMIT iconClicked(); }
  // The key is not looked up, so a test can also click an entry the menu does not hold.
  void click(const QString &key) { Q_EMIT menuClicked(key); }

  int installs = 0;
  bool shown = false;
  // Not owned, and null when unused. Sharing one list with other recorders shows the order of the
  // removal among their events.
  QStringList *events = nullptr;
  QStringList keys; // the keys of the top-level entries
  QList<TrayMenuItem> menu;
  QString iconPath;

private:
  // Searches depth first, an entry before its children, and returns the first match. The pointer
  // leads into the stored menu, so it must not be kept past the next setMenu().
  static const TrayMenuItem *find(const QList<TrayMenuItem> &items, const QString &key) {
    for (const TrayMenuItem &item : items) {
      if (item.key == key) {
        return &item;
      }
      if (const TrayMenuItem *inner = find(item.children, key)) {
        return inner;
      }
    }
    return nullptr;
  }

  bool m_available;
};

// The platform of one test: every piece a stand-in, time on a fake clock.
struct FakePlatform {
  // The order of these members matters: the later ones are built from the earlier ones, and
  // members are initialised in the order of declaration.
  FakeWindowManager windowManager;
  FakeDisplayList displays;
  FakeClock clock;
  DesktopWindowVisibility visibility{windowManager};
  AdaptiveDesktopWindow adaptiveWindow{windowManager, displays, clock};
  LaunchAtLogin launchAtLogin;
  DesktopPlatform platform{windowManager, displays, visibility, adaptiveWindow, launchAtLogin, clock};
};

// The log lines recorded after construction, without their time stamps
// ("[INFO] [startup] local storage started").
class LogCapture {
public:
  // The log is shared by the whole process, so a random id makes this marker differ from those of
  // other captures.
  LogCapture() : m_marker(QStringLiteral("test marker ") + QUuid::createUuid().toString()) {
    ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("test"), m_marker);
  }

  QStringList lines(const QString &category = QString()) const {
    const QStringList all = ConnectionLog::instance().entries();
    qsizetype start = 0;
    // Searches from the newest entry back. If no entry ends with the marker, start stays 0 and the
    // whole log is read.
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
      if (all[i].endsWith(m_marker)) {
        start = i + 1;
        break;
      }
    }
    QStringList result;
    for (qsizetype i = start; i < all.size(); ++i) {
      const QString line = all[i].section(QLatin1Char(' '), 1);
      // The brackets are part of the match, so "startup" selects "[INFO] [startup] local storage
      // started" but not a line that merely has the word in its message.
      if (category.isEmpty() || line.contains(QStringLiteral("] [") + category + QStringLiteral("] "))) {
        result << line;
      }
    }
    return result;
  }

private:
  QString m_marker;
};

} // namespace zarv::test
