#pragma once

// The ground of the deployment page's screen tests: an English application
// on a temporary box store with the fake keyring, and a scripted remote with
// the Xray installer, its key pair and a running service.

#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/secure_storage.h"
#include "app/app_providers.h"
#include "base/base_providers.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/screens/deployment_screen.h"
#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_service.h"
#include "features/deployment/services/deployment_toolkit.h"
#include "support/event_wait.h"
#include "support/keyring_test_support.h"
#include "support/scripted_deployment_connection.h"

#include "deployment_fixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zarv::test {

inline const QByteArray kPageInstaller = "#!/bin/bash\n[ \"$1\" = install ]\n";

// Installs with the checksum of kPageInstaller.
class PageInstallerToolkit final : public DeploymentToolkit {
public:
  QString installXrayCommand() const override {
    return DeploymentCommands::installXray(
        QString::fromLatin1(QCryptographicHash::hash(kPageInstaller, QCryptographicHash::Sha256).toHex()));
  }
};

class DeploymentPageFixture : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    m_store = std::make_unique<BoxStore>(m_dir.path());
    for (const QLatin1String name : {box_names::settings, box_names::nodesCache, box_names::subscriptions}) {
      m_store->openBox(name);
    }
    m_container = createAppContainer(*m_store);
    m_container->overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(m_keyring));
    remote.root.setInstaller(kPageInstaller);
    remote.root.setKeyPair(QString::fromLatin1(kServerPrivateKey), QString::fromLatin1(kServerPublicKey));
    remote.root.setServiceActive(true);
  }
  void TearDown() override {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (auto *dialog = qobject_cast<QDialog *>(widget)) {
        dialog->done(0);
      }
    }
    settle();
    m_root.reset();
    settle();
    m_container.reset();
    m_store.reset();
  }

  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }

  // The page shown over the loaded service, in English.
  void mountLoadedPage() {
    DeploymentService &service = deploymentProvider(*m_container);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.loading(); }, kEventWaitMs));
    m_root = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_root.get());
    layout->addWidget(new DeploymentScreen(*m_container));
    m_root->resize(1100, 760);
    m_root->show();
    settle();
  }

  QTemporaryDir m_dir;
  std::unique_ptr<BoxStore> m_store;
  std::unique_ptr<AppContainer> m_container;
  std::shared_ptr<FakeKeyring> m_keyring = std::make_shared<FakeKeyring>();
  PageInstallerToolkit m_toolkit;
  ScriptedRemote remote;
  std::unique_ptr<QWidget> m_root;
};

} // namespace zarv::test
