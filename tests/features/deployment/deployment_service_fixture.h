#pragma once

// The deployment service over the real desktop keyring (gnome-keyring), with
// every keyring write kept in order for the tests to read back.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/storage/secure_storage.h"
#include "features/deployment/services/deployment_service.h"
#include "support/keyring_fixture.h"

#include "deployment_fixture.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>

namespace zarv::test {

class DeploymentServiceFixture : public KeyringFixture {
public:
  void SetUp() override {
    KeyringFixture::SetUp();
    m_storage = std::make_unique<SecureStorage>();
    m_service = std::make_unique<DeploymentService>(
        [this] { return m_storage->readDeployments(); },
        [this](QString text) -> QCoro::Task<void> {
          writes.append(text);
          co_await m_storage->writeDeployments(text);
        });
  }
  void TearDown() override {
    m_service.reset();
    m_storage.reset();
    KeyringFixture::TearDown();
  }

  void store(const QList<DeploymentServer> &servers) {
    OrderedJson array = OrderedJson::array();
    for (const DeploymentServer &server : servers) {
      array.push_back(server.toJson());
    }
    waitForTask(m_storage->writeDeployments(QString::fromStdString(array.dump())));
  }
  QString keyring() { return waitForTask(m_storage->readDeployments()).value_or(QString()); }
  DeploymentServer written(qsizetype index) const {
    return DeploymentServer::fromJson(OrderedJson::parse(writes.at(index).toStdString()).at(0));
  }
  void load() {
    waitForTask(m_service->load());
    ASSERT_FALSE(m_service->loadError()) << m_service->loadError()->toStdString();
  }
  static QString failureOf(QCoro::Task<void> task) {
    try {
      waitForTask(std::move(task));
    } catch (const ZarvException &e) {
      return e.message();
    }
    return QStringLiteral("(no failure)");
  }

  // A record that has never been deployed.
  static DeploymentServer fresh() {
    DeploymentServer server = fixtureServer();
    server.privateKey.clear();
    server.publicKey.clear();
    server.shortId.clear();
    server.status = QStringLiteral("pending");
    server.tlsEmail = QStringLiteral("admin@example.com");
    return server;
  }

  std::unique_ptr<SecureStorage> m_storage;
  std::unique_ptr<DeploymentService> m_service;
  QStringList writes;
};

} // namespace zarv::test
