#pragma once

// A root view over real settings boxes in a temporary folder, with the
// connection state and the once-a-second ticker on a fake clock.

#include "app/quab4_app.h"
#include "base/async/clock.h"
#include "support/fake_clock.h"
#include "base/container/app_container.h"
#include "base/storage/box_store.h"
#include "features/dashboard/providers/dashboard_vm.h"

#include <QApplication>
#include <QSize>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zarv {
class DashboardVmNotifier;
class NodesNotifier;
} // namespace zarv

class QImage;
class QRect;

namespace zarv::test {

// The highest ink of the first and of the last four columns of ink of a
// cell's text in `box`: an ellipsis is three dots on the line, lower than the
// top of any letter beside it, so a line cut at its right end has its right
// top lower than its left one.
struct InkEnds {
  int leftTop = -1;
  int rightTop = -1;
};
InkEnds inkEnds(const QImage &image, const QRect &box);

class ShellViewsTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the root view at 1280 x 800, shown off-screen.
  Quab4App &app();
  DashboardVmNotifier &dashboard();
  // The node list stays loading until the returned notifier's build() runs.
  // Call before app().
  NodesNotifier &holdNodesLoading();
  // Stores that many nodes and subscriptions and lets both lists publish them.
  void storeNodeLists(int nodes, int subscriptions);
  void setDashboard(MihomoStatus status, std::chrono::seconds duration = {}, const QString &exit = {},
                    const QString &country = {}, bool group = false);
  // Stores the interface language as the settings page would.
  void setLanguage(const QString &code);
  // Runs `check` at each of the window's sizes (784 x 584, 1280 x 720,
  // 1440 x 920) in English, Chinese, Arabic and Russian, the language stored and the
  // view resized first; a failure names the language and size.
  void atEverySizeAndLanguage(const std::function<void(QSize size, const QString &language)> &check);
  // Lets queued work (detached tasks, deferred deletes, zero timers) run.
  static void settle();
  // Finishes a running page change at once.
  void finishPageChange();

  template <typename T = QWidget> T *find(const QString &name) {
    return app().findChild<T *>(name);
  }

  QTemporaryDir m_dir;
  std::unique_ptr<BoxStore> m_store;
  std::unique_ptr<AppContainer> m_container;
  FakeClock m_clock;
  std::unique_ptr<Quab4App> m_app;
};

} // namespace zarv::test
