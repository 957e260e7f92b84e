#pragma once

// The fixed messages of the update check, download and installation. They
// are the failure texts the update task keeps; the dialogs translate them
// when they show them.

#include <QString>

namespace zarv::updateText {

inline const QString noUpdate = QStringLiteral("没有可下载的新版本");
inline const QString sizeMismatch = QStringLiteral("安装包大小不符，请重新下载");
inline const QString digestMismatch = QStringLiteral("SHA256 校验失败，请重新下载");
inline const QString notHttps = QStringLiteral("下载地址必须使用 HTTPS");
inline const QString anotherDownload = QStringLiteral("另一个版本正在下载，请稍后重试");
inline const QString downloadCancelled = QStringLiteral("下载已取消");
inline const QString openerFailed = QStringLiteral("无法打开安装包");
// The verified package is on disk but the desktop could not hand it to an
// installer; followed by ": ", the package's path and the reason in brackets.
inline const QString packageNotOpened = QStringLiteral("安装包已下载，但无法自动打开，请用软件安装程序打开它");
inline const QString updateCancelled = QStringLiteral("Update cancelled");
inline const QString downloadTimedOut = QStringLiteral("下载服务器响应太慢，下载已停止，请稍后重试");
inline const QString packageTooLarge = QStringLiteral("安装包超过大小上限，下载已停止");

} // namespace zarv::updateText
