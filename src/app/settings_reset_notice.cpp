#include "app/settings_reset_notice.h"

#include "base/i18n/app_i18n.h"
#include "base/storage/box_names.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/dialog_button.h"

#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace zarv {

QStringList resetSettingsLabels(const QStringList &boxNames) {
  QStringList labels;
  for (const QString &name : boxNames) {
    if (name == box_names::settings) {
      // The settings box holds more than the settings page shows.
      labels << AppI18n::pickCurrent(QStringLiteral("App settings"), QStringLiteral("应用设置"))
             << AppI18n::pickCurrent(QStringLiteral("Node groups"), QStringLiteral("节点组"))
             << AppI18n::pickCurrent(QStringLiteral("Custom policies and changes to built-in policies"),
                                     QStringLiteral("自定义策略和对内置策略的修改"))
             << AppI18n::pickCurrent(QStringLiteral("Traffic usage history"), QStringLiteral("流量用量记录"));
    } else if (name == box_names::nodesCache) {
      labels << AppI18n::pickCurrent(QStringLiteral("Nodes and subscriptions"), QStringLiteral("节点和订阅"));
    } else if (name == box_names::processRules) {
      labels << AppI18n::pickCurrent(QStringLiteral("Process routing rules"), QStringLiteral("进程分流规则"));
    }
    // "subscriptions" holds nothing: nothing of the user's was lost with it.
  }
  return labels;
}

QString resetNoticeTitle(const QStringList &boxNames) {
  // Only the boxes the notice names count ("subscriptions" holds nothing).
  QStringList named;
  for (const QString &name : boxNames) {
    if ((name == box_names::settings || name == box_names::nodesCache || name == box_names::processRules) &&
        !named.contains(name)) {
      named << name;
    }
  }
  if (named.size() > 1) {
    return AppI18n::pickCurrent(QStringLiteral("Saved data was reset"), QStringLiteral("已保存的数据已重置"));
  }
  if (named == QStringList{box_names::nodesCache}) {
    return AppI18n::pickCurrent(QStringLiteral("Nodes and subscriptions were reset"), QStringLiteral("节点和订阅已重置"));
  }
  if (named == QStringList{box_names::processRules}) {
    return AppI18n::pickCurrent(QStringLiteral("Process routing rules were reset"), QStringLiteral("进程分流规则已重置"));
  }
  return AppI18n::pickCurrent(QStringLiteral("Settings were reset"), QStringLiteral("设置已重置"));
}

QMessageBox *openWarningNotice(QWidget *parent, const QString &objectName, const QString &title,
                               const QString &text) {
  auto *box = new QMessageBox(parent ? parent->window() : nullptr);
  box->setObjectName(objectName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(title);
  box->setText(text);
  QPushButton *ok = box->addButton(AppI18n::pickCurrent(QStringLiteral("OK"), QStringLiteral("确定")),
                                   QMessageBox::AcceptRole);
  ok->setObjectName(objectName + QStringLiteral("Ok"));
  // The look of the application's own message box: its surface, padding and button.
  styleDialogButton(ok, DialogButtonRole::primary);
  box->setStyleSheet(QStringLiteral("QMessageBox { background: %1; } QMessageBox QLabel { color: %2; padding: 6px 8px; }")
                         .arg(AppTheme::dark().surface.name(), AppTheme::dark().text.name()));
  box->setDefaultButton(ok);
  box->setWindowModality(Qt::WindowModal);
  box->open();
  // Without a window manager to stack it, a new window may open below the
  // main window, which its modality then leaves without clicks.
  box->raise();
  box->activateWindow();
  return box;
}

QWidget *showSettingsResetNotice(QWidget *parent, const QStringList &boxNames) {
  const QStringList labels = resetSettingsLabels(boxNames);
  if (labels.isEmpty()) {
    return nullptr;
  }
  const QString items = AppI18n::localeFor(AppI18n::activeLanguage()).createSeparatedList(labels);
  return openWarningNotice(
      parent, QStringLiteral("settingsResetNotice"), resetNoticeTitle(boxNames),
      AppI18n::pickCurrent(
          QStringLiteral("Some saved data could not be read and was reset to its defaults: {items}. The "
                         "unreadable files were kept in place, with \"unreadable\" in their names."),
          QStringLiteral("部分已保存的数据无法读取，已恢复为默认值：{items}。无法读取的文件已保留在原位置，"
                         "文件名中带有“unreadable”。"))
          .replace(QStringLiteral("{items}"), items));
}

} // namespace zarv
