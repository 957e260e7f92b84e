// The feature help: the button, the dialog in the language it was opened in,
// right to left for Arabic with examples left to right, and every help text
// present in every language.
#include "shared/help/feature_help_content.h"
#include "shared/help/feature_help_dialog.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/i18n/translation_catalog.h"
#include "shared/widgets/feature_help_button.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;

namespace {

// Gives each test a fresh 1280 x 800 window in English. The size matters: the dialog's expected
// 680 x 680 only holds in a window large enough for it.
class FeatureHelpTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The active language is shared by the whole process, so it is set again before each test,
    // apart from the language of the window.
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    m_window = std::make_unique<QWidget>();
    m_window->resize(1280, 800);
    DesktopLocaleScope::set(m_window.get(), QStringLiteral("en"));
    m_window->show();
  }
  void TearDown() override {
    // Deletes the buttons and dialogs parented to the window along with it, before the remaining
    // events are handled.
    m_window.reset();
    QCoreApplication::processEvents();
  }
  // Switches the window's language and tells the widgets already inside it. sendEvent() delivers
  // at once, so texts can be checked right after the call; a widget created later gets no event
  // and has to pick up the language when it is built.
  void setWindowLanguage(const QString &code) {
    DesktopLocaleScope::set(m_window.get(), code);
    QEvent change(QEvent::LanguageChange);
    for (QWidget *child : m_window->findChildren<QWidget *>()) {
      QCoreApplication::sendEvent(child, &change);
    }
  }
  // The heading texts in the order the labels were added, so that comparing lists also checks the
  // order of the sections.
  static QStringList headings(FeatureHelpDialog *dialog) {
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("feature-help-heading"))) {
      texts << label->text();
    }
    return texts;
  }

  std::unique_ptr<QWidget> m_window;
};

// The content tests walk this list, so a topic left out of it goes unchecked. Its order is also
// the order of `sectionCounts` below.
const FeatureHelpTopic kTopics[] = {FeatureHelpTopic::generateLink, FeatureHelpTopic::deployment,
                                    FeatureHelpTopic::nodeGroups,   FeatureHelpTopic::nodes,
                                    FeatureHelpTopic::policy,       FeatureHelpTopic::processRules};

} // namespace

TEST_F(FeatureHelpTest, ButtonIsNamedAfterItsTopicAndTranslatesItsTooltip) {
  auto *button = new FeatureHelpButton(FeatureHelpTopic::nodeGroups, m_window.get());
  EXPECT_EQ(button->objectName(), QStringLiteral("feature-help-nodeGroups"));
  // This button has no parent, so its name can only come from the topic.
  EXPECT_EQ(FeatureHelpButton(FeatureHelpTopic::policy).objectName(), QStringLiteral("feature-help-policy"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Help"));
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  setWindowLanguage(QStringLiteral("zh"));
  // The button was not rebuilt: the LanguageChange event sent by setWindowLanguage() made it set
  // its tooltip again.
  EXPECT_EQ(button->toolTip(), QStringLiteral("使用帮助"));
}

TEST_F(FeatureHelpTest, DialogKeepsTheLanguageItWasOpenedIn) {
  setWindowLanguage(QStringLiteral("zh"));
  auto *button = new FeatureHelpButton(FeatureHelpTopic::nodeGroups, m_window.get());
  // The click is delivered synchronously, so openDialog() can be asked for the result on the next
  // line.
  QTest::mouseClick(button, Qt::LeftButton);
  FeatureHelpDialog *dialog = button->openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->objectName(), QStringLiteral("feature-help-dialog"));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("feature-help-title"))->text(), QStringLiteral("节点组"));
  const QStringList chinese = {QStringLiteral("创建与使用"), QStringLiteral("三种分发策略"),
                               QStringLiteral("健康检测参数"), QStringLiteral("前置节点与落地节点")};
  EXPECT_EQ(headings(dialog), chinese);

  // The language changes under the open dialog. Its reported language, headings and close tooltip
  // must all stay Chinese, or the dialog would end up half translated.
  setWindowLanguage(QStringLiteral("en"));
  EXPECT_EQ(dialog->language(), QStringLiteral("zh"));
  EXPECT_EQ(headings(dialog), chinese);
  EXPECT_EQ(dialog->findChild<QToolButton *>(QStringLiteral("feature-help-close"))->toolTip(), QStringLiteral("关闭"));
  // The button opens the next dialog in the interface's new language.
  dialog->close();
  QCoreApplication::processEvents();
  FeatureHelpDialog *english = button->openHelp();
  EXPECT_EQ(english->findChild<QLabel *>(QStringLiteral("feature-help-title"))->text(), QStringLiteral("Node groups"));
  english->close();
}

TEST_F(FeatureHelpTest, ArabicIsRightToLeftWithExamplesLeftToRight) {
  setWindowLanguage(QStringLiteral("ar"));
  // Made on the stack though it has a parent: it is destroyed at the end of the test, before the
  // window, and takes itself off the window's list of children.
  FeatureHelpButton button(FeatureHelpTopic::policy, m_window.get());
  FeatureHelpDialog *dialog = button.openHelp();
  EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
  const QStringList arabic = headings(dialog);
  // Matches the policy entry in `sectionCounts`; the assertion also keeps front() from running on
  // an empty list.
  ASSERT_EQ(arabic.size(), 5);
  EXPECT_EQ(arabic.front(), QStringLiteral("الحفظ والتفعيل"));
  auto *example = dialog->findChild<QWidget *>(QStringLiteral("feature-help-example"));
  ASSERT_NE(example, nullptr);
  // Child widgets inherit the direction of their parent, so the example has to set its own to stay
  // left to right inside an Arabic dialog.
  EXPECT_EQ(example->layoutDirection(), Qt::LeftToRight);
  auto *code = dialog->findChild<QLabel *>(QStringLiteral("feature-help-example-text"));
  EXPECT_TRUE(code->property("plainText").toString().endsWith(QStringLiteral("chrome.exe")));
  EXPECT_EQ(dialog->scrollArea()->objectName(), QStringLiteral("feature-help-scroll"));
  EXPECT_EQ(dialog->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  dialog->close();

  // The same button is used again, so a right-to-left setting left over from the Arabic dialog
  // would show here.
  setWindowLanguage(QStringLiteral("de"));
  FeatureHelpDialog *german = button.openHelp();
  EXPECT_EQ(german->layoutDirection(), Qt::LeftToRight);
  german->close();
}

TEST_F(FeatureHelpTest, CloseButtonClosesTheDialog) {
  FeatureHelpButton button(FeatureHelpTopic::deployment, m_window.get());
  // A guarded pointer, because closing may delete the dialog; it then reads as null instead of
  // dangling.
  QPointer<FeatureHelpDialog> dialog = button.openHelp();
  QCoreApplication::processEvents();
  ASSERT_TRUE(dialog->isVisible());
  // At most 680 x 680, 24 px from the window's edges.
  EXPECT_EQ(dialog->size(), QSize(680, 680));
  QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("feature-help-close")), Qt::LeftButton);
  // Deferred deletes normally wait for the event loop, which a test body never returns to, so they
  // are sent by hand. The check accepts a deleted dialog as well as a hidden one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
}

// Opened from inside a dialog (the group editor's help), the help covers that
// dialog whole: none of the dialog's buttons shows below or beside it.
TEST_F(FeatureHelpTest, OpenedInsideADialogCoversTheDialog) {
  // One editor taller than the usual 680, one smaller both ways and one wider: for the first and
  // the last the help has to grow past its normal limit.
  for (const QSize editor : {QSize(640, 760), QSize(560, 420), QSize(720, 560)}) {
    SCOPED_TRACE(editor.width());
    auto *dialog = new QDialog(m_window.get());
    dialog->resize(editor);
    auto *create = new QPushButton(QStringLiteral("Create"), dialog);
    // Near the bottom right corner, where a help that is too small would let it show. In the 640 x
    // 760 editor it spans y 710 to 742, while a 680 high panel centred there would end at 720.
    create->setGeometry(editor.width() - 120, editor.height() - 50, 96, 32);
    auto *button = new FeatureHelpButton(FeatureHelpTopic::nodeGroups, dialog);
    dialog->show();
    QCoreApplication::processEvents();
    QTest::mouseClick(button, Qt::LeftButton);
    FeatureHelpDialog *help = button->openDialog();
    ASSERT_NE(help, nullptr);
    QCoreApplication::processEvents();
    const QRect covered = help->frameGeometry();
    EXPECT_TRUE(covered.contains(dialog->frameGeometry())) << covered.width() << "x" << covered.height();
    // Both rectangles are in screen coordinates; the button's own geometry is relative to the
    // editor, hence mapToGlobal().
    EXPECT_TRUE(covered.contains(QRect(create->mapToGlobal(QPoint(0, 0)), create->size())));
    help->close();
    delete dialog;
    QCoreApplication::processEvents();
  }
}

// Each side is the window's less 48, at most 680 and at least 0: 600 x 500 gives 552 x 452, and 20
// - 48 = -28 becomes 0.
TEST(FeatureHelpSize, FitsTheWindowWithMargins) {
  EXPECT_EQ(FeatureHelpDialog::sizeFor(QSize(1280, 800)), QSize(680, 680));
  EXPECT_EQ(FeatureHelpDialog::sizeFor(QSize(600, 500)), QSize(552, 452));
  EXPECT_EQ(FeatureHelpDialog::sizeFor(QSize(20, 20)), QSize(0, 0));
}

TEST(FeatureHelpContent, EveryTopicHasTitleAndSectionsWithHeadings) {
  // One count per topic, in the order of `kTopics`; adding a topic or a section means changing
  // both in step.
  const int sectionCounts[] = {4, 5, 4, 3, 5, 3};
  int i = 0;
  for (FeatureHelpTopic topic : kTopics) {
    const FeatureHelpContent &content = featureHelpContent(topic);
    EXPECT_EQ(content.sections.size(), sectionCounts[i++]) << featureHelpTopicName(topic).toStdString();
    for (const HelpSection &section : content.sections) {
      // The first line of a copy is its heading, so a text without a line break would have no
      // heading apart from its body.
      EXPECT_TRUE(section.copy.en.contains(QLatin1Char('\n')));
      EXPECT_TRUE(section.copy.zh.contains(QLatin1Char('\n')));
    }
  }
  // Counts line breaks, which catches an example whose lines were run together or dropped.
  // Sections are picked by index, so reordering them breaks these three checks.
  EXPECT_EQ(featureHelpContent(FeatureHelpTopic::nodes).sections[1].example->count(QLatin1Char('\n')), 16);
  EXPECT_EQ(featureHelpContent(FeatureHelpTopic::policy).sections[2].example->count(QLatin1Char('\n')), 5);
  // The help must quote the very address nodeGroupHelpProbeUrl() returns, not a copy that could
  // drift from it.
  EXPECT_EQ(*featureHelpContent(FeatureHelpTopic::nodeGroups).sections[2].example, nodeGroupHelpProbeUrl());
}

// Every text of the help and the shell is translated: no language but English
// falls back to the English source.
TEST(FeatureHelpContent, EveryTextExistsInEveryLanguage) {
  QList<QPair<QString, QString>> pairs;
  for (FeatureHelpTopic topic : kTopics) {
    const FeatureHelpContent &content = featureHelpContent(topic);
    pairs.append({content.title.en, content.title.zh});
    for (const HelpSection &section : content.sections) {
      pairs.append({section.copy.en, section.copy.zh});
    }
  }
  // Texts from outside the help, repeated here by hand. The Chinese side is the lookup key, so it
  // has to match the catalog to the character, dots and spaces included.
  const char *shell[][2] = {{"Logs — Coming soon", "日志 — 待后续实现"},
                            {"Page not found", "页面不存在"},
                            {"Minimize", "最小化"},
                            {"Close", "关闭"},
                            {"Disconnected", "未连接"},
                            {"Connecting...", "正在连接..."},
                            {"Connected · Secure", "已连接 · 安全"},
                            {"Connection interrupted, recovering", "连接异常，恢复中"},
                            {"Disconnecting...", "断开中..."},
                            {"Online", "在线"},
                            {"Import free subscription", "导入免费订阅地址"},
                            {"Deployment", "部署"},
                            {"Help", "使用帮助"},
                            {"Share local network", "共享本机网络"}};
  for (const auto &entry : shell) {
    pairs.append({QString::fromUtf8(entry[0]), QString::fromUtf8(entry[1])});
  }
  const TranslationCatalog &catalog = TranslationCatalog::builtIn();
  for (const auto &[en, zh] : pairs) {
    // Some words are the same in English ("Online" in German); the row must exist all the same.
    const ChineseRow *row = catalog.desktopFeatures().find(zh);
    const bool general = catalog.generalKeys().findByChinese(zh) != nullptr;
    ASSERT_TRUE((row != nullptr && ChineseTextTable::isComplete(*row)) || general) << en.left(40).toStdString();
    for (const AppLanguage &language : AppLanguage::all()) {
      // These checks alone would not notice a fallback to English, which is neither empty nor
      // short of its line break; the row check above is what rules it out.
      const QString text = AppI18n::pick(en, language.code, zh);
      EXPECT_FALSE(text.isEmpty());
      // A section keeps its heading line in every language.
      EXPECT_EQ(text.contains(QLatin1Char('\n')), en.contains(QLatin1Char('\n'))) << language.code.toStdString();
    }
  }
  // Fixed samples with known results, which show that pick() returns the translation itself and
  // not just some text that is not empty.
  EXPECT_EQ(AppI18n::pick(QStringLiteral("Error"), QStringLiteral("de"), QStringLiteral("错误")), QStringLiteral("Fehler"));
  EXPECT_EQ(AppI18n::pick(QStringLiteral("Online"), QStringLiteral("ru"), QStringLiteral("在线")), QStringLiteral("В сети"));
}
