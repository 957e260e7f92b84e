#pragma once

// The dialogs of the deployment page: the server dialog, the generate-link
// dialog, and the small ones (confirmations, rename, log, QR code, changed
// host key). Each is modal and found by its object name.

#include "features/deployment/providers/deployment_page_model.h"
#include "features/deployment/services/deployment_connection.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace zarv {

class DeploymentService;
class DesktopDropdown;

// A dark modal panel with a title, a content column and a button row.
class DeploymentDialogBase : public QDialog {
  Q_OBJECT
public:
  DeploymentDialogBase(const QString &objectName, const QString &title, QWidget *parent);

protected:
  QVBoxLayout *content() const { return m_content; }
  QPushButton *addButton(const QString &objectName, const QString &text, bool filled, bool red = false);
  QLabel *addNote(const QString &text, const QString &objectName = {});
  void paintEvent(QPaintEvent *event) override;

private:
  QVBoxLayout *m_content = nullptr;
  QWidget *m_buttons = nullptr;
};

// Opens the dialog and waits for its result; deletes it afterwards.
QCoro::Task<int> runDeploymentDialog(QDialog *dialog);

// Yes or no; `yesName` is the object name of the confirming button.
QCoro::Task<bool> askDeploymentConfirm(QWidget *context, QString objectName, QString title, QString text,
                                       QString yesText, bool red);
// The new name, or none.
QCoro::Task<std::optional<QString>> askDeploymentRename(QWidget *context, QString name);
QCoro::Task<void> showDeploymentQr(QWidget *context, QString title, QString linkText);
QCoro::Task<void> showDeploymentLog(QWidget *context, DeploymentService &service, QString serverId);
// Whether the user trusts the key the server now offers.
QCoro::Task<bool> askDeploymentHostKey(QWidget *context, QString host, QString stored, QString offered);

class DeploymentServerDialog : public DeploymentDialogBase {
  Q_OBJECT
public:
  DeploymentServerDialog(DeploymentService &service, std::optional<DeploymentServer> server, QWidget *parent);
  ~DeploymentServerDialog() override;
  const DeploymentServerForm &form() const { return m_form; }

private:
  struct HostKeyAnswer;
  // Shows the key a server offers at its first connection and waits for the
  // user's answer; closing the dialog counts as no.
  QCoro::Task<bool> askHostKey(DeploymentHostKey key, QString host);
  void answerHostKey(bool trusted);
  // The steps of building the form, top to bottom; the scroll area holds the
  // form's column.
  QScrollArea *addServerFormScroll();
  void addServerAddressFields(QWidget *body);
  void addServerAccessFields(QWidget *body, QVBoxLayout *column);
  void addPinnedHostKeyLine(QWidget *body, QVBoxLayout *column);
  void addSshAuthenticationFields(QWidget *body, QVBoxLayout *column);
  void addTlsCertificateFields(QWidget *body, QVBoxLayout *column);
  void addTlsServerPathFields(QVBoxLayout *tls);
  void addTlsLocalFileFields(QVBoxLayout *tls);
  void addHostKeyConfirmPanel();
  void addErrorLineAndButtons();
  QLineEdit *field(const QString &key, const QString &label, QWidget *into, int stretch = 1);
  void sync();
  // Once the layout has settled, scrolls the certificate-mode row into view
  // (and as much of the TLS section below it as fits) while the section is open.
  void revealTls();
  QCoro::Task<void> save();
  QCoro::Task<void> checkCertificate();
  QCoro::Task<void> importCertificateFile(bool isKey);
  void importPrivateKey();

  DeploymentService &m_service;
  DeploymentServerForm m_form;
  bool m_saving = false;
  bool m_showSecret = false;
  QMap<QString, QLineEdit *> m_edits;
  QMap<QString, QLabel *> m_labels;
  QPlainTextEdit *m_privateKey = nullptr;
  DesktopDropdown *m_auth = nullptr;
  QWidget *m_keyBox = nullptr;
  QWidget *m_passwordBox = nullptr;
  QCheckBox *m_clearPassphrase = nullptr;
  QScrollArea *m_scroll = nullptr;
  QPointer<QPropertyAnimation> m_revealAnimation;
  QPushButton *m_tlsToggle = nullptr;
  QWidget *m_tlsBox = nullptr;
  DesktopDropdown *m_tlsMode = nullptr;
  QLabel *m_tlsExplain = nullptr;
  DesktopDropdown *m_tlsSource = nullptr;
  QWidget *m_remoteBox = nullptr;
  QWidget *m_localBox = nullptr;
  QLabel *m_certName = nullptr;
  QLabel *m_keyName = nullptr;
  QLabel *m_certValid = nullptr;
  QLabel *m_error = nullptr;
  QList<QWidget *> m_savingLocked;
  QPushButton *m_save = nullptr;
  QPushButton *m_cancel = nullptr;
  QWidget *m_hostKeyPanel = nullptr;
  QLabel *m_hostKeyText = nullptr;
  QLabel *m_hostKeyType = nullptr;
  QLabel *m_hostKeyFingerprint = nullptr;
  std::shared_ptr<HostKeyAnswer> m_hostKeyAnswer;
  // The key the user trusted in this dialog, with the address it was for:
  // a retried save (after a wrong password) does not ask again.
  QString m_trustedHostKey;
};

class DeploymentGenerateDialog : public DeploymentDialogBase {
  Q_OBJECT
public:
  // Both outlive the dialog: they are bound to the services, never to the
  // page that opened it, which may be gone while the dialog is still open.
  using ProposePort = std::function<int(DeploymentProtocol, bool useLocalNetwork)>;
  using ReadSharing = std::function<DeploymentSharingView(const QObject *context)>;
  DeploymentGenerateDialog(DeploymentServer server, ProposePort propose, ReadSharing sharing, QWidget *parent);
  const std::optional<DeploymentGenerateAnswer> &answer() const { return m_answer; }
  // Reads this computer's sharing again: a channel that came online or
  // dropped while the dialog is open changes the choice of exit.
  void sharingChanged();

private:
  void sync();
  void propose();
  void submit();

  DeploymentServer m_server;
  ProposePort m_propose;
  ReadSharing m_readSharing;
  DeploymentSharingView m_sharing;
  DeploymentProtocol m_protocol = DeploymentProtocol::Vless;
  bool m_useLocal = false;
  std::optional<DeploymentGenerateAnswer> m_answer;
  QLineEdit *m_name = nullptr;
  QLineEdit *m_port = nullptr;
  QComboBox *m_exit = nullptr;
  QComboBox *m_type = nullptr;
  QLabel *m_localHint = nullptr;
  QLabel *m_plainNote = nullptr;
  QLabel *m_tlsNote = nullptr;
  QLabel *m_hysteriaNote = nullptr;
  QLabel *m_error = nullptr;
};

} // namespace zarv
