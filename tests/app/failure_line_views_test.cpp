// A failure's sentence where the home page and the sidebar name it: the
// missing core, in several languages and at the sizes the window takes.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/i18n/user_message.h"
#include "features/connect/connect_providers.h"
#include "features/home/widgets/hero_card.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "platform/linux/linux_system_proxy.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/text_line_ranges.h"
#include "support/test_environment.h"

#include <QHelpEvent>
#include <QToolTip>

using namespace zarv;
using namespace zarv::test;

namespace {

const QString kMissingCore =
    QStringLiteral("MihomoUnavailableException: 未找到 Mihomo 内核。请重新安装完整桌面包。");

class FailureLineViews : public ShellViewsTest {
protected:
  void failWithMissingCore() {
    MihomoState state;
    state.status = MihomoStatus::error;
    state.errorMessage = kMissingCore;
    mihomoStateProvider(*m_container).setValue(state);
    lastConnectFailureProvider(*m_container).setValue(kMissingCore);
    settle();
  }
};

// The sentence wraps: the hero's line takes up to five lines, the sidebar
// card three, whole from 1440 x 920 in every language tried (the card already at
// 1280 x 720); where even they are short it is cut at a word's end and whole
// on hover.
TEST_F(FailureLineViews, TheMissingCoreReadsWholeOrOnHover) {
  failWithMissingCore();
  for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(language.toStdString() + QStringLiteral(" %1x%2").arg(size.width()).arg(size.height()).toStdString());
      setLanguage(language);
      app().resize(size);
      app().router().go(QStringLiteral("/home"));
      finishPageChange();
      settle();
      EXPECT_TRUE(app().grab().save(
          screenshotPath(QStringLiteral("missing-core-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
      const QString whole = userMessage(kMissingCore, language);
      for (const char *name : {"home-hero-failure", "sidebar-connect-hint"}) {
        SCOPED_TRACE(name);
        auto *line = find<OverflowTooltipText>(QString::fromLatin1(name));
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(line->isVisible());
        EXPECT_TRUE(line->text().contains(whole)) << line->text().toStdString();
        const bool card = QLatin1String(name) == QLatin1String("sidebar-connect-hint");
        const bool roomy = size.width() >= 1440 || (size.width() >= 1280 && card);
        if (roomy) {
          EXPECT_FALSE(line->isOverflowing()) << line->text().toStdString();
        }
        if (line->isOverflowing()) {
          EXPECT_TRUE(line->effectiveTooltip().contains(whole));
        }
      }
    }
  }
}

// A TUN refusal ends with its remedy, the part a user needs: under the
// Connect button and in the sidebar's status card it reads whole from
// 1280 x 720 in English, Chinese, Arabic and Russian, the card growing for
// its lines while the button keeps its size; where the window is smaller it
// is cut at a word's end and whole on hover.
TEST_F(FailureLineViews, ATunRefusalsRemedyReadsWholeUnderTheConnectButton) {
  const QString refusal =
      QStringLiteral("CoreAccessException: TUN 需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。");
  MihomoState state;
  state.status = MihomoStatus::error;
  state.errorMessage = refusal;
  mihomoStateProvider(*m_container).setValue(state);
  lastConnectFailureProvider(*m_container).setValue(refusal);
  settle();
  atEverySizeAndLanguage([&](QSize size, const QString &language) {
    app().router().go(QStringLiteral("/home"));
    finishPageChange();
    settle();
    EXPECT_TRUE(app().grab().save(
        screenshotPath(QStringLiteral("tun-refusal-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
    auto *line = find<OverflowTooltipText>(QStringLiteral("home-hero-failure"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible());
    const QString whole = userMessage(refusal, language);
    EXPECT_TRUE(line->text().contains(whole)) << line->text().toStdString();
    // Every line it lays out has its room: nothing is clipped by the card.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    auto *card = find<QWidget>(QStringLiteral("home-current-node-card"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->rect().contains(QRect(line->mapTo(card, QPoint(0, 0)), line->size())));
    // The card's other columns follow its new height too.
    for (QWidget *column : card->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
      if (column->isVisible()) {
        EXPECT_TRUE(card->rect().contains(column->geometry()))
            << column->objectName().toStdString() << " " << column->geometry().height() << " in " << card->height();
      }
    }
    auto *hero = qobject_cast<HeroCard *>(line->parentWidget());
    ASSERT_NE(hero, nullptr);
    EXPECT_GE(hero->button()->height(), 40);
    auto *sidebarLine = find<OverflowTooltipText>(QStringLiteral("sidebar-connect-hint"));
    ASSERT_NE(sidebarLine, nullptr);
    ASSERT_TRUE(sidebarLine->isVisible());
    EXPECT_TRUE(sidebarLine->text().contains(whole)) << sidebarLine->text().toStdString();
    EXPECT_GE(sidebarLine->height(), sidebarLine->heightForWidth(sidebarLine->width()));
    for (OverflowTooltipText *shown : {line, sidebarLine}) {
      SCOPED_TRACE(shown->objectName().toStdString());
      if (size.width() >= 1280) {
        EXPECT_FALSE(shown->isOverflowing()) << whole.toStdString();
      }
      if (shown->isOverflowing()) {
        EXPECT_TRUE(shown->effectiveTooltip().contains(whole));
        // On hover the whole sentence wraps within a tooltip's width.
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), shown->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(shown, &help);
        settle();
        QWidget *tip = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
          if (top->inherits("QTipLabel") && top->isVisible()) {
            tip = top;
          }
        }
        ASSERT_NE(tip, nullptr);
        EXPECT_LE(tip->width(), kTooltipWrapWidth + 40);
        EXPECT_TRUE(tip->grab().save(screenshotPath(QStringLiteral("tun-refusal-tip-%1-%2-%3x%4.png")
                                                        .arg(shown->objectName(), language)
                                                        .arg(size.width())
                                                        .arg(size.height()))));
        QToolTip::hideText();
        settle();
      }
    }
  });
}

// Failures that used to reach the screen in English (the desktop proxy) or
// with the reason lost (no polkit service): each reads in the interface
// language where the home page and the sidebar name it.
TEST_F(FailureLineViews, DesktopProxyAndAuthorizationFailuresReadInTheInterfaceLanguage) {
  struct Case {
    const char *name;
    QString failure;
    QString fixed; // the English fixed text, not on a screen in another language
  };
  const Case cases[] = {
      {"system-proxy", QStringLiteral("Bad state: Could not update system proxy settings."),
       QStringLiteral("Could not update system proxy settings.")},
      {"no-polkit", QStringLiteral("Bad state: 无法为核心申请系统授权：polkit 系统服务未运行。请安装并启动 polkit 服务（polkitd 软件包）后重试。"),
       QStringLiteral("The core cannot ask for system authorization")},
  };
  for (const Case &c : cases) {
    MihomoState state;
    state.status = MihomoStatus::error;
    state.errorMessage = c.failure;
    mihomoStateProvider(*m_container).setValue(state);
    lastConnectFailureProvider(*m_container).setValue(c.failure);
    settle();
    for (const QSize size : {QSize(784, 584), QSize(1280, 720)}) {
      for (const char *code : {"en", "zh", "ar"}) {
        const QString language = QString::fromLatin1(code);
        SCOPED_TRACE(std::string(c.name) + " in " + code + QStringLiteral(" at %1").arg(size.width()).toStdString());
        setLanguage(language);
        app().resize(size);
        app().router().go(QStringLiteral("/home"));
        finishPageChange();
        settle();
        EXPECT_TRUE(app().grab().save(screenshotPath(
            QStringLiteral("%1-%2-%3x%4.png").arg(QLatin1String(c.name), language).arg(size.width()).arg(size.height()))));
        auto *line = find<OverflowTooltipText>(QStringLiteral("home-hero-failure"));
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(line->isVisible());
        const QString whole = userMessage(c.failure, language);
        EXPECT_TRUE(line->text().contains(whole)) << line->text().toStdString();
        EXPECT_EQ(line->text().contains(c.fixed), language == QLatin1String("en") && c.fixed.startsWith("The core"))
            << line->text().toStdString();
      }
    }
  }
}

// Connect without the desktop's `gsettings`: under the Connect button, what
// happened and what to do (the package, or the switch by its label) in the
// interface language, never the system's "execvp" words.
TEST_F(FailureLineViews, AMissingGsettingsSaysWhatToInstallOrSwitchOff) {
  const QString failure = describeException(
      GsettingsMissingException(QStringLiteral("gsettings"), QStringLiteral("execvp: No such file or directory")));
  MihomoState state;
  state.status = MihomoStatus::error;
  state.errorMessage = failure;
  mihomoStateProvider(*m_container).setValue(state);
  lastConnectFailureProvider(*m_container).setValue(failure);
  settle();
  atEverySizeAndLanguage([&](QSize size, const QString &language) {
    app().router().go(QStringLiteral("/home"));
    finishPageChange();
    settle();
    EXPECT_TRUE(app().grab().save(screenshotPath(
        QStringLiteral("no-gsettings-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
    auto *line = find<OverflowTooltipText>(QStringLiteral("home-hero-failure"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible());
    const QString whole = userMessage(failure, language);
    EXPECT_TRUE(line->text().contains(whole)) << line->text().toStdString();
    EXPECT_TRUE(whole.contains(QStringLiteral("libglib2.0-bin"))) << whole.toStdString();
    EXPECT_FALSE(line->text().contains(QStringLiteral("execvp"))) << line->text().toStdString();
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    if (size.width() >= 1440) {
      EXPECT_FALSE(line->isOverflowing()) << whole.toStdString();
    }
    if (line->isOverflowing()) {
      EXPECT_TRUE(line->effectiveTooltip().contains(whole));
    }
  });
}

} // namespace
