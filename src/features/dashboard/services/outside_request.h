#pragma once

// One GET to an outside service with a limit on the whole request: the
// reply is aborted when the limit passes, so the work ends with the wait.
// Any transport error, time-out or status outside 200..299 is no answer.

#include <QByteArray>
#include <QCoroFwd>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace zarv {

QCoro::Task<std::optional<QByteArray>> fetchOutside(QNetworkAccessManager &network, QUrl url,
                                                    std::chrono::milliseconds wholeLimit,
                                                    QList<QPair<QByteArray, QByteArray>> headers = {},
                                                    std::optional<std::chrono::milliseconds> silenceLimit = {});

// `origin` (scheme, host, port and an optional path prefix) with `path`
// appended to its path.
QUrl outsideUrl(const QUrl &origin, const QString &path);

} // namespace zarv
