// Every dialog over the shell, in English, Chinese and Arabic, at the window
// sizes of a 1440 x 920 and a 1240 x 680 window: its push buttons carry one
// of the shared dialog roles (or a look of their own, for list rows and
// chips), nothing is the toolkit's stock look, Cancel and Close are the
// secondary button everywhere, and nothing a user acts on is cut by the
// dialog's edge. Each dialog is saved over the window as a PNG under the
// build tree (screenshots/dialog-*.png).
#include "shell_views_fixture.h"

#include "app/desktop_shell.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/widgets/deployment_dialogs.h"
#include "features/free_subscriptions/widgets/free_onboarding_gate.h"
#include "features/home/widgets/choice_dialog.h"
#include "features/home/widgets/node_picker_dialog.h"
#include "features/node_groups/widgets/node_group_dialog.h"
#include "features/nodes/models/node.h"
#include "features/nodes/widgets/add_node_dialog.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "features/nodes/widgets/node_link_actions.h"
#include "features/nodes/widgets/node_parameter_dialog.h"
#include "features/policy/widgets/policy_discard_dialog.h"
#include "features/process_rules/widgets/app_picker_dialog.h"
#include "features/settings/widgets/connection_logs_dialog.h"
#include "features/updates/updates_providers.h"
#include "features/updates/widgets/update_dialog.h"
#include "shared/help/feature_help_dialog.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/message_box.h"
#include "base/async/async.h"
#include "support/test_environment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <functional>

using namespace zarv;
using namespace zarv::test;

namespace {

// A look set on the button itself or on a view between it and the dialog.
bool hasOwnLook(const QPushButton *button, const QWidget *dialog) {
  // Walks from the button up to and including the dialog. A style sheet set on the window behind
  // it does not count as a look of the button's own.
  for (const QWidget *w = button; w != nullptr; w = w->parentWidget()) {
    // On the button itself any style sheet counts, as it applies there without a selector. On a
    // view above it the sheet must mention QPushButton: a parent styled only with a QLabel rule
    // leaves the button stock.
    if (w->styleSheet().contains(QLatin1String("QPushButton")) || (w == button && !w->styleSheet().isEmpty())) {
      return true;
    }
    // Tested after the style sheet, so that a QPushButton rule on the dialog itself still counts.
    if (w == dialog) {
      break;
    }
  }
  return false;
}

// Starts at the parent and stops below the dialog, so only a scroll area between the two is found.
// lookProblems uses this to exempt buttons that may lie outside the visible part and be scrolled
// into view.
bool insideScrollArea(const QWidget *widget, const QWidget *dialog) {
  for (const QWidget *w = widget->parentWidget(); w != nullptr && w != dialog; w = w->parentWidget()) {
    if (qobject_cast<const QAbstractScrollArea *>(w) != nullptr) {
      return true;
    }
  }
  return false;
}

// What looks out of place in the dialog, one line per finding.
QStringList lookProblems(QDialog *dialog) {
  // Problems are collected rather than asserted one by one, so a failing dialog reports all of its
  // findings together. An empty list means the dialog passed.
  QStringList problems;
  for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
    // Hidden buttons may never have been laid out, so their geometry says nothing. A case that
    // wants a folded part checked has to open it first.
    if (!button->isVisible()) {
      continue;
    }
    // A button without an object name is reported by its text, so the finding can still be traced
    // to it.
    const QString name = button->objectName().isEmpty() ? button->text() : button->objectName();
    const QString role = dialogButtonRoleName(button);
    if (role.isEmpty() && !hasOwnLook(button, dialog)) {
      problems << QStringLiteral("stock button ") + name;
    }
    // Dismissing buttons are recognised by the ending of their object name. One without text, such
    // as an icon in a corner, is left out and need not carry the secondary role.
    const bool dismisses = (button->objectName().endsWith(QLatin1String("-cancel")) ||
                            button->objectName().endsWith(QLatin1String("-close")) ||
                            button->objectName().endsWith(QLatin1String("-no"))) &&
                           !button->text().isEmpty();
    // The button named geo-message-no is exempt from the secondary rule, but the other checks
    // still apply to it.
    if (dismisses && role != QLatin1String("secondary") && button->objectName() != QLatin1String("geo-message-no")) {
      problems << QStringLiteral("dismissing button not secondary: ") + name + QLatin1Char(' ') + role;
    }
    if (!insideScrollArea(button, dialog)) {
      // The button's position is relative to its own parent, so it is mapped to the dialog first.
      // In a dialog 500 wide, a button at x = 400 with width 120 would end at 520 and be reported.
      const QRect area(button->mapTo(dialog, QPoint(0, 0)), button->size());
      if (!dialog->rect().contains(area)) {
        problems << QStringLiteral("cut by the dialog's edge: ") + name;
      }
    }
    // Only plain text buttons are measured: an icon takes a share of the same width, and the
    // text's advance alone would not tell whether both fit. Text needing 90 pixels in a contents
    // width of 84 is reported, while an exact fit passes.
    if (!button->text().isEmpty() && button->icon().isNull()) {
      const int needed = button->fontMetrics().horizontalAdvance(button->text());
      if (needed > button->contentsRect().width()) {
        problems << QStringLiteral("text cut: ") + name;
      }
    }
  }
  for (QTabWidget *tabs : dialog->findChildren<QTabWidget *>()) {
    // Looks only at the tab widget's own style sheet; unlike for buttons, a rule set on a view
    // above it is not accepted.
    if (tabs->isVisible() && tabs->styleSheet().isEmpty()) {
      problems << QStringLiteral("stock tabs ") + tabs->objectName();
    }
  }
  return problems;
}

class DialogLookViews : public ShellViewsTest {
protected:
  // The window with the dialogs over it, where they stand.
  QImage composite(const QList<QWidget *> &dialogs) {
    // Grabbing the window does not include the dialogs, which are top-level windows of their own,
    // so each is grabbed separately and painted on top. The list order is the stacking order, with
    // the last dialog uppermost.
    QImage image = app().grab().toImage();
    QPainter painter(&image);
    const QPoint origin = app().mapToGlobal(QPoint(0, 0));
    for (QWidget *dialog : dialogs) {
      // Both positions are global, so their difference is the place inside the window's picture: a
      // dialog at (300, 200) over a window at (100, 50) is painted at (200, 150).
      painter.drawPixmap(dialog->mapToGlobal(QPoint(0, 0)) - origin, dialog->grab());
    }
    return image;
  }

  // Waits for a dialog opened by a task to show.
  QDialog *waitForDialog(const QString &name) {
    // The dialog is created inside a detached task, so no pointer to it is at hand and it has to
    // be found among the top-level widgets by its object name.
    QDialog *found = nullptr;
    const bool shown = QTest::qWaitFor([&] {
      settle();
      for (QWidget *top : QApplication::topLevelWidgets()) {
        // The visibility test passes over a dialog of the same name that was closed in an earlier
        // round but still exists.
        if (top->objectName() == name && top->isVisible()) {
          found = qobject_cast<QDialog *>(top);
        }
      }
      return found != nullptr;
    }, 5000);
    // Null after five seconds without a match. A visible widget with the right name that is not a
    // QDialog does not end the wait either. The test asserts on the null before it uses the
    // dialog.
    return shown ? found : nullptr;
  }

  // The id also numbers the server name and the last part of the link's IPv4 host, so nodes with
  // different ids differ in all three. Keep it between 0 and 255, or the link no longer holds a
  // valid address.
  Node node(qint64 id, const QString &name) {
    Node n;
    n.id = id;
    n.name = name;
    n.country = QStringLiteral("JP");
    n.protocol = NodeProtocol::trojan;
    n.server = QStringLiteral("node-%1.example.net").arg(id);
    n.port = 443;
    n.link = QStringLiteral("trojan://pw@198.51.100.%1:443#%2").arg(id).arg(name);
    return n;
  }
};

// Starts a task that answers something, without waiting for the answer.
template <typename T> void start(QCoro::Task<T> task) {
  // The task is passed as a parameter of a lambda without captures, so the coroutine frame owns
  // it. A captured task would belong to the temporary lambda, which is gone at the end of this
  // statement while the coroutine may still be suspended. The inner answer is dropped.
  runDetached([](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); }(std::move(task)),
              QStringLiteral("look"));
}

// One dialog to check. The name goes into the failure trace and the picture's file name, so it has
// to be unique in the list.
struct DialogCase {
  const char *name;
  // Opens the dialog over the window and gives the views to picture; the
  // first is the one checked.
  std::function<QList<QWidget *>()> open;
};

// Runs 19 dialogs at two window sizes in three languages, which makes 114 pictures. Each round
// opens a fresh dialog, checks it, pictures it and rejects it before the next one opens.
TEST_F(DialogLookViews, EveryDialogHasOneButtonLookAndNothingCut) {
  // A function rather than a string: the list of cases is built once, before the language loop, so
  // the text has to be looked up again at each opening.
  const std::function<QString()> cancelText = [this] {
    return DesktopI18nContext(&app()).tr(QStringLiteral("Cancel"), QStringLiteral("取消"));
  };
  const QList<DialogCase> cases = {
      {"confirm",
       [&] {
         ConfirmDialogSpec spec;
         // The confirmation's object name is built from this prefix: look-confirm is waited for
         // below as look-confirm-dialog.
         spec.namePrefix = QStringLiteral("look-confirm");
         spec.title = DesktopI18nContext(&app()).tr(QStringLiteral("Delete"), QStringLiteral("删除"));
         spec.text = QStringLiteral("Delete 3 nodes? This cannot be undone.");
         spec.confirmText = spec.title;
         spec.confirmRole = DialogButtonRole::destructive;
         // The task is started, not awaited: its answer depends on the dialog being closed, and
         // that happens only after the check and the picture.
         start(askConfirmation(&app(), spec));
         return QList<QWidget *>{waitForDialog(QStringLiteral("look-confirm-dialog"))};
       }},
      {"message",
       [&] {
         MessageBoxSpec spec;
         spec.name = QStringLiteral("geo-ask");
         spec.title = QStringLiteral("GEO data update available");
         spec.text = QStringLiteral("GeoIP.dat: 2024-05-01 → 2024-06-01\nGeoSite.dat: 2024-05-01 → 2024-06-01");
         spec.selectableText = true;
         // The name ends in -no and the button has a text, so lookProblems holds it to the
         // secondary role.
         spec.buttons = {{QStringLiteral("geo-ask-no"), cancelText(), DialogButtonRole::secondary, QDialog::Rejected},
                         {QStringLiteral("geo-ask-yes"), QStringLiteral("Update"), DialogButtonRole::primary,
                          QDialog::Accepted}};
         start(showMessageBox(&app(), spec));
         return QList<QWidget *>{waitForDialog(QStringLiteral("geo-ask"))};
       }},
      {"group-editor",
       [&] {
         auto *dialog = new NodeGroupDialog(*m_container, std::nullopt, &app());
         // The window is the parent and outlives the round. Without this attribute every rejected
         // dialog would stay behind as its hidden child.
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         // open() returns at once, where exec() would block here until somebody closed the dialog.
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"group-editor-help",
       [&] {
         auto *dialog = new NodeGroupDialog(*m_container, std::nullopt, &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         auto *help = dialog->findChild<FeatureHelpButton *>(QStringLiteral("feature-help-nodeGroups"));
         QTest::mouseClick(help, Qt::LeftButton);
         settle();
         // The help covers its editor whole, Create button included.
         EXPECT_TRUE(help->openDialog()->frameGeometry().contains(dialog->frameGeometry()));
         // The editor comes first, so it is the one checked. The help comes second, so it is
         // painted over the editor and closed before it.
         return QList<QWidget *>{dialog, help->openDialog()};
       }},
      {"node-parameters",
       [&] {
         auto *dialog = new NodeParameterDialog(*m_container, NodeProtocol::vlessReality, std::nullopt, &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         // The qualified call runs QDialog's own open(), whatever the dialog's class declares
         // under that name.
         dialog->QDialog::open();
         settle();
         // Clicked before the check because lookProblems skips hidden buttons: whatever the toggle
         // reveals is examined only if it is already showing.
         QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("node-advanced-toggle")), Qt::LeftButton);
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"add-node",
       [&] {
         auto *dialog = new AddNodeDialog(*m_container, QString(), &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"import-subscription",
       [&] {
         auto *dialog = new ImportSubscriptionDialog(*m_container, {}, &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"share-qr",
       [&] {
         auto *dialog = new NodeLinkQrDialog(node(1, QStringLiteral("Tokyo 01")), &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"subscription-picker",
       [&] {
         ChoiceRow row{QStringLiteral("subscription-choice-1"), QStringLiteral("rss"), QString(),
                       QStringLiteral("Provider A"), QStringLiteral("12 nodes · updated today"), true, false};
         auto *dialog = new ChoiceDialog(DesktopI18nContext(&app()).tr(QStringLiteral("Switch subscription"),
                                                                       QStringLiteral("切换订阅")),
                                         {row}, QString(), 420, std::nullopt, &app());
         dialog->setObjectName(QStringLiteral("subscription-picker-dialog"));
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"node-picker",
       [&] {
         auto *dialog = new NodePickerDialog({node(1, QStringLiteral("Tokyo 01")), node(2, QStringLiteral("Osaka 02"))},
                                             {}, 1, false, &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"deployment-server",
       [&] {
         auto *dialog = new DeploymentServerDialog(deploymentProvider(*m_container), std::nullopt, &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"deployment-confirm",
       [&] {
         start(askDeploymentConfirm(&app(), QStringLiteral("look-deployment"), QStringLiteral("Uninstall"),
                                          QStringLiteral("Remove the proxy service from this server?"),
                                          QStringLiteral("Uninstall"), true));
         return QList<QWidget *>{waitForDialog(QStringLiteral("look-deployment"))};
       }},
      {"deployment-rename",
       [&] {
         start(askDeploymentRename(&app(), QStringLiteral("Frankfurt VPS")));
         return QList<QWidget *>{waitForDialog(QStringLiteral("deployment-rename-dialog"))};
       }},
      {"deployment-qr",
       [&] {
         start(showDeploymentQr(&app(), QStringLiteral("Frankfurt VPS"),
                                QStringLiteral("vless://uuid@198.51.100.7:443?security=reality#Frankfurt")));
         return QList<QWidget *>{waitForDialog(QStringLiteral("deployment-qr-dialog"))};
       }},
      {"policy-discard",
       [&] {
         // The tuple's first text is also the object name that waitForDialog looks for below, so
         // the two have to stay equal.
         PolicyConfirmTexts texts{QStringLiteral("look-policy"), QStringLiteral("Discard changes?"),
                                  QStringLiteral("The rules you changed are not saved."), cancelText(),
                                  QStringLiteral("Discard"), true};
         start(askPolicyConfirm(&app(), texts));
         return QList<QWidget *>{waitForDialog(QStringLiteral("look-policy"))};
       }},
      {"app-picker",
       [&] {
         // The test clicks nothing in this dialog, so the callback only has to exist; it would
         // answer with an empty optional.
         auto *dialog = new AppPickerDialog(*m_container, {QStringLiteral("Auto")},
                                            [](QWidget *, const QString &, const QString &) {
                                              return std::optional<QString>();
                                            },
                                            &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"connection-logs",
       [&] {
         auto *dialog = new ConnectionLogsDialog(connectionLogProvider(*m_container), &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"update",
       [&] {
         UpdateInfo offer;
         offer.latestVersion = QStringLiteral("1.2.0");
         // 73400320 bytes are exactly 70 MiB (70 × 1024 × 1024).
         offer.sizeBytes = 73400320;
         auto *dialog = new UpdateDialog(updateManagerProvider(*m_container), offer, &app());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->open();
         settle();
         return QList<QWidget *>{dialog};
       }},
      {"free-onboarding",
       [&] {
         // The callback receives Chinese first and English second, while tr() takes English first.
         // Passing the arguments straight through would swap the two languages.
         start(showFreeOnboarding(&app(), [this](const QString &zh, const QString &en) {
                       return DesktopI18nContext(&app()).tr(en, zh);
                     }));
         return QList<QWidget *>{waitForDialog(QStringLiteral("free-onboarding-dialog"))};
       }},
  };
  for (const QSize window : {QSize(1440, 920), QSize(1240, 680)}) {
    app().resize(window);
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
      // Set before any dialog of the round opens, since the cases look up their translated texts
      // while opening.
      setLanguage(language);
      // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so each part of the connection time
      // behind the dialogs is non-zero.
      setDashboard(MihomoStatus::connected, std::chrono::seconds(3725), QStringLiteral("Tokyo Premium 03"),
                   QStringLiteral("JP"));
      for (const DialogCase &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(c.name), language).arg(window.width()).toStdString());
        const QList<QWidget *> views = c.open();
        ASSERT_FALSE(views.isEmpty());
        // Catches a dialog that waitForDialog did not find. A failed ASSERT leaves the whole test,
        // so the remaining cases, languages and sizes are not run.
        ASSERT_NE(views.front(), nullptr);
        auto *dialog = qobject_cast<QDialog *>(views.front());
        ASSERT_NE(dialog, nullptr);
        // Compared with an empty list instead of testing for emptiness, so that a failure prints
        // the findings themselves.
        EXPECT_EQ(lookProblems(dialog), QStringList());
        // Gives names such as dialog-confirm-en-1440.png. Only the window's width is part of the
        // name, so two sizes of equal width would overwrite each other's pictures.
        EXPECT_TRUE(composite(views).save(screenshotPath(
            QStringLiteral("dialog-%1-%2-%3.png").arg(QString::fromLatin1(c.name), language).arg(window.width()))));
        // Closes from the topmost view down, so the help goes before the editor whose button
        // opened it. Rejecting also lets the detached tasks receive their answer.
        for (auto it = views.rbegin(); it != views.rend(); ++it) {
          if (auto *open = qobject_cast<QDialog *>(*it)) {
            open->reject();
          }
        }
        // Lets the closing finish before the next case opens: the same object names return in
        // every language and size, and waitForDialog tells dialogs apart only by name and
        // visibility.
        settle();
      }
    }
  }
}

} // namespace
