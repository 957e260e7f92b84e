#include "mihomo/mihomo_bridge_texts.h"

namespace zarv::bridge_texts {

// The texts are kept in failures and states and shown later through
// userMessage(), in the language of that moment: fixed Chinese texts, texts
// with a value as whole sentences with a placeholder (the user-message table
// finds them whatever the value is), and "English / Chinese" pairs.

QString exitedRightAfterStart() { return QStringLiteral("Mihomo 启动后立即退出"); }

QString controllerNotReady(const QString &lastFailure) {
  return QStringLiteral("Mihomo Controller 未就绪: ") + lastFailure;
}

QString tunStartFailed(const QString &line) {
  return QStringLiteral("TUN 启动失败，流量未被虚拟网卡接管：%1").arg(line);
}

QString tunStateMismatch() {
  return QStringLiteral("The running TUN state does not match the requested settings / TUN 实际运行状态与设置不一致");
}

QString tunNotConfirmed(const QString &lastFailure) {
  return QStringLiteral("无法确认 TUN 已生效：%1").arg(lastFailure);
}

QString tunGuardFailed(const QString &failure) {
  return QStringLiteral("无法启用 TUN 的 UDP 防绕过保护：%1").arg(failure);
}

QString readinessTimedOut() {
  return QStringLiteral("the core did not become ready in time / 内核未能及时就绪");
}

QString superseded() {
  return QStringLiteral("A newer connection request replaced this one / 已被新的连接请求取代");
}

QString coreExitedUnexpectedly() { return QStringLiteral("Mihomo 内核意外退出"); }
QString modeMismatch() { return QStringLiteral("实际代理模式与已激活策略不一致"); }
QString tunLost() { return QStringLiteral("TUN 网卡或接管路由已失效"); }
QString tunUnexpected() { return QStringLiteral("实际 TUN 状态与设置不一致"); }
QString selectionMismatch() { return QStringLiteral("实际代理出口与所选节点不一致"); }
QString egressFailed() { return QStringLiteral("代理出口检测失败"); }
QString streamsExhausted() { return QStringLiteral("代理连接流已满"); }

QString rulesApplyAtNextConnect() { return QStringLiteral("Mihomo 未运行，规则将在下次连接时生效"); }
QString configNotHotUpdatable() { return QStringLiteral("当前 Mihomo 配置无法热更新"); }
QString configHasNoRules() { return QStringLiteral("当前 Mihomo 配置缺少规则列表"); }
QString processRuleFrameMissing() { return QStringLiteral("当前 Mihomo 配置缺少进程规则边界"); }
QString notRunningForUpdate() { return QStringLiteral("mihomo 未运行，无法热更新"); }
QString configPathUnavailable() { return QStringLiteral("配置路径不可用"); }

} // namespace zarv::bridge_texts
