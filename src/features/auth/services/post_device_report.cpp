/*
 * Performs one POST on a network manager of its own and turns everything that can go wrong into an
 * exception; returning normally means the report was accepted. A watchdog bounds the phases of the
 * exchange while the body is collected under a size cap. Once the reply has finished, its results
 * are copied out, the network objects are released, and the checks run from the most specific
 * cause to the most general.
 */
#include "features/auth/services/post_device_report.h"

#include "base/i18n/network_failure_text.h"
#include "base/api/http_exception.h"
#include "base/api/reply_watchdog.h"
#include "base/exceptions.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <memory>

namespace zarv {

QCoro::Task<void> postDeviceReport(QUrl endpoint, OrderedJson payload, DeviceReportLimits limits) {
  // A client of its own: nothing is shared with other requests, and
  // destroying it at the end drops the connection whatever happened. This
  // runs on inside the reply's "finished" signal, so both go later.
  struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
  };
  std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager);
  // A redirect therefore ends as an ordinary 3xx reply, which the status check below refuses.
  network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest request(endpoint);
  request.setRawHeader("Content-Type", "application/json; charset=utf-8");
  request.setRawHeader("Accept", "application/json");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

  QNetworkReply *reply = network->post(request, json::toBytes(payload));
  TransferLimits phases;
  phases.connect = limits.connect;
  phases.send = limits.sendAndHead;
  // No separate limit for the head: the send limit is meant to cover both sending and waiting for
  // it.
  phases.head = std::nullopt;
  phases.bodyGap = limits.bodyGap;
  QPointer<ReplyWatchdog> watchdog = new ReplyWatchdog(reply, phases);

  QByteArray body;
  bool oversized = false;
  // The lambda writes into locals of this coroutine, which stay valid across the wait below.
  // Aborting finishes the reply, so an oversized body ends that wait early.
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &body, &oversized, limits] {
    if (oversized) {
      return;
    }
    body += reply->readAll();
    if (body.size() > limits.maxBodyBytes) {
      oversized = true;
      reply->abort();
    }
  });
  co_await reply;
  // Picks up bytes not yet taken by the handler, which is why the size has to be checked once
  // more.
  if (!oversized) {
    body += reply->readAll();
    oversized = body.size() > limits.maxBodyBytes;
  }

  // The attribute is invalid when no response head arrived; 0 stands for that case.
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
  const bool timedOut = watchdog && watchdog->timedOut();
  const qint64 expiredLimit = watchdog ? watchdog->expiredLimit().count() : 0;
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = networkFailureText(*reply);
  reply->deleteLater();
  network.reset();

  // An abort also leaves an error on the reply, so the size and time limits must be tested before
  // the transport errors or they would be reported as a broken connection.
  if (oversized) {
    throw FormatException(QStringLiteral("Invalid device response"));
  }
  if (timedOut) {
    throw TimeoutException(QStringLiteral("Device activity request"), expiredLimit);
  }
  if (status == 0) {
    throw HttpException(errorText);
  }
  // Statuses of 400 and above arrive as reply errors too; any other error
  // means the body was cut off.
  const bool statusError =
      static_cast<int>(error) >= 201 && static_cast<int>(error) <= 499 && error != QNetworkReply::ProtocolFailure;
  // A 404 comes with error 203, passes here and fails on its status below. A connection lost in
  // the middle of a 200 body has an error outside that range and stops here.
  if (error != QNetworkReply::NoError && !statusError) {
    throw HttpException(errorText);
  }
  if (status < 200 || status > 299) {
    throw HttpException(QStringLiteral("Device activity request failed"));
  }
  const OrderedJson decoded = json::parse(body); // FormatException when it is not JSON
  if (!decoded.is_object()) {
    throw FormatException(QStringLiteral("Invalid device response"));
  }
  const auto code = decoded.find("code");
  // The type is checked first, so a string "0" is refused; a numeric 0.0 compares equal to 0 and
  // passes.
  if (code == decoded.end() || !code->is_number() || *code != 0) {
    throw HttpException(QStringLiteral("Device activity request failed"));
  }
}

} // namespace zarv
