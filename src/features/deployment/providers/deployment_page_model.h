#pragma once

// What the deployment page and its dialogs show and check, without widgets:
// the status chip, the link table's rows and enable rules, the checks of a
// new link and the record the server dialog assembles.

#include "features/deployment/models/deployment_server.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QWidget;

namespace zarv {

class DesktopI18nContext;

// The text shown for a failed operation: a user message word for word,
// anything else in its text form.
QString deploymentErrorText(std::exception_ptr error);
QString deploymentStatusText(const DesktopI18nContext &i18n, const QString &status);
// The decimal integer in the text, white space around it allowed; 0 otherwise.
int parseDeploymentPort(const QString &text);
// The message after a successful connection test of the re-read record.
QString deploymentTestMessage(const DesktopI18nContext &i18n, const DeploymentServer &server);
// The last line of the log: the running step.
QString deploymentLastLogLine(const QString &log);
// Whether a server card this wide shows the host and SSH port column: from
// 800 pixels, scaled with the text (larger text needs the room elsewhere).
bool deploymentShowsHostColumn(int cardWidth, qreal textScale);

// What the page knows of this computer's network sharing. Empty while
// sharing is not available: Local-network links then belong to other devices.
struct DeploymentSharingView {
  QString deviceId;
  QString hostName;
  std::function<bool(const QString &serverId)> canUse;
  std::function<QString(const QString &serverId)> stateLabel;
};

// This computer's network sharing as the page reaches it. Network sharing
// builds on deployment, so the application hands these in rather than the
// page knowing that feature.
struct DeploymentSharingAccess {
  // What the page shows of sharing; `context` gives the language of its words.
  std::function<DeploymentSharingView(const QObject *context)> view;
  // Runs `onChange` on every change of sharing while `receiver` lives.
  std::function<void(QObject *receiver, std::function<void()> onChange)> follow;
  // The line on an expanded server card that connects that server to this
  // computer's network; `page` is the view whose messages its steps show.
  std::function<QWidget *(const DeploymentServer &server, QWidget *page, QWidget *parent)> nodeControl;
};

struct DeploymentSharingAccessProviderKey {
  using Type = DeploymentSharingAccess;
  static constexpr const char *name = "deploymentSharingAccessProvider";
};

struct DeploymentLinkRow {
  QString key;
  QString name;
  QString nameTip; // always shown when set
  QString network;
  QString protocol;
  QString protocolTip; // always shown when set
  bool local = false;
  bool enabled = true;
  bool missingExport = false;
  bool beingDeleted = false;
  bool canToggle = false;
  bool canShare = false;
  bool canRename = false;
  bool canDelete = false;
};

bool deploymentLinkMissingExport(const DeploymentLink &link);
QList<DeploymentLinkRow> deploymentLinkRows(const DesktopI18nContext &i18n, const DeploymentServer &server,
                                            bool serviceIdle, const DeploymentSharingView &sharing);

// The link table of one server: name, network type, protocol / port and the
// actions column (drawn by the page).
class DeploymentLinkTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { NameColumn, NetworkColumn, ProtocolColumn, ActionsColumn, ColumnCount };

  using QAbstractTableModel::QAbstractTableModel;
  void setRows(QList<DeploymentLinkRow> rows, QStringList headers);
  const DeploymentLinkRow &rowAt(int row) const { return m_rows.at(row); }
  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
  int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  QList<DeploymentLinkRow> m_rows;
  QStringList m_headers;
};

// The generate-link dialog's answer.
struct DeploymentGenerateAnswer {
  QString name;
  DeploymentProtocol protocol = DeploymentProtocol::Vless;
  int port = 0;
  bool useLocalNetwork = false;
};

// The proposed name of the next link: "A-3" for server A with two links.
QString deploymentNextLinkName(const DeploymentServer &server);
// The checks of "Generate link", in order; throws the first failure with its user text.
DeploymentGenerateAnswer checkDeploymentGenerate(const DesktopI18nContext &i18n, const DeploymentServer &server,
                                                 const QString &name, DeploymentProtocol protocol,
                                                 const QString &portText, bool useLocalNetwork, bool canUseLocal);

// The server dialog's editable state.
struct DeploymentServerForm {
  static const QStringList &fieldKeys();

  std::optional<DeploymentServer> existing;
  QMap<QString, QString> fields;
  DeploymentAuthMethod authMethod = DeploymentAuthMethod::Password;
  DeploymentTLSMode tlsMode = DeploymentTLSMode::Selfsigned;
  QString tlsSource = QStringLiteral("local");
  QString tlsCertPem;
  QString tlsKeyPem;
  QString tlsCertFileName;
  QString tlsKeyFileName;
  bool tlsEdited = false;
  bool clearKeyPassphrase = false;

  static DeploymentServerForm forServer(const std::optional<DeploymentServer> &server);
  // Deployed keys pin the address and ports.
  bool keyLocked() const { return existing && !existing->privateKey.isEmpty(); }
  bool hasTlsLinks() const;
  // The record to save; `newId` names a new server. Throws FormatException
  // for a host that is neither an address nor a host name.
  DeploymentServer record(const QString &newId) const;
};

inline constexpr const char *kDeploymentDefaultSni = "www.microsoft.com";

} // namespace zarv
