// Qt's own texts (a text field's context menu, the file dialog, the standard
// buttons) in the interface language: the window loads Qt's catalogue of the
// language it shows and changes it with the language.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "shared/widgets/file_dialogs.h"
#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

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

// The file dialog of the policies' import and export, Qt's own where the
// desktop has none, over the window at its smallest and two common sizes:
// its buttons and every column within its edges in either direction, the
// folder box's path written left to right, and a folder's type in the
// interface language (Qt asks for it under a name its catalogues lack; they
// hold it under the dialog's).
TEST_F(QtTextsViews, TheFileDialogFitsAndNamesFoldersInTheInterfaceLanguage) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("policies")));
  struct Case {
    const char *language;
    const char *folder;
  };
  const Case cases[] = {{"en", "Folder"}, {"zh", "文件夹"}, {"ar", "مجلّد"}, {"ru", "Папка"}};
  for (const Case &c : cases) {
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
      const QString language = QString::fromLatin1(c.language);
      const QString sizeName = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
      SCOPED_TRACE(std::string(c.language) + " " + sizeName.toStdString());
      setLanguage(language);
      app().resize(size);
      app().show();
      settle();
      QFileDialog dialog(&app(), QStringLiteral("Import"), home.path(), QStringLiteral("Zarv policy (*.json)"));
      dialog.setFileMode(QFileDialog::ExistingFile);
      dialog.setViewMode(QFileDialog::Detail);
      prepareFileDialog(dialog);
      dialog.open();
      auto *model = dialog.findChild<QFileSystemModel *>();
      ASSERT_NE(model, nullptr);
      const QModelIndex folder = model->index(QDir(home.path()).filePath(QStringLiteral("policies")));
      ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->parent(folder)) > 0; }, kEventWaitMs));
      settle();
      const QString shot = QStringLiteral("qt-texts-file-dialog-%1-%2.png").arg(language, sizeName);
      EXPECT_TRUE(dialog.grab().save(screenshotPath(shot)));

      EXPECT_EQ(model->index(folder.row(), 2, folder.parent()).data().toString(), QString::fromUtf8(c.folder));
      auto *lookIn = dialog.findChild<QComboBox *>(QStringLiteral("lookInCombo"));
      ASSERT_NE(lookIn, nullptr);
      EXPECT_EQ(lookIn->layoutDirection(), Qt::LeftToRight) << "the path reads left to right";
      EXPECT_EQ(lookIn->currentText(), QDir::toNativeSeparators(home.path()));
      if (dialog.isRightToLeft()) {
        // The box looks as in a left-to-right interface: "/tmp/…", not "tmp/…/".
        const QImage drawn = lookIn->grab().toImage();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        settle();
        const QImage leftToRight = lookIn->grab().toImage();
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        settle();
        EXPECT_EQ(drawn, leftToRight) << "the path is laid out right to left";
      }

      const QRect inside = dialog.rect();
      EXPECT_GE(dialog.width(), dialog.minimumSizeHint().width());
      EXPECT_LE(dialog.width(), app().screen()->availableGeometry().width());
      auto *buttons = dialog.findChild<QDialogButtonBox *>();
      ASSERT_NE(buttons, nullptr);
      for (QAbstractButton *button : buttons->buttons()) {
        const QRect box(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_TRUE(inside.contains(box)) << button->text().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        if (!button->isEnabled()) {
          continue;
        }
        // The word and any icon inside the button's border, well clear of its
        // edges (a word placed past the left edge shows its last letters there).
        const QImage image = button->grab().toImage();
        int left = image.width();
        int right = -1;
        for (int x = 0; x < image.width(); ++x) {
          for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) > 150) {
              left = std::min(left, x);
              right = std::max(right, x);
            }
          }
        }
        ASSERT_GE(right, 0) << "nothing drawn on " << button->text().toStdString();
        EXPECT_GE(left, 6) << button->text().toStdString();
        EXPECT_LE(right, image.width() - 7) << button->text().toStdString();
      }
      auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
      ASSERT_NE(tree, nullptr);
      QHeaderView *header = tree->header();
      const QRect view(tree->viewport()->mapTo(&dialog, QPoint(0, 0)), tree->viewport()->size());
      EXPECT_TRUE(inside.contains(view));
      for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section)) {
          continue;
        }
        const int at = header->sectionViewportPosition(section);
        EXPECT_GE(at, 0) << "column " << section;
        EXPECT_LE(at + header->sectionSize(section), header->viewport()->width()) << "column " << section;
      }
      dialog.reject();
      settle();
    }
  }
}

} // namespace
