// Names that read as markup, as a subscription may serve them: tags, a local
// picture at 99999 pixels, entities, a tag after a line break. Wherever the
// window shows a name (its pages, the cut name's tip in the nodes table, the
// "Connected to" message, a delete question, the QR dialog, the tray's menu)
// the name reads as typed and nothing grows past the window. Each place is
// saved as a PNG under the build tree (screenshots/hostile-*.png) in
// English, Chinese and Arabic at the window's smallest size and at 1280 x 720.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/storage/nodes_cache.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/node_groups/screens/node_groups_screen.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/nodes/widgets/node_badge_widgets.h"
#include "features/nodes/widgets/node_link_actions.h"
#include "features/nodes/widgets/nodes_table.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/tray/models/tray_menu.h"
#include "features/tray/widgets/qt_tray_backend.h"
#include "shared/help/feature_help_dialog.h"
#include "shared/widgets/plain_text_guard.h"
#include "shared/widgets/transient_message.h"
#include "support/node_cache_seed.h"
#include "support/test_environment.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>

using namespace zarv;
using namespace zarv::test;

// Helpers and tests in a namespace of their own: the test files are compiled
// in batches, where other files' helpers of the same names are seen.
namespace hostile_names {

// Words after the markup, so that every name is cut in the table's name
// column at every window size and its tip is offered.
const QString kWords = QStringLiteral(" streaming node for the whole family, friends and the neighbours");

struct HostileName {
  const char *label;
  QString name;
  // The part that must read as typed wherever the name is shown.
  QString mark;
};

// The text a label draws: its text, or what remains of it read as markup.
QString drawnText(const QLabel *label) {
  const bool markup = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  if (!markup) {
    return label->text();
  }
  QTextDocument document;
  document.setHtml(label->text());
  return document.toPlainText();
}

// What a menu entry reads: an ampersand marks the next letter as the
// shortcut and is not drawn ("&&" draws one), a tab starts the shortcut's column.
QString menuShows(const QString &text) {
  QString out;
  for (qsizetype i = 0; i < text.size() && text.at(i) != QLatin1Char('\t'); ++i) {
    if (text.at(i) == QLatin1Char('&') && i + 1 < text.size()) {
      ++i;
    }
    out += text.at(i);
  }
  return out;
}

// `text` without blanks, line breaks and direction marks, which wrapping and
// direction runs add or move.
QString letters(QString text) {
  static const QRegularExpression kAdded(QStringLiteral("[\\s\u200E\u200F\u2066-\u2069\u2026]"));
  return text.remove(kAdded);
}

QLabel *visibleTip() {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) {
      return static_cast<QLabel *>(widget);
    }
  }
  return nullptr;
}

QWidget *topLevel(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) {
      return widget;
    }
  }
  return nullptr;
}

// Starts a task that answers something, without waiting for the answer.
template <typename T> void start(QCoro::Task<T> task) {
  runDetached([](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); }(std::move(task)),
              QStringLiteral("hostile names"));
}

class HostileNamesViews : public ShellViewsTest {
protected:
  void SetUp() override {
    ShellViewsTest::SetUp();
    // Any picture the user's account may read will do.
    const QString picture = m_dir.filePath(QStringLiteral("picture.png"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    m_names = {
        {"tags", QStringLiteral("<b>Bold</b> <font color=red>Red</font> [*] Tokyo 01") + kWords,
         QStringLiteral("<b>Bold</b> <font color=red>Red</font> [*] Tokyo 01")},
        {"image", QStringLiteral("<img src=\"%1\" width=99999 height=99999>Osaka").arg(picture) + kWords,
         QStringLiteral("<img src=\"%1\" width=99999 height=99999>Osaka").arg(picture)},
        {"entities", QStringLiteral("&lt;i&gt;Seoul&lt;/i&gt; &amp; Busan") + kWords,
         QStringLiteral("&lt;i&gt;Seoul&lt;/i&gt; &amp; Busan")},
        {"line break", QStringLiteral("Paris 02\n<b>Night</b> <u>line</u>") + kWords,
         QStringLiteral("<b>Night</b> <u>line</u>")},
    };
    for (const HostileName &name : m_names) {
      ASSERT_LT(name.name.size(), 256) << name.label;
    }
  }

  // Every name as a node of the user's own (ids from 1), an empty
  // subscription named after the first, a group named after the second and a
  // policy after the third; the first node is the current one.
  void storeHostileLists() {
    std::vector<OrderedJson> nodes;
    for (qsizetype i = 0; i < m_names.size(); ++i) {
      Node node;
      node.id = i + 1;
      node.name = m_names[i].name;
      node.country = QStringLiteral("JP");
      node.server = QStringLiteral("192.0.2.%1").arg(i + 1);
      node.port = 443;
      node.protocol = NodeProtocol::trojan;
      node.link = QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(i + 1);
      node.pingLatencyMs = 40;
      node.latencyMs = 80;
      nodes.push_back(node.toJson());
    }
    std::vector<OrderedJson> subscriptions{{{"id", 10},
                                            {"name", m_names[0].name.toStdString()},
                                            {"url", "http://127.0.0.1/a"},
                                            {"node_ids", OrderedJson::array()},
                                            {"updated_at", "2026-03-07T09:05:00.000Z"}}};
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
    currentNodeIdProvider(*m_container).set(1);
    NodeGroup group;
    group.name = m_names[1].name;
    group.strategy = NodeGroupStrategy::leastPing;
    group.nodeIds = {1, 2};
    // (The group list is read on a worker: written once it is there.)
    waitForTask(nodeGroupsProvider(*m_container).loaded());
    nodeGroupsProvider(*m_container).create(group);
    Policy policy;
    policy.name = m_names[2].name;
    policy.description = m_names[3].name;
    policy.rules = {Rule::make(RuleAction::proxy, RuleType::match, QString())};
    const Policy stored = policyListProvider(*m_container).save(policy);
    selectedPolicyIdProvider(*m_container).setValue(stored.id);
    activePolicyIdProvider(*m_container).setValue(stored.id);
    settle();
  }

  void showAt(const QString &route, QSize size) {
    app().resize(size);
    app().router().go(route);
    finishPageChange();
    settle();
  }

  // Every shown label under `root` that the program did not give markup of
  // its own reads as typed, and none is larger than `room`. Gives the texts drawn.
  QStringList expectLabelsAsTyped(QWidget *root, QSize room) {
    QStringList drawn;
    QList<QLabel *> labels = root->findChildren<QLabel *>();
    if (auto *self = qobject_cast<QLabel *>(root)) {
      labels.prepend(self);
    }
    for (QLabel *label : labels) {
      if (!label->isVisible()) {
        continue;
      }
      const QString text = drawnText(label);
      drawn.append(text);
      if (!showsProgramMarkup(label)) {
        EXPECT_EQ(text, label->text()) << label->objectName().toStdString() << " draws its text as markup";
      }
      EXPECT_LE(label->width(), room.width()) << label->objectName().toStdString();
      EXPECT_LE(label->height(), room.height()) << label->objectName().toStdString();
    }
    return drawn;
  }

  // Whether some drawn text holds the mark, blanks and direction marks aside.
  static bool holds(const QStringList &drawn, const QString &mark) {
    const QString wanted = letters(mark);
    return std::any_of(drawn.begin(), drawn.end(), [&](const QString &text) { return letters(text).contains(wanted); });
  }

  bool shotsWanted() const { return !HasFailure(); }

  QList<HostileName> m_names;
};

const QList<QSize> kSizes = {QSize(784, 584), QSize(1280, 720)};
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")};



// The pages that list names (the current outlet and policy on Home, both
// tabs of Nodes, the groups, the policies) draw every label as typed, and
// the window keeps its size.
TEST_F(HostileNamesViews, PagesShowNamesAsTyped) {
  storeHostileLists();
  setDashboard(MihomoStatus::connected, std::chrono::seconds(90), m_names[0].name, QStringLiteral("JP"));
  QStringList drawn;
  for (const QString &language : kLanguages) {
    setLanguage(language);
    for (const QSize size : kSizes) {
      for (const char *route : {"/home", "/nodes", "/nodes?tab=subscriptions", "/node-groups", "/policy"}) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3x%4").arg(QLatin1String(route), language).arg(size.width()).arg(size.height()).toStdString());
        showAt(QString::fromLatin1(route), size);
        drawn += expectLabelsAsTyped(&app(), size);
        EXPECT_EQ(app().size(), size) << "the window grew";
      }
    }
  }
  // The subscription's header and the policy's editor are labels.
  EXPECT_TRUE(holds(drawn, m_names[0].mark)) << "no label showed the subscription's name";
  EXPECT_TRUE(holds(drawn, m_names[2].mark)) << "no label showed the policy's name";
}

// Resting the pointer on a cut name in the nodes table shows the name as
// typed, line by line within 480 pixels, never larger than the window.
TEST_F(HostileNamesViews, TheNodesTablesNameTipShowsTheNameAsTyped) {
  storeHostileLists();
  for (const QString &language : kLanguages) {
    setLanguage(language);
    for (const QSize size : kSizes) {
      showAt(QStringLiteral("/nodes"), size);
      auto *table = find<NodesTable>(QStringLiteral("nodes-own-table"));
      ASSERT_NE(table, nullptr);
      QTableView *view = table->view();
      for (const HostileName &name : m_names) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3x%4").arg(QLatin1String(name.label), language).arg(size.width()).arg(size.height()).toStdString());
        int row = -1;
        for (int i = 0; i < table->model()->rowCount(); ++i) {
          row = table->model()->nodeAt(i).name == name.name ? i : row;
        }
        ASSERT_GE(row, 0);
        const QRect cell = view->visualRect(table->model()->index(row, NodesTableModel::name));
        QToolTip::hideText();
        settle();
        QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view->viewport(), &help);
        QLabel *tip = visibleTip();
        ASSERT_NE(tip, nullptr) << "no tip for the cut name";
        EXPECT_TRUE(holds({drawnText(tip)}, name.mark)) << drawnText(tip).toStdString();
        EXPECT_LE(tip->width(), qMin(480 + 40, size.width()));
        EXPECT_LE(tip->height(), size.height() / 2);
        settle();
        if (shotsWanted() && name.label == QLatin1String("tags")) {
          tip->grab().save(screenshotPath(
              QStringLiteral("hostile-nodes-tip-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height())));
        }
      }
      QToolTip::hideText();
      settle();
    }
  }
}

// "Connected to “…”" names the node as typed, within the window.
TEST_F(HostileNamesViews, TheConnectedMessageShowsTheNameAsTyped) {
  for (const QString &language : kLanguages) {
    setLanguage(language);
    for (const QSize size : kSizes) {
      app().resize(size);
      settle();
      for (const HostileName &name : m_names) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3x%4").arg(QLatin1String(name.label), language).arg(size.width()).arg(size.height()).toStdString());
        TransientMessage::show(&app(), useNodeMessage(true, name.name, language));
        settle();
        auto *bar = app().findChild<QLabel *>(QStringLiteral("transient-message"));
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(holds(expectLabelsAsTyped(bar, size), name.mark));
        EXPECT_EQ(app().size(), size);
        if (shotsWanted() && name.label == QLatin1String("tags")) {
          app().grab().save(screenshotPath(
              QStringLiteral("hostile-message-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height())));
        }
      }
      TransientMessage::show(&app(), QString());
      settle();
    }
  }
}

// The delete questions of a node and of a group name it as typed, in a box
// within the window's size.
TEST_F(HostileNamesViews, DeleteQuestionsShowTheNameAsTyped) {
  for (const QString &language : kLanguages) {
    setLanguage(language);
    for (const QSize size : kSizes) {
      app().resize(size);
      settle();
      for (const HostileName &name : m_names) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3x%4").arg(QLatin1String(name.label), language).arg(size.width()).arg(size.height()).toStdString());
        Node node;
        node.id = 1;
        node.name = name.name;
        const struct {
          const char *dialog;
          std::function<void()> open;
        } questions[] = {
            {"nodes-confirm-dialog",
             [&] { start(confirmNodesDelete(&app(), QStringLiteral("Delete node"), deleteNodesQuestion({node}, language))); }},
            {"node-group-delete-dialog", [&] { start(confirmNodeGroupDelete(&app(), name.name)); }},
        };
        for (const auto &question : questions) {
          question.open();
          ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel(QString::fromLatin1(question.dialog)) != nullptr; }, kEventWaitMs));
          QWidget *dialog = topLevel(QString::fromLatin1(question.dialog));
          settle();
          EXPECT_TRUE(holds(expectLabelsAsTyped(dialog, size), name.mark)) << question.dialog;
          EXPECT_LE(dialog->width(), size.width()) << question.dialog;
          EXPECT_LE(dialog->height(), size.height()) << question.dialog;
          if (shotsWanted() && name.label == QLatin1String("tags") && question.dialog == QLatin1String("nodes-confirm-dialog")) {
            dialog->grab().save(screenshotPath(
                QStringLiteral("hostile-confirm-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height())));
          }
          static_cast<QDialog *>(dialog)->reject();
          ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel(QString::fromLatin1(question.dialog)) == nullptr; }, kEventWaitMs));
        }
      }
    }
  }
}

// The QR dialog's title and its window's title (a "[*]" in a name is not the
// mark of unsaved changes) and the title's tip read as typed.
TEST_F(HostileNamesViews, TheQrDialogShowsTheNameAsTyped) {
  for (const HostileName &name : m_names) {
    SCOPED_TRACE(name.label);
    Node node;
    node.id = 1;
    node.name = name.name;
    node.link = QStringLiteral("trojan://pw@192.0.2.1:443#N1");
    auto *dialog = new NodeLinkQrDialog(node, &app());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    settle();
    // The title holds two lines of the name at most.
    EXPECT_TRUE(holds(expectLabelsAsTyped(dialog, QSize(1280, 720)), name.mark.left(12)));
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_TRUE(dialog->windowHandle()->title().contains(name.mark)) << dialog->windowHandle()->title().toStdString();
    auto *title = dialog->findChild<QLabel *>(QStringLiteral("node-share-qr-title"));
    ASSERT_NE(title, nullptr);
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), title->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(title, &help);
    QLabel *tip = visibleTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(holds({drawnText(tip)}, name.mark)) << drawnText(tip).toStdString();
    EXPECT_LE(tip->width(), 1920);
    QToolTip::hideText();
    dialog->close();
    settle();
  }
}

// The tray's menu reads every name as typed: the nodes, the subscription's
// menu, the group, the policy and the current node, an ampersand included.
TEST_F(HostileNamesViews, TheTrayMenuShowsNamesAsTyped) {
  TrayMenuInputs inputs;
  for (qsizetype i = 0; i < m_names.size(); ++i) {
    Node node;
    node.id = i + 1;
    node.name = m_names[i].name;
    node.latencyMs = 80;
    inputs.nodes.append(node);
  }
  NodeSubscription subscription;
  subscription.id = 10;
  subscription.name = m_names[2].name;
  subscription.nodeIds = {3, 4};
  inputs.subscriptions = {subscription};
  NodeGroup group;
  group.id = 7;
  group.name = m_names[2].name;
  inputs.groups = {group};
  Policy policy;
  policy.id = 5;
  policy.name = m_names[0].name;
  inputs.policies = {policy};
  inputs.exitName = m_names[2].name;
  inputs.currentNodeId = 1;
  for (const QString &language : kLanguages) {
    for (const QSize size : kSizes) {
      SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(language).arg(size.width()).arg(size.height()).toStdString());
      setLanguage(language);
      app().resize(size);
      inputs.language = language;
      std::unique_ptr<QMenu> menu = QtTrayBackend::buildMenu(TrayMenuBuilder::build(inputs), [](const QString &) {});
      QStringList shown;
      for (QMenu *part : QList<QMenu *>{menu.get()} + menu->findChildren<QMenu *>()) {
        for (QAction *action : part->actions()) {
          shown.append(menuShows(action->text()));
        }
      }
      for (const HostileName &name : m_names) {
        // The menu's entries are one line each, a name cut to what an entry holds.
        const QString line = name.mark.left(std::min(
            kTrayMenuNameLength, name.mark.indexOf(QLatin1Char('\n')) < 0 ? name.mark.size()
                                                                          : name.mark.indexOf(QLatin1Char('\n'))));
        EXPECT_TRUE(holds(shown, line)) << name.label;
      }
      EXPECT_TRUE(holds(shown, QStringLiteral(": ") + m_names[2].mark)) << "the current node";
      QMenu *nodes = menu->findChild<QMenu *>(QStringLiteral("tray-menu-open_nodes"));
      ASSERT_NE(nodes, nullptr);
      nodes->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
      nodes->popup(app().mapToGlobal(QPoint(10, 10)));
      settle();
      // A menu of its own, within the screen.
      EXPECT_LE(nodes->width(), nodes->screen()->geometry().width());
      if (shotsWanted()) {
        nodes->grab().save(screenshotPath(
            QStringLiteral("hostile-tray-menu-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height())));
      }
      nodes->hide();
    }
  }
}

// The program's own markup still draws as markup: the risk legend's tip and
// the help's paragraphs. A name's tip shown right after the legend's, while
// the legend's is still up, reads as typed all the same.
TEST_F(HostileNamesViews, TheProgramsOwnMarkupStaysAndNoNameTipInheritsIt) {
  storeHostileLists();
  showAt(QStringLiteral("/nodes"), QSize(1280, 720));
  auto *legend = find<NodeIPRiskLegendHelp>(QStringLiteral("node-risk-help-icon"));
  ASSERT_NE(legend, nullptr);
  QHelpEvent legendHelp(QEvent::ToolTip, QPoint(4, 4), legend->mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(legend, &legendHelp);
  QLabel *tip = visibleTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(showsProgramMarkup(tip));
  EXPECT_FALSE(drawnText(tip).contains(QLatin1String("<span"))) << drawnText(tip).toStdString();

  auto *table = find<NodesTable>(QStringLiteral("nodes-own-table"));
  ASSERT_NE(table, nullptr);
  QTableView *view = table->view();
  const QRect cell = view->visualRect(table->model()->index(0, NodesTableModel::name));
  QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(view->viewport(), &help);
  tip = visibleTip();
  ASSERT_NE(tip, nullptr);
  const QString name = table->model()->nodeAt(0).name;
  const auto mark = std::find_if(m_names.begin(), m_names.end(), [&](const HostileName &n) { return n.name == name; });
  ASSERT_NE(mark, m_names.end());
  EXPECT_TRUE(holds({drawnText(tip)}, mark->mark)) << drawnText(tip).toStdString();
  QToolTip::hideText();
  settle();

  FeatureHelpDialog dialog(FeatureHelpTopic::nodes, QStringLiteral("en"), &app());
  dialog.show();
  settle();
  auto *body = dialog.findChild<QLabel *>(QStringLiteral("feature-help-text"));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(showsProgramMarkup(body));
  EXPECT_EQ(body->textFormat(), Qt::RichText);
  EXPECT_FALSE(drawnText(body).contains(QLatin1String("<p"))) << drawnText(body).toStdString();
}

} // namespace hostile_names
