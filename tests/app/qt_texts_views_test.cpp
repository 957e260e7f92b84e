// Qt's own texts (a text field's context menu, the file dialog, the standard
// buttons) in the interface language: the window loads Qt's catalogue of the
// language it shows and changes it with the language.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "support/test_environment.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

#include <vector>

using namespace zarv;
using namespace zarv::test;

namespace {

class QtTextsViews : public ShellViewsTest {
protected:
  // The entries of the search field's own context menu, opened as a right
  // click opens it, without their shortcuts.
  QStringList searchFieldMenu(Qt::LayoutDirection *direction, const QString &shot) {
    app().router().go(QStringLiteral("/nodes"));
    finishPageChange();
    auto *search = find<QLineEdit>(QStringLiteral("nodes-search"));
    if (search == nullptr) {
      ADD_FAILURE() << "no search field";
      return {};
    }
    search->setText(QStringLiteral("tokyo"));
    const QPoint at = search->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, search->mapToGlobal(at));
    QCoreApplication::sendEvent(search, &event);
    settle();
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      ADD_FAILURE() << "no context menu";
      return {};
    }
    *direction = menu->layoutDirection();
    EXPECT_TRUE(menu->grab().save(screenshotPath(shot)));
    QStringList entries;
    for (const QAction *action : menu->actions()) {
      if (!action->isSeparator()) {
        entries << action->text().section(QLatin1Char('\t'), 0, 0);
      }
    }
    menu->close();
    settle();
    return entries;
  }
};

TEST_F(QtTextsViews, ATextFieldsContextMenuReadsInTheInterfaceLanguage) {
  const std::vector<const char *> english{"&Undo", "Cu&t", "&Copy", "&Paste", "Select All"};
  const struct {
    const char *language;
    std::vector<const char *> entries;
    Qt::LayoutDirection direction;
  } cases[] = {
      {"zh", {"撤消(&U)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "全选"}, Qt::LeftToRight},
      {"ar", {"&تراجع", "&قصّ", "ا&نسخ", "أل&صق", "حدّد الكلّ"}, Qt::RightToLeft},
      // Qt has no Thai texts: its own English, not the Arabic of a moment ago.
      {"th", english, Qt::LeftToRight},
      {"de", {"&Rückgängig", "&Ausschneiden", "&Kopieren", "Einf&ügen", "Alles auswählen"}, Qt::LeftToRight},
      // Latin takes Qt's English, as it takes the English locale.
      {"la", english, Qt::LeftToRight},
      {"en", english, Qt::LeftToRight},
  };
  for (const auto &c : cases) {
    const QString language = QString::fromLatin1(c.language);
    SCOPED_TRACE(c.language);
    setLanguage(language);
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    const QStringList entries = searchFieldMenu(&direction, QStringLiteral("qt-texts-menu-%1.png").arg(language));
    for (const char *entry : c.entries) {
      EXPECT_TRUE(entries.contains(QString::fromUtf8(entry))) << entry << " in " << entries.join(u'|').toStdString();
    }
    EXPECT_EQ(direction, c.direction);
  }
}

} // namespace
