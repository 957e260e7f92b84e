#pragma once

// Puts new per-application rules into the running core's rule list. The
// configuration writer frames the list: the two rules that keep the core's
// own traffic direct, then the process rules, then a fixed block that starts
// with "GEOSITE,private,DIRECT". Everything before that block is replaced;
// the block and all after it stay as they are.

#include "base/json/json.h"

#include <QStringList>

namespace zarv {

// The two self rules, `lines` in order, then `rules` from the first
// "GEOSITE,private,DIRECT" on. Without the frame: FormatException
// "当前 Mihomo 配置缺少进程规则边界".
OrderedJson mergeProcessRuleOverrides(const OrderedJson &rules, const QStringList &lines);

} // namespace zarv
