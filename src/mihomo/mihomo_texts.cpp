/*
 * Returns each text as a new QString, with the variable part appended or put in at "%1". Nothing
 * is checked here: which text fits a failure is the caller's decision.
 */
#include "mihomo/mihomo_texts.h"


namespace zarv::mihomo_texts {


QString alreadyRunning() { return QStringLiteral("Mihomo 已经在运行"); }

QString coreNotFound() { return QStringLiteral("未找到 Mihomo 内核。请重新安装完整桌面包。"); }

// The path is appended rather than passed through arg(), so a "%1" inside it stays as it is.
QString cannotStart(const QString &executable) { return QStringLiteral("无法启动 Mihomo: ") + executable; }

QString configNotCreated() { return QStringLiteral("Mihomo 配置文件尚未创建"); }

QString controllerRequestFailed() { return QStringLiteral("mihomo controller 请求失败"); }

QString answersUnreadable() {
  return QStringLiteral("The core's answers cannot be read: they are too large or never end.");
}

QString answersNotJson() { return QStringLiteral("The core's answers cannot be read: they are not valid JSON."); }

QString exitedWithCode(int code) { return QStringLiteral("Mihomo exited with code %1").arg(code); }

QString portInUse(const QString &addressPart) {
  // Whole sentences with a placeholder: the user-message table finds them
  // whatever the address is, and shows them in the language of the moment.
  return QStringLiteral("本地代理端口%1被占用。请退出旧版 Zarv 或占用该端口的程序后重试。").arg(addressPart);
}

QString controllerPortInUse(const QString &addressPart) {
  return QStringLiteral("控制端口%1被占用。请退出旧版 Zarv 或占用该端口的程序后重试。").arg(addressPart);
}

// The limits 1024 and 1023 are fixed words of the sentence and don't follow the port passed in.
QString portNeedsAdministrator(const QString &addressPart) {
  return QStringLiteral("本地代理端口%1需要管理员权限：1024 以下的端口只有管理员可以使用。请选择大于 1023 的端口后重试。")
      .arg(addressPart);
}

QString controllerPortNeedsAdministrator(const QString &addressPart) {
  return QStringLiteral("控制端口%1需要管理员权限：1024 以下的端口只有管理员可以使用。请选择大于 1023 的端口后重试。")
      .arg(addressPart);
}

QString addressNotOnThisComputer(const QString &addressPart) {
  return QStringLiteral("本地代理地址%1不属于这台电脑。请选择本机的地址（例如 127.0.0.1）后重试。").arg(addressPart);
}

QString controllerAddressNotOnThisComputer(const QString &addressPart) {
  return QStringLiteral("控制地址%1不属于这台电脑。请选择本机的地址（例如 127.0.0.1）后重试。").arg(addressPart);
}

} // namespace zarv::mihomo_texts
