#pragma once

// The text of a failed network request. Qt's own error texts ("Connection
// refused", "Protocol \"\" is unknown", "Proxy denied connection") are English
// only, so none of them is ever shown: each kind of failure has one fixed
// sentence, with the host or the HTTP status as a value. The sentence is the
// fixed English text of the user-message table, so a failure that keeps it
// (in an exception, a status, a record) reads in the interface language of the
// moment it is shown, through userMessage().

#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <optional>

namespace zarv {

QString networkFailureText(QNetworkReply::NetworkError error, const QUrl &url,
                           std::optional<int> status = std::nullopt);
// The failure of a finished reply: its error code, its address and its status.
QString networkFailureText(const QNetworkReply &reply);

} // namespace zarv
