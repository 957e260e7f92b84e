#pragma once

#include "platform/linux/linux_apps_channel.h"

#include <QCoroFwd>

#include <chrono>

namespace zarv {

// The sample text of each language, in list order, that the font probe sends.
const LanguageSamples &fontProbeSamples();

// The font probe, run once as the first step of start-up: asks the channel
// which languages the installed fonts can render and marks the others
// unavailable. It never fails: when the channel fails or does not answer in
// time, Thai and Hindi, whose fonts are the ones most often missing, are
// marked unavailable instead.
QCoro::Task<void> initializeLinuxLanguages();
QCoro::Task<void> initializeLinuxLanguages(LinuxAppsChannel &channel,
                                           std::chrono::milliseconds timeLimit = std::chrono::seconds(2));

} // namespace zarv
