#pragma once

// The texts of the core bridge, the health check and the hot update that
// reach the user. Most are fixed Chinese texts shown as they are; the TUN
// texts and the superseded-start text are English/Chinese pairs chosen for
// the current language (the Chinese-keyed table has the other languages).

#include <QString>

namespace zarv::bridge_texts {

// Readiness.
QString exitedRightAfterStart();                      // "Mihomo 启动后立即退出"
QString controllerNotReady(const QString &lastFailure); // "Mihomo Controller 未就绪: " + failure
QString tunStartFailed(const QString &line);
QString tunStateMismatch();
QString tunNotConfirmed(const QString &lastFailure);
QString tunGuardFailed(const QString &failure);
// The readiness wait ended without any failure having been seen.
QString readinessTimedOut();
// A start given up because a newer start, stop or update began meanwhile.
QString superseded();

// Health check.
QString coreExitedUnexpectedly(); // "Mihomo 内核意外退出"
QString modeMismatch();           // "实际代理模式与已激活策略不一致"
QString tunLost();                // "TUN 网卡或接管路由已失效"
QString tunUnexpected();          // "实际 TUN 状态与设置不一致"
QString selectionMismatch();      // "实际代理出口与所选节点不一致"
QString egressFailed();           // "代理出口检测失败"
QString streamsExhausted();       // "代理连接流已满"

// Hot update.
QString rulesApplyAtNextConnect(); // "Mihomo 未运行，规则将在下次连接时生效"
QString configNotHotUpdatable();   // "当前 Mihomo 配置无法热更新"
QString configHasNoRules();        // "当前 Mihomo 配置缺少规则列表"
QString processRuleFrameMissing(); // "当前 Mihomo 配置缺少进程规则边界"
QString notRunningForUpdate();     // "mihomo 未运行，无法热更新"
QString configPathUnavailable();   // "配置路径不可用"

} // namespace zarv::bridge_texts
