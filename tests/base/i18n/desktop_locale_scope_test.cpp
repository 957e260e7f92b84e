#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/desktop_locale_scope.h"
#include "i18n_fixture.h"

#include <QObject>

#include <memory>

using namespace zarv;
using zarv::test::I18nTest;

using DesktopLocaleScopeTest = I18nTest;

TEST_F(DesktopLocaleScopeTest, NearestScopeAboveWins) {
  QObject root;
  auto *page = new QObject(&root);
  auto *card = new QObject(page);
  auto *dialog = new QObject(page);
  auto *button = new QObject(dialog);

  AppI18n::setActiveLanguage("ja");
  EXPECT_EQ(DesktopLocaleScope::of(card), "ja"); // no scope yet: the active language
  EXPECT_EQ(DesktopLocaleScope::of(nullptr), "ja");

  EXPECT_TRUE(DesktopLocaleScope::set(&root, "de"));
  EXPECT_TRUE(DesktopLocaleScope::set(dialog, "ru"));
  EXPECT_EQ(DesktopLocaleScope::of(&root), "de");
  EXPECT_EQ(DesktopLocaleScope::of(card), "de");
  EXPECT_EQ(DesktopLocaleScope::of(button), "ru");

  // The scope keeps its code when the active language changes later, as the
  // feature help keeps the language it opened with.
  AppI18n::setActiveLanguage("ko");
  EXPECT_EQ(DesktopLocaleScope::of(button), "ru");

  // Only a different code counts as a change.
  EXPECT_FALSE(DesktopLocaleScope::set(&root, "de"));
  EXPECT_TRUE(DesktopLocaleScope::set(&root, "it"));
  EXPECT_EQ(DesktopLocaleScope::of(card), "it");
}

TEST_F(DesktopLocaleScopeTest, ContextTranslatesInTheScopeLanguage) {
  QObject root;
  auto *page = new QObject(&root);
  DesktopLocaleScope::set(&root, "de");
  const DesktopI18nContext context(page);

  EXPECT_EQ(context.language(), "de");
  EXPECT_EQ(context.tr("Nodes", "节点"), "Knoten");
  EXPECT_EQ(context.tr("Reconnect", "重新连接"), "Erneut verbinden");
  EXPECT_EQ(context.trKey("nav.nodeGroups"), "Knotengruppen");
  EXPECT_EQ(context.trKey("nav.nodes"), "Knoten");
  EXPECT_EQ(context.trKey("no.such.key"), "no.such.key");

  // A kept context follows a later change of its scope.
  DesktopLocaleScope::set(&root, "zh");
  EXPECT_EQ(context.tr("Nodes", "节点"), "节点");
  EXPECT_EQ(context.trKey("nav.dashboard"), "首页");

  // A scope holding an unavailable language shows English.
  AppI18n::setUnavailableLanguages({"zh"});
  EXPECT_EQ(context.tr("Nodes", "节点"), "Nodes");
}

TEST_F(DesktopLocaleScopeTest, ContextOutlivingItsViewUsesTheActiveLanguage) {
  AppI18n::setActiveLanguage("ru");
  auto view = std::make_unique<QObject>();
  DesktopLocaleScope::set(view.get(), "de");
  const DesktopI18nContext context(view.get());
  view.reset();
  EXPECT_EQ(context.tr("Nodes", "节点"), "Узлы");
}
