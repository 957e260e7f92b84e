#pragma once

// Every text of the core runtime that reaches the user, in one place: fixed
// Chinese texts that userMessage() shows in the interface language.

#include <QString>

namespace zarv::mihomo_texts {

QString alreadyRunning();          // "Mihomo 已经在运行"
QString coreNotFound();            // "未找到 Mihomo 内核。请重新安装完整桌面包。"
QString cannotStart(const QString &executable); // "无法启动 Mihomo: " + path
QString configNotCreated();        // "Mihomo 配置文件尚未创建"
QString controllerRequestFailed(); // "mihomo controller 请求失败"
// A list answer too large or without end; users read it translated.
QString answersUnreadable();
// A list answer that is not JSON at all, translated the same way.
QString answersNotJson();
// The line the core's own exit adds to its output: "Mihomo exited with code "
// and the status. A start that the core ends at once fails with the output,
// this line last; userMessage() shows the line in the interface language and
// the core's lines before it as they are.
QString exitedWithCode(int code);
// `addressPart` is " 127.0.0.1:7890" (a blank and the address) or "".
// The proxy port (the mixed port) is taken:
QString portInUse(const QString &addressPart);
// The controller port is taken:
QString controllerPortInUse(const QString &addressPart);
// A port below 1024, which only the administrator may listen on:
QString portNeedsAdministrator(const QString &addressPart);
QString controllerPortNeedsAdministrator(const QString &addressPart);
// An address that no network interface of this computer has:
QString addressNotOnThisComputer(const QString &addressPart);
QString controllerAddressNotOnThisComputer(const QString &addressPart);

} // namespace zarv::mihomo_texts
