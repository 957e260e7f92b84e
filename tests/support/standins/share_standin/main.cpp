// A stand-in for the sharing core "zarv-share", run as "run -c stdin:". It
// reads its configuration from standard input the way the real core does,
// records it (and its arguments) in the folder named by
// ZARV_SHARE_STANDIN_RECORD as <pid>.json, and relays on loopback what the
// real core would carry through the server:
// - the probe inbound ("probe-local") goes straight to the "health"
//   outbound's redirect, as the probe would come back through the server's
//   reverse tunnel;
// - the control inbound ("control") goes to the address and port it names.
// Two switches make the probe's way back lie, as a broken or hostile relay
// could: ZARV_SHARE_STANDIN_PROBE_BODY answers every probe itself with 200
// and that body; ZARV_SHARE_STANDIN_PROBE_SUFFIX relays and appends that
// text to what comes back.

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void answerItself(QTcpServer *server, QByteArray body) {
  QObject::connect(server, &QTcpServer::newConnection, server, [server, body] {
    while (QTcpSocket *inbound = server->nextPendingConnection()) {
      QObject::connect(inbound, &QTcpSocket::readyRead, inbound, [inbound, body] {
        if (!inbound->readAll().contains("\r\n\r\n")) {
          return;
        }
        inbound->write("HTTP/1.1 200 OK\r\ncontent-length: " + QByteArray::number(body.size()) +
                       "\r\nconnection: close\r\n\r\n" + body);
        inbound->disconnectFromHost();
      });
      QObject::connect(inbound, &QTcpSocket::disconnected, inbound, &QObject::deleteLater);
    }
  });
}

void relay(QTcpServer *server, QString host, quint16 port, QByteArray suffix = {}) {
  QObject::connect(server, &QTcpServer::newConnection, server, [server, host, port, suffix] {
    while (QTcpSocket *inbound = server->nextPendingConnection()) {
      auto *outbound = new QTcpSocket(inbound);
      QObject::connect(inbound, &QTcpSocket::readyRead, outbound, [inbound, outbound] {
        if (outbound->state() == QAbstractSocket::ConnectedState) {
          outbound->write(inbound->readAll());
        }
      });
      QObject::connect(outbound, &QTcpSocket::connected, inbound, [inbound, outbound] { outbound->write(inbound->readAll()); });
      QObject::connect(outbound, &QTcpSocket::readyRead, inbound, [inbound, outbound] { inbound->write(outbound->readAll()); });
      QObject::connect(outbound, &QTcpSocket::disconnected, inbound, [inbound, suffix] {
        inbound->write(suffix);
        inbound->disconnectFromHost();
      });
      // A close by the far end is also reported as an error, before
      // `disconnected`: that case is left to the handler above, which still
      // has the suffix to send.
      QObject::connect(outbound, &QTcpSocket::errorOccurred, inbound, [inbound](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
          inbound->disconnectFromHost();
        }
      });
      QObject::connect(inbound, &QTcpSocket::disconnected, inbound, [inbound, outbound] {
        outbound->disconnectFromHost();
        inbound->deleteLater();
      });
      outbound->connectToHost(host, port);
    }
  });
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const QStringList arguments = app.arguments().mid(1);
  if (arguments != QStringList{"run", "-c", "stdin:"}) {
    std::fprintf(stderr, "unexpected arguments\n");
    return 2;
  }
  nlohmann::ordered_json config;
  try {
    config = nlohmann::ordered_json::parse(input);
  } catch (const std::exception &) {
    std::fprintf(stderr, "configuration is not JSON\n");
    return 3;
  }
  const QByteArray recordDir = qgetenv("ZARV_SHARE_STANDIN_RECORD");
  if (!recordDir.isEmpty()) {
    QFile record(QDir(QString::fromLocal8Bit(recordDir)).filePath(QString::number(app.applicationPid()) + ".json"));
    if (record.open(QIODevice::WriteOnly)) {
      record.write(QByteArray::fromStdString(input));
    }
  }

  QString healthTarget;
  for (const auto &outbound : config.value("outbounds", nlohmann::ordered_json::array())) {
    if (outbound.value("tag", std::string()) == "health") {
      healthTarget = QString::fromStdString(outbound["settings"].value("redirect", std::string()));
    }
  }
  for (const auto &inbound : config.value("inbounds", nlohmann::ordered_json::array())) {
    const std::string tag = inbound.value("tag", std::string());
    auto *server = new QTcpServer(&app);
    if (!server->listen(QHostAddress(QString::fromStdString(inbound.value("listen", std::string("127.0.0.1")))),
                        quint16(inbound.value("port", 0)))) {
      std::fprintf(stderr, "cannot listen\n");
      return 4;
    }
    if (tag == "probe-local" && qEnvironmentVariableIsSet("ZARV_SHARE_STANDIN_PROBE_BODY")) {
      answerItself(server, qgetenv("ZARV_SHARE_STANDIN_PROBE_BODY"));
    } else if (tag == "probe-local") {
      relay(server, healthTarget.section(':', 0, 0), quint16(healthTarget.section(':', 1).toUInt()),
            qgetenv("ZARV_SHARE_STANDIN_PROBE_SUFFIX"));
    } else {
      const auto &settings = inbound["settings"];
      relay(server, QString::fromStdString(settings.value("address", std::string())),
            quint16(settings.value("port", 0)));
    }
  }
  return app.exec();
}
