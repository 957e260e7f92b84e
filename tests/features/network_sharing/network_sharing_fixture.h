#pragma once

// The network sharing service over a real deployment service whose records
// the test chooses, with an in-memory keyring: shared by the service's tests
// and the tests of its controls.

#include "base/async/async.h"
#include "base/json/json.h"
#include "base/storage/keyring_exception.h"
#include "features/deployment/services/deployment_service.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/network_sharing/services/sharing_runtime.h"

#include "../deployment/deployment_fixture.h"

#include <QCoroTask>

#include <gtest/gtest.h>

namespace zarv::test {

inline const QString kDevice = QStringLiteral("device-1");

inline DeploymentServer sharedServer() {
  DeploymentServer server = fixtureServer();
  DeploymentNetworkShare share;
  share.deviceId = kDevice;
  share.deviceName = QStringLiteral("laptop");
  share.uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  share.port = 24443;
  share.publicKey = server.publicKey;
  share.shortId = server.shortId;
  share.sni = server.sni;
  server.networkShares << share;
  return server;
}

inline QString record(bool enabled, const QStringList &servers, const QString &device = kDevice) {
  OrderedJson value = OrderedJson::object();
  value["deviceId"] = device.toStdString();
  value["enabled"] = enabled;
  value["allowLan"] = false;
  value["lanNetworks"] = "";
  OrderedJson ids = OrderedJson::array();
  for (const QString &id : servers) {
    ids.push_back(id.toStdString());
  }
  value["servers"] = ids;
  value["serviceMode"] = false;
  return QString::fromStdString(value.dump());
}

inline OrderedJson parsed(const QString &text) { return OrderedJson::parse(text.toStdString()); }

template <typename T> void settle(const std::shared_ptr<detail::Outcome<T>> &outcome) {
  if (!outcome->done.isDone()) {
    detail::runLoopUntil(outcome->done);
  }
}

class NetworkSharingServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_deployment = std::make_unique<DeploymentService>(
        [this]() -> QCoro::Task<std::optional<QString>> {
          OrderedJson array = OrderedJson::array();
          for (const DeploymentServer &server : m_deployed) {
            array.push_back(server.toJson());
          }
          co_return QString::fromStdString(array.dump());
        },
        [](QString) -> QCoro::Task<void> { co_return; });
  }

  // The service over `runtime`, after the deployment records are loaded.
  std::unique_ptr<NetworkSharingService> service(std::shared_ptr<SharingRuntime> runtime) {
    waitForTask(m_deployment->load());
    NetworkSharingService::Keyring keyring{
        [this]() -> QCoro::Task<std::optional<QString>> {
          const std::optional<QString> stored = m_stored; // a copy: co_return would move the member out
          co_return stored;
        },
        [this](QString text) -> QCoro::Task<void> {
          m_writes << text;
          m_stored = text;
          co_return;
        },
        []() -> QCoro::Task<QString> { co_return kDevice; },
        {}, // the keyring is open: the record is read at once
        [this](QString text) -> QCoro::Task<void> {
          if (m_asideFails) {
            throw KeyringException(QStringLiteral("The keyring refused the write"));
          }
          m_aside << text;
          co_return;
        },
    };
    return std::make_unique<NetworkSharingService>(*m_deployment, std::move(runtime), std::move(keyring),
                                                   QStringLiteral("laptop"));
  }

  QList<DeploymentServer> m_deployed{sharedServer()};
  std::unique_ptr<DeploymentService> m_deployment;
  std::optional<QString> m_stored;
  QStringList m_writes;
  // What was kept aside of an unreadable record, and whether keeping fails.
  QStringList m_aside;
  bool m_asideFails = false;
};

} // namespace zarv::test
