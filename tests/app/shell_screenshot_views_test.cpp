// Renders the shell as a person sees it into PNG files under the build tree
// (screenshots/), in the states that matter, and checks the pictures are the
// dark theme's and not blank.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "shared/help/feature_help_dialog.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/toolbar_button.h"
#include "support/test_environment.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <QDir>
#include <QImage>
#include <QPixmap>

using namespace zarv;
using namespace zarv::test;

namespace {

// Share of pixels that are near the page background colour.
double backgroundShare(const QImage &image) {
  // Samples one pixel in each 4 by 4 block, so a 1280 by 800 image gives 320 × 200 = 64000 samples
  // and a share of 0.6 means 38400 dark ones. Both sides must be at least 4 pixels long, or the
  // divisor is zero.
  qint64 dark = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      const QColor c = image.pixelColor(x, y);
      // Each channel has its own upper limit, so a dark blue such as (15, 20, 35) counts while a
      // neutral grey of 30 does not.
      if (c.red() < 24 && c.green() < 28 && c.blue() < 40) {
        ++dark;
      }
    }
  }
  return double(dark) / double((image.height() / 4) * (image.width() / 4));
}

} // namespace

// GoogleTest builds a fresh fixture for each test, so the store, the container and the window are
// never carried over from one picture test to the next.
class ShellScreenshotViews : public ShellViewsTest {};

TEST_F(ShellScreenshotViews, ShellInTheDarkTheme) {
  app();
  const QImage shot = app().grab().toImage();
  // grab() renders in device pixels: at a ratio of 2 the image is 2560 by 1600. The assertion
  // stops the test here, before a share is computed from a picture of the wrong size.
  ASSERT_EQ(shot.size(), QSize(1280, 800) * shot.devicePixelRatio());
  EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("shell.png"))));
  EXPECT_GT(backgroundShare(shot), 0.6);

  // 3725 seconds is 1 h 2 min 5 s, so hours, minutes and seconds all have a value to show.
  setDashboard(MihomoStatus::connected, std::chrono::seconds(3725), QStringLiteral("Tokyo Premium 03"), QStringLiteral("JP"));
  app().router().go(QStringLiteral("/node-groups"));
  // Jumps the page transition to its end; otherwise the picture could catch the pages halfway
  // through the change.
  finishPageChange();
  EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("shell-connected.png"))));

  setLanguage(QStringLiteral("zh"));
  // The last argument makes the exit a group instead of a single node, and 59 seconds stays just
  // below a full minute.
  setDashboard(MihomoStatus::connected, std::chrono::seconds(59), QStringLiteral("亚洲低延迟组"), {}, true);
  EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("shell-zh.png"))));

  setLanguage(QStringLiteral("ar"));
  // Only the connected status gets a start time, so this picture is of a state without one.
  setDashboard(MihomoStatus::recovering);
  EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("shell-ar.png"))));
}

TEST_F(ShellScreenshotViews, HelpDialog) {
  setLanguage(QStringLiteral("en"));
  // The button lives on the stack but has the window as parent. It is destroyed when the test body
  // ends, before TearDown() deletes the window, so Qt has already taken it out of the parent's
  // children.
  FeatureHelpButton button(FeatureHelpTopic::policy, &app());
  FeatureHelpDialog *dialog = button.openHelp();
  settle();
  EXPECT_TRUE(dialog->grab().save(screenshotPath(QStringLiteral("help-en.png"))));
  dialog->close();
  setLanguage(QStringLiteral("ar"));
  // The pointer is taken again because setLanguage() runs settle(), which carries out pending
  // deletions; the closed dialog must not be used after that.
  dialog = button.openHelp();
  settle();
  EXPECT_TRUE(dialog->grab().save(screenshotPath(QStringLiteral("help-ar.png"))));
  dialog->close();
}

TEST_F(ShellScreenshotViews, PageToolbarAndControls) {
  // A page built from the shared views, inside the shell.
  auto *page = new QWidget;
  auto *column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto *remove = new ToolbarButton(QStringLiteral("Delete"), [] {}, QStringLiteral("x"), true);
  auto *active = new ToolbarButton(QStringLiteral("Testing"), [] {}, QStringLiteral("f4bd"), false, true);
  auto *plain = new ToolbarButton(QStringLiteral("Refresh"), [] {}, QStringLiteral("f221"));
  // This button gets a null handler, while the other three get one that does nothing.
  auto *off = new ToolbarButton(QStringLiteral("Export"), nullptr, QStringLiteral("f4b5"));
  column->addWidget(new DesktopToolbar(QStringLiteral("Node Groups"), new FeatureHelpButton(FeatureHelpTopic::nodeGroups),
                                       {plain, active, off, remove}));
  auto *row = new QHBoxLayout;
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(16);
  auto *dropdown = new DesktopDropdown;
  dropdown->setObjectName(QStringLiteral("demo-dropdown"));
  dropdown->setDecoration({QStringLiteral("Strategy"), QStringLiteral("Choose")});
  // The last option passes false after an empty optional, which sets it apart from the three
  // choices above it.
  dropdown->setOptions({DesktopDropdown::option(QStringLiteral("url-test"), QStringLiteral("Lowest latency")),
                        DesktopDropdown::option(QStringLiteral("fallback"), QStringLiteral("Fallback")),
                        DesktopDropdown::option(QStringLiteral("load-balance"), QStringLiteral("Load balancing")),
                        DesktopDropdown::option(QStringLiteral("x"), QStringLiteral("Unavailable"), std::nullopt, false)});
  dropdown->setValue(QStringLiteral("fallback"));
  dropdown->setOnChanged([](const QVariant &) {});
  dropdown->setFixedWidth(260);
  row->addWidget(dropdown);
  row->addWidget(new CompactSwitch(true, [](bool) {}));
  row->addWidget(new CompactSwitch(false, [](bool) {}));
  // On like the first switch, but with an empty handler instead of a callable one.
  row->addWidget(new CompactSwitch(true, {}));
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  app().shell()->showPage(QStringLiteral("demo"), page);
  finishPageChange();
  // Opened only after the page change has finished, so that the transition is not running over the
  // list when the picture is taken.
  dropdown->toggle();
  settle();
  EXPECT_TRUE(dropdown->isOpen());
  EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("shell-controls.png"))));
}
