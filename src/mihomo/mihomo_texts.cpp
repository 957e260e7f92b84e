#include "mihomo/mihomo_texts.h"

#include "base/i18n/app_i18n.h"

namespace zarv::mihomo_texts {


QString alreadyRunning() { return QStringLiteral("Mihomo 已经在运行"); }

QString coreNotFound() { return QStringLiteral("未找到 Mihomo 内核。请重新安装完整桌面包。"); }

QString cannotStart(const QString &executable) { return QStringLiteral("无法启动 Mihomo: ") + executable; }

QString configNotCreated() { return QStringLiteral("Mihomo 配置文件尚未创建"); }

QString controllerRequestFailed() { return QStringLiteral("mihomo controller 请求失败"); }

QString answersUnreadable() {
  return QStringLiteral("The core's answers cannot be read: they are too large or never end.");
}

QString portInUse(const QString &addressPart) {
  // Whole sentences with a placeholder, so a translation table keyed by the
  // Chinese text finds them whatever the address is.
  return AppI18n::pickCurrent(QStringLiteral("Local proxy port%1 is already in use. Close the previous Zarv instance or the "
                                    "program using this port and retry."),
                     QStringLiteral("本地代理端口%1被占用。请退出旧版 Zarv 或占用该端口的程序后重试。"))
      .arg(addressPart);
}

} // namespace zarv::mihomo_texts
