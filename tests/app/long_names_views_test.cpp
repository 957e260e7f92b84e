// Every place a stored name is shown, with names of megabytes (a hand edit,
// an older version), over the shell at 784 x 584 and 1280 x 720 in English,
// Chinese and Arabic: the front-proxy picker, the node editor, the group
// editor, the policy picker, the tray's "Select policy" menu and the
// application picker with 3,000 applications. Each shows the name as its
// bounded prefix, so it is as wide as with a short name. Each is saved over
// the window as a PNG under the build tree (screenshots/long-names-*.png).
#include "shell_views_fixture.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/text/bounded_text.h"
#include "features/home/providers/home_pickers.h"
#include "features/home/widgets/choice_dialog.h"
#include "features/home/widgets/node_picker_dialog.h"
#include "features/node_groups/widgets/node_group_dialog.h"
#include "features/nodes/models/node_name.h"
#include "features/nodes/widgets/node_parameter_dialog.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/widgets/app_picker_dialog.h"
#include "features/process_rules/widgets/app_picker_lists.h"
#include "features/tray/models/tray_menu.h"
#include "features/tray/widgets/qt_tray_backend.h"
#include "support/event_wait.h"
#include "support/standin_process_scanner.h"
#include "support/test_environment.h"

#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

using namespace zarv;
using namespace zarv::test;

namespace {

// Two million characters, and a QChar takes two bytes, so each such name weighs about 4 MB. At
// that size a place that lays out the whole name misses the width and length limits by far.
const qsizetype kHuge = 2 * 1000 * 1000;

// Shell tests whose helpers build the oversized data and read back what a window made of it. They
// add no state of their own, so the container and the window come from ShellViewsTest.
class LongNamesViews : public ShellViewsTest {
protected:
  // The window with the dialog over it, where it stands.
  QImage composite(QWidget *dialog) {
    // A dialog is a window of its own, which grabbing the shell leaves out. It is therefore
    // grabbed separately and painted at its offset from the shell, taken from both global
    // positions: a dialog at (300, 200) over a shell at (100, 50) lands at (200, 150).
    QImage image = app().grab().toImage();
    QPainter painter(&image);
    painter.drawPixmap(dialog->mapToGlobal(QPoint(0, 0)) - app().mapToGlobal(QPoint(0, 0)), dialog->grab());
    return image;
  }
  // One letter repeated, with a different letter for each kind of item, so that a check on the
  // first characters tells whose name a field holds.
  static QString hugeName(QChar letter) { return QString(kHuge, letter); }
  static Node node(qint64 id, const QString &name) {
    Node n;
    n.id = id;
    n.name = name;
    n.country = QStringLiteral("JP");
    n.protocol = NodeProtocol::trojan;
    n.server = QStringLiteral("node-%1.example.net").arg(id);
    n.port = 443;
    n.latencyMs = 40 + static_cast<int>(id);
    n.link = QStringLiteral("trojan://pw@198.51.100.%1:443#node").arg(id);
    return n;
  }
  // The text a line or a text field holds.
  static QString fieldText(QWidget *field) {
    // The cast gives null for a null widget too, so a field that was not found reads as an empty
    // string and fails the caller's size check instead of crashing here.
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
      return line->text();
    }
    if (auto *text = qobject_cast<QPlainTextEdit *>(field)) {
      return text->toPlainText();
    }
    return {};
  }
};

// The data is built once, then two sizes and three languages make six rounds. In each round every
// block opens one window, lets it settle, measures it, saves its picture and closes it, so that no
// window stands over the next one.
TEST_F(LongNamesViews, PickersEditorsAndTheTrayShowALongNameAsAShortOne) {
  auto scanner = std::make_unique<StandinProcessScanner>();
  for (int i = 0; i < 3000; ++i) {
    scanner->installed.append(InstalledApp{QStringLiteral("Application %1").arg(i), QStringLiteral("/usr/bin/app-%1").arg(i),
                                           QStringLiteral("app-%1").arg(i), std::nullopt, QString()});
  }
  // Added to the 3,000 short names, this makes the 3,001 rows that the application picker's wait
  // counts on. Change the two together.
  scanner->installed.prepend(InstalledApp{hugeName(QLatin1Char('a')), QStringLiteral("/usr/bin/long"),
                                          QStringLiteral("long"), std::nullopt, QString()});
  // The scanner is filled before this line because the move leaves the local pointer null. The
  // override also has to stand before the first AppPickerDialog is built from the container.
  m_container->overrideProvider<ProcessScannerProviderKey>(std::move(scanner));
  // Only the first node has a huge name, and the blocks below rely on its place: nodes.at(0) is
  // the one edited and the one given as the tray's exit name.
  const QList<Node> nodes = {node(1, hugeName(QLatin1Char('n'))), node(2, QStringLiteral("Tokyo 02")),
                             node(3, QString::fromUtf8("香港 03"))};
  NodeGroup group;
  group.id = 7;
  group.name = hugeName(QLatin1Char('g'));
  // The members are the two nodes with short names, so the group's own name is the only huge one
  // it brings in.
  group.nodeIds = {2, 3};
  Policy policy;
  policy.id = 4;
  policy.name = hugeName(QLatin1Char('p'));
  policy.emoji = QString::fromUtf8("🚀");
  Policy other;
  other.id = 5;
  other.name = QString::fromUtf8("العمل (VPN)");
  for (const QSize window : {QSize(784, 584), QSize(1280, 720)}) {
    for (const char *code : {"en", "zh", "ar"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(QStringLiteral("%1 %2").arg(language).arg(window.width()).toStdString());
      setLanguage(language);
      // As the program sets it for its language: a window of its own (the
      // application picker, a menu) takes the application's direction.
      QGuiApplication::setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
      app().resize(window);
      settle();
      // The width alone tells the two sizes apart in the file name, as in
      // long-names-node-editor-ar-784.png. A third size with one of these widths would overwrite
      // pictures.
      const auto save = [&](const QImage &image, const char *what) {
        EXPECT_TRUE(image.save(screenshotPath(
            QStringLiteral("long-names-%1-%2-%3.png").arg(QString::fromLatin1(what), language).arg(window.width()))));
      };

      {
        auto *picker = new NodePickerDialog(nodes, {}, std::nullopt, true, &app());
        // The dialog deletes itself once closed, so nothing may use the pointer after reject().
        // The other dialogs here follow the same rule.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->open();
        settle();
        EXPECT_LE(picker->width(), 520);
        // Found by its key, since the row's position depends on how the picker arranges its nodes.
        const QModelIndex row = picker->indexOfKey(QStringLiteral("node-picker-node-1"));
        ASSERT_TRUE(row.isValid());
        EXPECT_LE(row.data().toString().size(), kDisplayPrefixLength + 8);
        save(composite(picker), "front-proxy-picker");
        picker->reject();
      }
      {
        auto *editor = new NodeParameterDialog(*m_container, NodeProtocol::trojan, nodes.at(0), &app());
        editor->setAttribute(Qt::WA_DeleteOnClose);
        // The qualified call runs QDialog's own open(), whatever NodeParameterDialog declares
        // under that name.
        editor->QDialog::open();
        settle();
        EXPECT_LE(editor->width(), window.width());
        // Compared by size: a failure does not print megabytes.
        const QString nodeName = fieldText(editor->findChild<QWidget *>(QStringLiteral("node-edit-name")));
        // Equality, not an upper limit: it fails for an uncut name and also for a field that is
        // missing, empty or cut too short.
        EXPECT_EQ(nodeName.size(), kMaxNodeNameLength);
        EXPECT_TRUE(nodeName.startsWith(QStringLiteral("nnnn")));
        // The size hint is the width the title asks for. Its actual width could pass merely
        // because the layout squeezed it.
        EXPECT_LE(editor->findChild<QWidget *>(QStringLiteral("node-parameter-title"))->sizeHint().width(),
                  window.width());
        save(composite(editor), "node-editor");
        editor->close();
      }
      {
        auto *editor = new NodeGroupDialog(*m_container, group, &app());
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->open();
        settle();
        EXPECT_LE(editor->width(), window.width());
        const QString groupName = fieldText(editor->findChild<QWidget *>(QStringLiteral("node-group-name")));
        EXPECT_EQ(groupName.size(), kMaxNodeNameLength);
        EXPECT_TRUE(groupName.startsWith(QStringLiteral("gggg")));
        save(composite(editor), "group-editor");
        editor->reject();
      }
      {
        const DesktopI18nContext i18n(&app());
        QList<ChoiceRow> rows;
        for (const Policy &p : {policy, other}) {
          // The comparison of ids marks the long-named policy, 4, as the chosen row and leaves 5
          // unmarked. As it is also appended first, row(0) below is the long one.
          rows.append({QStringLiteral("policy-choice-%1").arg(*p.id), QString(), p.emoji, p.name, policyPickerSubtitle(p, language),
                       p.id == policy.id, true});
        }
        auto *choices = new ChoiceDialog(i18n.tr(QStringLiteral("Switch routing policy"), QStringLiteral("切换分流策略")),
                                         rows, QString(), 440, std::nullopt, &app());
        choices->setAttribute(Qt::WA_DeleteOnClose);
        choices->open();
        settle();
        EXPECT_LE(choices->width(), 520);
        EXPECT_LE(choices->row(0)->toolTip().size(), kDisplayPrefixLength + 1);
        save(composite(choices), "policy-picker");
        choices->reject();
      }
      {
        TrayMenuInputs in;
        in.language = language;
        in.nodes = nodes;
        in.groups = {group};
        in.policies = {policy, other};
        in.activePolicyId = 4;
        // The huge name goes in as the exit name as well, so building the menu has to cope with it
        // outside the lists too.
        in.exitName = nodes.at(0).name;
        std::unique_ptr<QMenu> menu = QtTrayBackend::buildMenu(TrayMenuBuilder::build(in), [](const QString &) {});
        auto *policies = menu->findChild<QMenu *>(QStringLiteral("tray-menu-open_policy"));
        ASSERT_NE(policies, nullptr);
        policies->setLayoutDirection(QGuiApplication::layoutDirection());
        // popup() returns at once, where exec() would block until the menu closed and leave
        // nothing to measure.
        policies->popup(QPoint(0, 0));
        settle();
        // A fixed limit, because a menu is a window of its own and may be wider than the 784-pixel
        // shell.
        EXPECT_LT(policies->width(), 900);
        save(policies->grab().toImage(), "tray-select-policy");
        policies->close();
      }
      {
        auto *picker = new AppPickerDialog(*m_container, {QStringLiteral("Auto")},
                                           [](QWidget *, const QString &, const QString &) {
                                             return std::optional<QString>();
                                           },
                                           &app());
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->open();
        auto *grid = picker->findChild<QListView *>(QStringLiteral("app-picker-grid"));
        ASSERT_NE(grid, nullptr);
        // The rows may arrive after the dialog opens, so the count is polled until it reaches
        // 3,001 or kEventWaitMs runs out. Measuring earlier could find an empty grid.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
              settle();
              return grid->model()->rowCount() == 3001;
            },
            kEventWaitMs));
        EXPECT_LE(grid->model()->index(0, 0).data().toString().size(), kDisplayPrefixLength + 1);
        EXPECT_LE(picker->width(), window.width());
        save(composite(picker), "app-picker");
        picker->reject();
      }
      settle();
    }
  }
  // The direction belongs to the whole application and the last round is Arabic, so without this
  // line later tests in the same process would start right to left.
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

} // namespace
