// The server dialog's file imports, through its buttons with the desktop's
// open-file dialog answered by the test: the size limits of a certificate
// chain, a TLS key and an SSH key, a file that cannot be read, and the
// certificate check that starts by itself once both files and the TLS
// hostname are there.

#include "features/deployment/deployment_providers.h"
#include "features/deployment/screens/deployment_screen.h"
#include "features/deployment/services/deployment_service.h"
#include "shared/widgets/desktop_integration.h"
#include "support/event_wait.h"
#include "support/test_certificates.h"

#include "deployment_page_fixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

using namespace zarv;
using namespace zarv::test;

namespace {

class ServerDialogFiles : public DeploymentPageFixture {
protected:
  void SetUp() override {
    DeploymentPageFixture::SetUp();
    m_savedDesktop = DesktopIntegration::current();
    DesktopIntegration::current().openLocation = [this](QWidget *) { return m_chosen; };
  }
  void TearDown() override {
    DesktopIntegration::current() = m_savedDesktop;
    DeploymentPageFixture::TearDown();
  }

  QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = m_files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }
  // A fresh "Add server" dialog over the page.
  QDialog *openDialog() {
    if (!m_root) {
      mountLoadedPage();
    }
    click(m_root->findChild<QWidget *>(QStringLiteral("deployment-add")));
    for (QDialog *dialog : m_root->findChildren<QDialog *>(QStringLiteral("deployment-server-dialog"))) {
      if (dialog->isVisible()) {
        return dialog;
      }
    }
    return nullptr;
  }
  void click(QWidget *widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  template <typename T = QWidget> static T *in(QWidget *root, const char *name) {
    return root->findChild<T *>(QLatin1String(name));
  }
  static QString textOf(QWidget *root, const char *name) {
    auto *label = in<QLabel>(root, name);
    return label != nullptr ? label->text() : QStringLiteral("(none)");
  }

  QTemporaryDir m_files;
  QString m_chosen;
  DesktopIntegration m_savedDesktop;
};

} // namespace

TEST_F(ServerDialogFiles, ImportsKeepToTheirLimitsAndBothFilesWithAHostnameAreChecked) {
  const QString host = QStringLiteral("vpn.example.test");
  const TestCertificate certificate = makeTestCertificate({host});
  const TestCertificate other = makeTestCertificate({host});
  const QString chain = writeFile(QStringLiteral("chain.pem"), certificate.certificatePem.toUtf8());
  const QString key = writeFile(QStringLiteral("key.pem"), certificate.keyPem.toUtf8());
  const QString otherKey = writeFile(QStringLiteral("other-key.pem"), other.keyPem.toUtf8());
  const QString chainAtLimit = writeFile(QStringLiteral("chain-262144.pem"), QByteArray(262144, 'c'));
  const QString chainOver = writeFile(QStringLiteral("chain-262145.pem"), QByteArray(262145, 'c'));
  const QString keyAtLimit = writeFile(QStringLiteral("key-65536.pem"), QByteArray(65536, 'k'));
  const QString keyOver = writeFile(QStringLiteral("key-65537.pem"), QByteArray(65537, 'k'));
  const QString missing = m_files.filePath(QStringLiteral("gone.pem"));
  const QString expires = QSslCertificate(certificate.certificatePem.toUtf8()).expiryDate().toLocalTime()
                              .toString(Qt::ISODate).left(10);

  const QString fileRefused = QStringLiteral(
      "Cannot read file. Select a PEM certificate chain (up to 256 KiB) or private key (up to 64 KiB).");
  const QString sshKeyRefused =
      QStringLiteral("Cannot read the key file. Choose an OpenSSH / PEM text private key up to 64 KiB.");
  const QString noCertificate = QStringLiteral("No certificate selected (PEM / CRT, full chain)");
  const QString noKey = QStringLiteral("No private key selected (unencrypted PEM / KEY)");
  const QString verified = QStringLiteral("Verified hostname, validity and matching key. Expires: ") + expires;
  const QString checkFailed = QStringLiteral(
      "Certificate check failed: verify PEM format, validity dates, TLS hostname and matching unencrypted private key.");

  struct Step {
    const char *button;
    QString file;
  };
  struct Case {
    const char *name;
    bool sshKey; // the private-key login, else the TLS files
    QString hostname;
    std::vector<Step> steps;
    QString error;
    QString valid;
    QString certName;
    QString keyName;
    int sshKeyLength; // the SSH key field's length afterwards
  };
  const char *cert = "deployment-import-tlsCert";
  const char *tlsKey = "deployment-import-tlsKey";
  const char *sshKey = "deployment-import-sshKey";
  const std::vector<Case> cases{
      {"a chain of 262,144 bytes is taken", false, {}, {{cert, chainAtLimit}}, {}, {},
       QStringLiteral("chain-262144.pem"), noKey, 0},
      {"a chain one byte longer is refused, the earlier one stays", false, {}, {{cert, chainAtLimit}, {cert, chainOver}},
       fileRefused, {}, QStringLiteral("chain-262144.pem"), noKey, 0},
      {"a TLS key of 65,536 bytes is taken", false, {}, {{tlsKey, keyAtLimit}}, {}, {}, noCertificate,
       QStringLiteral("key-65536.pem"), 0},
      {"a TLS key one byte longer is refused", false, {}, {{tlsKey, keyAtLimit}, {tlsKey, keyOver}}, fileRefused, {},
       noCertificate, QStringLiteral("key-65536.pem"), 0},
      {"a file that cannot be read is refused", false, {}, {{cert, missing}}, fileRefused, {}, noCertificate, noKey, 0},
      {"an SSH key of 65,536 bytes is taken", true, {}, {{sshKey, keyAtLimit}}, {}, {}, {}, {}, 65536},
      {"an SSH key one byte longer is refused", true, {}, {{sshKey, keyAtLimit}, {sshKey, keyOver}}, sshKeyRefused, {},
       {}, {}, 65536},
      {"both files with the hostname are checked at once", false, host, {{cert, chain}, {tlsKey, key}}, {}, verified,
       QStringLiteral("chain.pem"), QStringLiteral("key.pem"), 0},
      {"the key first, then the chain", false, host, {{tlsKey, key}, {cert, chain}}, {}, verified,
       QStringLiteral("chain.pem"), QStringLiteral("key.pem"), 0},
      {"without a hostname nothing is checked", false, {}, {{cert, chain}, {tlsKey, key}}, {}, {},
       QStringLiteral("chain.pem"), QStringLiteral("key.pem"), 0},
      {"a key of another certificate fails the check", false, host, {{cert, chain}, {tlsKey, otherKey}}, checkFailed, {},
       QStringLiteral("chain.pem"), QStringLiteral("other-key.pem"), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    if (c.sshKey) {
      click(in(dialog, "deployment-sshAuth"));
      click(m_root->findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-1")));
    } else {
      click(in(dialog, "deployment-tls-toggle"));
      click(in(dialog, "deployment-tlsMode"));
      click(m_root->findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-1")));
      if (!c.hostname.isEmpty()) {
        QTest::keyClicks(in<QLineEdit>(dialog, "deployment-tlsName"), c.hostname);
      }
    }
    for (const Step &step : c.steps) {
      m_chosen = step.file;
      click(in(dialog, step.button));
      // A check started by the import disables the buttons until it ends.
      ASSERT_TRUE(QTest::qWaitFor([&] { return in(dialog, "deployment-server-save")->isEnabled(); }, kEventWaitMs));
    }
    EXPECT_EQ(textOf(dialog, "deployment-error"), c.error);
    if (c.sshKey) {
      EXPECT_EQ(in<QPlainTextEdit>(dialog, "deployment-sshPrivateKey")->toPlainText().size(), c.sshKeyLength);
    } else {
      EXPECT_EQ(textOf(dialog, "deployment-certificate-valid"), c.valid);
      EXPECT_EQ(textOf(dialog, "deployment-tlsCertFileName"), c.certName);
      EXPECT_EQ(textOf(dialog, "deployment-tlsKeyFileName"), c.keyName);
    }
    click(in(dialog, "deployment-server-cancel"));
  }
}
