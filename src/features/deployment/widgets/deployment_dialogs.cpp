#include "features/deployment/widgets/deployment_dialogs.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/text/reading_direction.h"
#include "features/deployment/services/deployment_certificate_check.h"
#include "features/deployment/services/deployment_service.h"
#include "features/nodes/services/node_link_qr.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/desktop_integration.h"
#include "shared/widgets/form_field.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/multi_line_text_field.h"
#include "shared/widgets/dialog_finished.h"
#include "shared/widgets/wrapped_label.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace zarv {

namespace {

const QColor kPanel = QColor(0xFF0A1020);
// The gap between the rows and the fields of the server form.
constexpr int kServerFormGap = 12;

QLabel *wrapped(const QString &text, QWidget *parent) {
  auto *label = new WrappedLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

} // namespace

DeploymentDialogBase::DeploymentDialogBase(const QString &objectName, const QString &title, QWidget *parent)
    : QDialog(parent) {
  setObjectName(objectName);
  setModal(true);
  if (parent != nullptr) {
    setLayoutDirection(parent->layoutDirection());
  }
  setWindowTitle(title);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 18);
  outer->setSpacing(12);
  auto *head = new QHBoxLayout;
  auto *titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(objectName + QStringLiteral("-title"));
  titleLabel->setFont(AppTheme::uiFont(16, QFont::Bold));
  head->addWidget(titleLabel, 1);
  outer->addLayout(head);
  m_content = new QVBoxLayout;
  m_content->setSpacing(10);
  outer->addLayout(m_content, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  outer->addLayout(buttons);
  m_buttons = new QWidget(this);
  m_buttons->setLayout(new QHBoxLayout);
  m_buttons->layout()->setContentsMargins(0, 0, 0, 0);
  buttons->addWidget(m_buttons);
}

QPushButton *DeploymentDialogBase::addButton(const QString &objectName, const QString &text, bool filled, bool red) {
  auto *button = new QPushButton(text, m_buttons);
  button->setObjectName(objectName);
  button->setAutoDefault(false);
  styleDialogButton(button, !filled ? DialogButtonRole::secondary
                                    : red ? DialogButtonRole::destructive
                                          : DialogButtonRole::primary);
  m_buttons->layout()->addWidget(button);
  return button;
}

QLabel *DeploymentDialogBase::addNote(const QString &text, const QString &objectName) {
  QLabel *label = wrapped(text, this);
  label->setObjectName(objectName);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, AppTheme::dark().textSecondary);
  label->setPalette(palette);
  label->setFont(AppTheme::uiFont(12));
  m_content->addWidget(label);
  return label;
}

void DeploymentDialogBase::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), kPanel);
}

QCoro::Task<int> runDeploymentDialog(QDialog *dialog) {
  dialog->open();
  const int result = co_await dialogFinished(dialog);
  // Deleted only after the answer is read: the wait for its signal needs it alive.
  dialog->deleteLater();
  co_return result;
}

QCoro::Task<bool> askDeploymentConfirm(QWidget *context, QString objectName, QString title, QString text,
                                       QString yesText, bool red) {
  auto *dialog = new DeploymentDialogBase(objectName, title, context != nullptr ? context->window() : nullptr);
  const DesktopI18nContext i18n(dialog);
  auto *body = wrapped(text, dialog);
  body->setObjectName(objectName + QStringLiteral("-text"));
  body->setMinimumWidth(380);
  qobject_cast<QVBoxLayout *>(dialog->layout()->itemAt(1)->layout())->addWidget(body);
  QPushButton *no = new QPushButton(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), dialog);
  no->setObjectName(objectName + QStringLiteral("-cancel"));
  styleDialogButton(no, DialogButtonRole::secondary);
  QPushButton *yes = new QPushButton(yesText, dialog);
  yes->setObjectName(objectName + QStringLiteral("-confirm"));
  styleDialogButton(yes, red ? DialogButtonRole::destructive : DialogButtonRole::primary);
  auto *row = qobject_cast<QHBoxLayout *>(dialog->layout()->itemAt(2)->layout());
  row->addWidget(no);
  row->addWidget(yes);
  QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
  const int result = co_await runDeploymentDialog(dialog);
  co_return result == QDialog::Accepted;
}

namespace {

class RenameDialog : public DeploymentDialogBase {
public:
  RenameDialog(const QString &name, QWidget *parent)
      : DeploymentDialogBase(QStringLiteral("deployment-rename-dialog"),
                             DesktopI18nContext(parent).tr(QStringLiteral("Rename"), QStringLiteral("重命名")), parent) {
    const DesktopI18nContext i18n(this);
    content()->addWidget(new QLabel(i18n.tr(QStringLiteral("Node name"), QStringLiteral("节点名称")), this));
    // Shown without emoji presentation selectors, which would cut a flag
    // sequence into pieces; what the user does not touch keeps them.
    edit = new QLineEdit(drawnEmojiText(name), this);
    edit->setObjectName(QStringLiteral("deployment-rename-name"));
    edit->setMaxLength(200);
    edit->setMinimumWidth(360);
    content()->addWidget(edit);
    auto *counter = new QLabel(this);
    counter->setAlignment(Qt::AlignTrailing);
    const auto count = [this, counter] { counter->setText(QStringLiteral("%1/200").arg(edit->text().size())); };
    connect(edit, &QLineEdit::textChanged, this, count);
    count();
    content()->addWidget(counter);
    QPushButton *cancel = addButton(QStringLiteral("deployment-rename-cancel"),
                                    i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), false);
    QPushButton *save =
        addButton(QStringLiteral("deployment-rename-save"), i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")), true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this] {
      if (!edit->text().trimmed().isEmpty()) {
        accept();
      }
    });
    edit->setFocus();
  }
  QLineEdit *edit = nullptr;
};

class LogDialog : public DeploymentDialogBase {
public:
  LogDialog(DeploymentService &service, const QString &serverId, const QString &title, QWidget *parent)
      : DeploymentDialogBase(QStringLiteral("deployment-log-dialog"), title, parent) {
    text = new MultiLineTextField(this);
    text->setObjectName(QStringLiteral("deployment-log-text"));
    text->setReadOnly(true);
    text->setFont(AppTheme::monoFont(12));
    text->setFixedSize(700, 380);
    content()->addWidget(text);
    const DesktopI18nContext i18n(this);
    QPushButton *close = addButton(QStringLiteral("deployment-log-close"),
                                   i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭")), false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Follows the record, so the lines of a running deployment appear here.
    const auto refresh = [this, &service, serverId] {
      QString log;
      try {
        log = service.server(serverId).log;
      } catch (const std::out_of_range &) {
      }
      const QString shown = log.isEmpty()
                                ? DesktopI18nContext(this).tr(QStringLiteral("No deployment log"), QStringLiteral("暂无部署日志"))
                                : log;
      if (text->toPlainText() != shown) {
        text->setPlainText(shown);
        text->moveCursor(QTextCursor::End);
      }
    };
    connect(&service, &DeploymentService::changed, this, refresh);
    refresh();
  }
  QPlainTextEdit *text = nullptr;
};

} // namespace

QCoro::Task<std::optional<QString>> askDeploymentRename(QWidget *context, QString name) {
  auto *dialog = new RenameDialog(name, context != nullptr ? context->window() : nullptr);
  dialog->open();
  const int result = co_await dialogFinished(dialog);
  const QString text = storedEmojiText(name, dialog->edit->text()).trimmed();
  dialog->deleteLater();
  if (result != QDialog::Accepted) {
    co_return std::nullopt;
  }
  co_return text;
}

QCoro::Task<void> showDeploymentQr(QWidget *context, QString title, QString linkText) {
  auto *dialog =
      new DeploymentDialogBase(QStringLiteral("deployment-qr-dialog"), title, context != nullptr ? context->window() : nullptr);
  const DesktopI18nContext i18n(dialog);
  auto *image = new QLabel(dialog);
  image->setObjectName(QStringLiteral("deployment-qr-image"));
  image->setAlignment(Qt::AlignCenter);
  image->setAccessibleName(i18n.tr(QStringLiteral("Node QR code"), QStringLiteral("节点二维码")));
  if (const auto code = encodeNodeLinkQr(linkText, 300, 16, QrErrorCorrection::medium)) {
    image->setPixmap(QPixmap::fromImage(*code));
  }
  image->setFixedSize(300, 300);
  auto *column = qobject_cast<QVBoxLayout *>(dialog->layout()->itemAt(1)->layout());
  column->addWidget(image, 0, Qt::AlignHCenter);
  auto *note = wrapped(i18n.tr(QStringLiteral("Scan from Add node in Zarv for iOS / Android."),
                               QStringLiteral("在 Zarv iOS / Android 的「添加节点」页面扫码添加。")),
                       dialog);
  note->setAlignment(Qt::AlignCenter);
  note->setFixedWidth(340);
  column->addWidget(note);
  auto *close = new QPushButton(i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭")), dialog);
  close->setObjectName(QStringLiteral("deployment-qr-close"));
  styleDialogButton(close, DialogButtonRole::secondary);
  qobject_cast<QHBoxLayout *>(dialog->layout()->itemAt(2)->layout())->addWidget(close);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  co_await runDeploymentDialog(dialog);
}

QCoro::Task<void> showDeploymentLog(QWidget *context, DeploymentService &service, QString serverId) {
  QString name;
  try {
    name = service.server(serverId).name;
  } catch (const std::out_of_range &) {
    co_return;
  }
  QWidget *parent = context != nullptr ? context->window() : nullptr;
  const QString title = name + QStringLiteral(" · ") +
                        DesktopI18nContext(parent).tr(QStringLiteral("Deployment log"), QStringLiteral("部署日志"));
  co_await runDeploymentDialog(new LogDialog(service, serverId, title, parent));
}

QCoro::Task<bool> askDeploymentHostKey(QWidget *context, QString host, QString stored, QString offered) {
  const DesktopI18nContext i18n(context);
  const QString text =
      i18n.tr(QStringLiteral("The host key of {host} has changed. Nothing was sent to the server. Trust the new key "
                             "only if you reinstalled the server or changed its SSH keys.\n\nSaved key: "
                             "{stored}\nOffered key: {offered}"),
              QStringLiteral("{host} 的主机密钥已变化，尚未向服务器发送任何内容。仅在你重装服务器或更换 SSH "
                             "密钥时才应信任新密钥。\n\n已保存的密钥：{stored}\n服务器提供的密钥：{offered}"))
          .replace(QStringLiteral("{host}"), host)
          .replace(QStringLiteral("{stored}"), stored)
          .replace(QStringLiteral("{offered}"), offered);
  co_return co_await askDeploymentConfirm(context, QStringLiteral("deployment-hostkey-dialog"),
                                          i18n.tr(QStringLiteral("Host key changed"), QStringLiteral("主机密钥已变化")),
                                          text, i18n.tr(QStringLiteral("Trust new key"), QStringLiteral("信任新密钥")),
                                          true);
}

// ---------------------------------------------------------------------------
// Server dialog

DeploymentServerDialog::DeploymentServerDialog(DeploymentService &service, std::optional<DeploymentServer> server,
                                               QWidget *parent)
    : DeploymentDialogBase(QStringLiteral("deployment-server-dialog"),
                           server ? DesktopI18nContext(parent).tr(QStringLiteral("Edit server"), QStringLiteral("编辑服务器"))
                                  : DesktopI18nContext(parent).tr(QStringLiteral("Add server"), QStringLiteral("添加服务器")),
                           parent),
      m_service(service), m_form(DeploymentServerForm::forServer(server)) {
  QScrollArea *scroll = addServerFormScroll();
  m_scroll = scroll;
  QWidget *body = scroll->widget();
  auto *column = static_cast<QVBoxLayout *>(body->layout());
  addServerAddressFields(body);
  addServerAccessFields(body, column);
  addPinnedHostKeyLine(body, column);
  addSshAuthenticationFields(body, column);
  addTlsCertificateFields(body, column);
  column->addStretch(1);
  addHostKeyConfirmPanel();
  addErrorLineAndButtons();
  // Locked fields must read as locked.
  setStyleSheet(QStringLiteral("QLineEdit:disabled { color: %1; }").arg(AppTheme::dark().textDim.name()));
  sync();
  // As tall as the form needs, within the screen; the form scrolls beyond.
  const QSize designed = AppTheme::scaledDialogSize(parent, 578, 2000);
  setMinimumWidth(designed.width());
  const int wanted = sizeHint().height() - scroll->sizeHint().height() + body->sizeHint().height();
  resize(designed.width(), std::min(designed.height(), wanted));
}

QScrollArea *DeploymentServerDialog::addServerFormScroll() {
  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setObjectName(QStringLiteral("deployment-server-scroll"));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Content taller than the screen allows scrolls rather than being cut off.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto *body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("deployment-server-form"));
  body->setAutoFillBackground(false);
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  // One gap between the form's rows; FormField keeps label and input together.
  column->setSpacing(kServerFormGap);
  scroll->setWidget(body);
  scroll->viewport()->setAutoFillBackground(false);
  // The form takes the scroll area's width, less its scroll bar when it scrolls.
  body->setMinimumWidth(480);
  scroll->setMinimumWidth(530);
  content()->addWidget(scroll, 1);
  return scroll;
}

void DeploymentServerDialog::addServerAddressFields(QWidget *body) {
  const DesktopI18nContext i18n(this);
  const bool locked = m_form.keyLocked();
  field(QStringLiteral("name"), i18n.tr(QStringLiteral("Server name"), QStringLiteral("服务器名称")), body);
  field(QStringLiteral("host"), i18n.tr(QStringLiteral("Server IP or hostname"), QStringLiteral("服务器 IP 或域名")),
        body)
      ->setProperty("locked", locked);
}

void DeploymentServerDialog::addServerAccessFields(QWidget *body, QVBoxLayout *column) {
  const DesktopI18nContext i18n(this);
  const bool edited = m_form.existing.has_value();
  const bool locked = m_form.keyLocked();
  // Ports and account share one grid, so their columns line up.
  auto *access = new QWidget(body);
  auto *grid = new QGridLayout(access);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(kServerFormGap);
  grid->setVerticalSpacing(kServerFormGap);
  grid->setColumnStretch(0, 2);
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(2, 3);
  const auto place = [grid](QLineEdit *edit, int row, int column, int span) {
    grid->addWidget(edit->parentWidget(), row, column, 1, span, Qt::AlignTop);
  };
  QLineEdit *sshPort = field(QStringLiteral("sshPort"), i18n.tr(QStringLiteral("SSH port"), QStringLiteral("SSH 端口")), access);
  sshPort->setProperty("locked", locked);
  place(sshPort, 0, 0, 1);
  QLineEdit *realityPort =
      field(QStringLiteral("port"), i18n.tr(QStringLiteral("Reality port"), QStringLiteral("Reality 端口")), access);
  realityPort->setProperty("locked", locked);
  place(realityPort, 0, 1, 1);
  QLineEdit *sni = field(QStringLiteral("sni"), QStringLiteral("Reality SNI"), access);
  sni->setProperty("locked", locked);
  place(sni, 0, 2, 1);
  place(field(QStringLiteral("username"), i18n.tr(QStringLiteral("SSH username"), QStringLiteral("SSH 用户名")), access),
        1, 0, 1);
  place(field(QStringLiteral("password"),
              edited ? i18n.tr(QStringLiteral("SSH password (blank to keep)"), QStringLiteral("SSH 密码（留空保留）"))
                     : i18n.tr(QStringLiteral("SSH password"), QStringLiteral("SSH 密码")),
              access),
        1, 1, 2);
  m_passwordBox = m_edits.value(QStringLiteral("password"))->parentWidget();
  column->addWidget(access);
}

void DeploymentServerDialog::addPinnedHostKeyLine(QWidget *body, QVBoxLayout *column) {
  const DesktopI18nContext i18n(this);
  const bool edited = m_form.existing.has_value();
  // The host key this device pinned at the first connection: a different
  // key later stops every operation until the user accepts it.
  auto *hostKey = new WrappedLabel(body);
  hostKey->setObjectName(QStringLiteral("deployment-hostKey"));
  hostKey->setWordWrap(true);
  hostKey->setTextInteractionFlags(Qt::TextSelectableByMouse);
  hostKey->setFont(AppTheme::uiFont(12));
  const QString pinned = edited ? m_form.existing->fingerprint : QString();
  hostKey->setText(i18n.tr(QStringLiteral("SSH host key"), QStringLiteral("SSH 主机密钥")) + QStringLiteral(": ") +
                   (pinned.isEmpty() ? i18n.tr(QStringLiteral("saved at the first connection"),
                                               QStringLiteral("首次连接时保存"))
                                     : pinned));
  column->addWidget(hostKey);
}

void DeploymentServerDialog::addSshAuthenticationFields(QWidget *body, QVBoxLayout *column) {
  const DesktopI18nContext i18n(this);
  const bool edited = m_form.existing.has_value();
  m_auth = new DesktopDropdown;
  m_auth->setObjectName(QStringLiteral("deployment-sshAuth"));
  m_auth->setOptions({DesktopDropdown::option(0, i18n.tr(QStringLiteral("Password"), QStringLiteral("密码登录"))),
                      DesktopDropdown::option(1, i18n.tr(QStringLiteral("Private key"), QStringLiteral("私钥登录（证书）")))});
  m_auth->setValue(m_form.authMethod == DeploymentAuthMethod::PrivateKey ? 1 : 0);
  column->addWidget(new FormField(i18n.tr(QStringLiteral("SSH authentication"), QStringLiteral("SSH 登录方式")), m_auth, body));
  m_keyBox = new QWidget(body);
  auto *keyColumn = new QVBoxLayout(m_keyBox);
  keyColumn->setContentsMargins(0, 0, 0, 0);
  keyColumn->setSpacing(kServerFormGap);
  m_privateKey = new MultiLineTextField;
  m_privateKey->setObjectName(QStringLiteral("deployment-sshPrivateKey"));
  m_privateKey->setPlaceholderText(edited && !m_form.existing->sshPrivateKey.isEmpty()
                                       ? i18n.tr(QStringLiteral("Private key saved; leave blank to keep"),
                                                 QStringLiteral("已保存私钥，不修改请留空"))
                                       : QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"));
  m_privateKey->setFixedHeight(5 * m_privateKey->fontMetrics().lineSpacing() + 12);
  connect(m_privateKey, &QPlainTextEdit::textChanged, this,
          [this] { m_form.fields[QStringLiteral("sshPrivateKey")] = m_privateKey->toPlainText(); });
  keyColumn->addWidget(new FormField(i18n.tr(QStringLiteral("SSH private key"), QStringLiteral("SSH 私钥")), m_privateKey, m_keyBox));
  m_savingLocked.append(m_privateKey);
  auto *importKey = new QPushButton(i18n.tr(QStringLiteral("Import private key file"), QStringLiteral("从文件导入私钥")),
                                    m_keyBox);
  importKey->setObjectName(QStringLiteral("deployment-import-sshKey"));
  styleDialogButton(importKey, DialogButtonRole::secondary);
  connect(importKey, &QPushButton::clicked, this, [this] { importPrivateKey(); });
  keyColumn->addWidget(importKey, 0, Qt::AlignLeading);
  m_savingLocked.append(importKey);
  field(QStringLiteral("sshKeyPassphrase"),
        i18n.tr(QStringLiteral("Key passphrase (optional)"), QStringLiteral("私钥密码（可选）")), m_keyBox)
      ->setPlaceholderText(i18n.tr(QStringLiteral("Blank keeps the saved passphrase; enter a new one when replacing the key"),
                                   QStringLiteral("原私钥留空保留；更换私钥时填写新密码")));
  if (edited && !m_form.existing->sshKeyPassphrase.isEmpty()) {
    m_clearPassphrase = new QCheckBox(
        i18n.tr(QStringLiteral("Clear saved key passphrase"), QStringLiteral("清除已保存的私钥密码")), m_keyBox);
    m_clearPassphrase->setObjectName(QStringLiteral("deployment-clearPassphrase"));
    connect(m_clearPassphrase, &QCheckBox::toggled, this, [this](bool on) {
      m_form.clearKeyPassphrase = on;
      sync();
    });
    keyColumn->addWidget(m_clearPassphrase);
    m_savingLocked.append(m_clearPassphrase);
  }
  auto *keyNote = wrapped(
      i18n.tr(QStringLiteral("Paste or import an OpenSSH, RSA PEM or EC PEM private key. Add its public key to the server "
                             "account’s authorized_keys first. The private key is kept in this device’s secure storage."),
              QStringLiteral("支持 OpenSSH、RSA PEM 和 EC PEM 私钥，可粘贴或导入文件。请先将对应公钥加入服务器账号的 "
                             "authorized_keys。私钥保存在本机安全存储中。")),
      m_keyBox);
  keyNote->setFont(AppTheme::uiFont(12));
  keyColumn->addWidget(keyNote);
  column->addWidget(m_keyBox);
}

void DeploymentServerDialog::addTlsCertificateFields(QWidget *body, QVBoxLayout *column) {
  const DesktopI18nContext i18n(this);
  // TLS certificate settings, folded away: most servers keep the automatic certificate.
  m_tlsToggle = new QPushButton(
      i18n.tr(QStringLiteral("TLS certificate (automatic by default)"), QStringLiteral("TLS 证书（默认自动生成）")), body);
  m_tlsToggle->setObjectName(QStringLiteral("deployment-tls-toggle"));
  m_tlsToggle->setCheckable(true);
  m_tlsToggle->setFlat(true);
  m_tlsToggle->setCursor(Qt::PointingHandCursor);
  m_tlsToggle->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 4px 0; color: %1; }")
                                 .arg(AppTheme::dark().accent.name()));
  column->addWidget(m_tlsToggle, 0, Qt::AlignLeading);
  m_tlsBox = new QWidget(body);
  auto *tls = new QVBoxLayout(m_tlsBox);
  tls->setContentsMargins(0, 0, 0, 0);
  tls->setSpacing(kServerFormGap);
  m_tlsMode = new DesktopDropdown;
  m_tlsMode->setObjectName(QStringLiteral("deployment-tlsMode"));
  m_tlsMode->setOptions(
      {DesktopDropdown::option(0, i18n.tr(QStringLiteral("Automatic self-signed"), QStringLiteral("自动生成自签名证书"))),
       DesktopDropdown::option(1, i18n.tr(QStringLiteral("Use existing certificate"), QStringLiteral("使用已有证书")))});
  m_tlsMode->setValue(m_form.tlsMode == DeploymentTLSMode::Selfsigned ? 0 : 1);
  tls->addWidget(new FormField(i18n.tr(QStringLiteral("Certificate mode"), QStringLiteral("证书处理方式")), m_tlsMode, m_tlsBox));
  m_tlsExplain = wrapped(QString(), m_tlsBox);
  m_tlsExplain->setFont(AppTheme::uiFont(12));
  tls->addWidget(m_tlsExplain);
  field(QStringLiteral("tlsName"), i18n.tr(QStringLiteral("TLS hostname"), QStringLiteral("TLS 域名")), m_tlsBox)
      ->setProperty("locked", m_form.hasTlsLinks());
  m_labels.value(QStringLiteral("tlsName"))->parentWidget()->setObjectName(QStringLiteral("deployment-tlsName-box"));
  m_tlsSource = new DesktopDropdown(m_tlsBox);
  m_tlsSource->setObjectName(QStringLiteral("deployment-tlsSource"));
  m_tlsSource->setFixedHeight(FormField::kInputHeight);
  m_tlsSource->setOptions(
      {DesktopDropdown::option(0, i18n.tr(QStringLiteral("Upload local files"), QStringLiteral("选择本地文件并上传"))),
       DesktopDropdown::option(1, i18n.tr(QStringLiteral("Files already on server"), QStringLiteral("使用服务器上的文件")))});
  m_tlsSource->setValue(m_form.tlsSource == QLatin1String("remote") ? 1 : 0);
  tls->addWidget(m_tlsSource);
  addTlsServerPathFields(tls);
  addTlsLocalFileFields(tls);
  column->addWidget(m_tlsBox);
  connect(m_tlsToggle, &QPushButton::toggled, this, [this](bool on) {
    sync();
    if (on) {
      revealTls();
    }
  });
}

void DeploymentServerDialog::revealTls() {
  // The section's rows are shown or hidden by sync(): their places are known
  // only once the layouts have run, after the events now queued.
  QTimer::singleShot(0, this, [this] {
    if (!isVisible() || !m_tlsToggle->isChecked()) {
      return;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget *body = m_scroll->widget();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int margin = kServerFormGap;
    const int viewport = m_scroll->viewport()->height();
    const QWidget *modeRow = m_tlsMode->parentWidget();
    const int modeTop = modeRow->mapTo(body, QPoint(0, 0)).y();
    const int modeBottom = modeTop + modeRow->height();
    const int sectionBottom = m_tlsBox->mapTo(body, QPoint(0, 0)).y() + m_tlsBox->height();
    int target = bar->value();
    if (modeTop - margin < target) {
      target = modeTop - margin;
    } else if (sectionBottom + margin > target + viewport) {
      // Down to the section's end, but never past the mode row, and never up.
      target = std::max({target, std::min(sectionBottom + margin - viewport, modeTop - margin),
                         modeBottom + margin - viewport});
    }
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (m_revealAnimation) {
      m_revealAnimation->stop();
    }
    if (target == bar->value()) {
      return;
    }
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    m_revealAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void DeploymentServerDialog::addTlsServerPathFields(QVBoxLayout *tls) {
  const DesktopI18nContext i18n(this);
  m_remoteBox = new QWidget(m_tlsBox);
  auto *remote = new QVBoxLayout(m_remoteBox);
  remote->setContentsMargins(0, 0, 0, 0);
  remote->setSpacing(kServerFormGap);
  field(QStringLiteral("tlsCert"), i18n.tr(QStringLiteral("Server certificate path"), QStringLiteral("服务器证书路径")),
        m_remoteBox)
      ->setPlaceholderText(QStringLiteral("/etc/letsencrypt/live/example.com/fullchain.pem"));
  field(QStringLiteral("tlsKey"), i18n.tr(QStringLiteral("Server private key path"), QStringLiteral("服务器私钥路径")),
        m_remoteBox)
      ->setPlaceholderText(QStringLiteral("/etc/letsencrypt/live/example.com/privkey.pem"));
  tls->addWidget(m_remoteBox);
}

void DeploymentServerDialog::addTlsLocalFileFields(QVBoxLayout *tls) {
  const DesktopI18nContext i18n(this);
  m_localBox = new QWidget(m_tlsBox);
  auto *local = new QVBoxLayout(m_localBox);
  local->setContentsMargins(0, 0, 0, 0);
  local->setSpacing(kServerFormGap);
  auto *files = new QHBoxLayout;
  files->setSpacing(kServerFormGap);
  auto *certColumn = new QVBoxLayout;
  auto *certButton = new QPushButton(i18n.tr(QStringLiteral("Select certificate file"), QStringLiteral("选择证书文件")),
                                     m_localBox);
  certButton->setObjectName(QStringLiteral("deployment-import-tlsCert"));
  styleDialogButton(certButton, DialogButtonRole::secondary);
  connect(certButton, &QPushButton::clicked, this, [this] { runDetached(importCertificateFile(false), QStringLiteral("certificate import")); });
  certColumn->addWidget(certButton);
  m_certName = wrapped(QString(), m_localBox);
  m_certName->setObjectName(QStringLiteral("deployment-tlsCertFileName"));
  m_certName->setFont(AppTheme::uiFont(12));
  certColumn->addWidget(m_certName);
  auto *keyFileColumn = new QVBoxLayout;
  auto *keyButton = new QPushButton(i18n.tr(QStringLiteral("Select TLS private key"), QStringLiteral("选择私钥文件")),
                                    m_localBox);
  keyButton->setObjectName(QStringLiteral("deployment-import-tlsKey"));
  styleDialogButton(keyButton, DialogButtonRole::secondary);
  connect(keyButton, &QPushButton::clicked, this, [this] { runDetached(importCertificateFile(true), QStringLiteral("key import")); });
  keyFileColumn->addWidget(keyButton);
  m_keyName = wrapped(QString(), m_localBox);
  m_keyName->setObjectName(QStringLiteral("deployment-tlsKeyFileName"));
  m_keyName->setFont(AppTheme::uiFont(12));
  keyFileColumn->addWidget(m_keyName);
  files->addLayout(certColumn, 1);
  files->addLayout(keyFileColumn, 1);
  local->addLayout(files);
  auto *check = new QPushButton(i18n.tr(QStringLiteral("Check certificate"), QStringLiteral("检测证书")), m_localBox);
  check->setObjectName(QStringLiteral("deployment-check-certificate"));
  styleDialogButton(check, DialogButtonRole::secondary);
  connect(check, &QPushButton::clicked, this, [this] { runDetached(checkCertificate(), QStringLiteral("certificate check")); });
  local->addWidget(check, 0, Qt::AlignLeading);
  m_certValid = wrapped(QString(), m_localBox);
  m_certValid->setObjectName(QStringLiteral("deployment-certificate-valid"));
  QPalette accent = m_certValid->palette();
  accent.setColor(QPalette::WindowText, AppTheme::dark().accent);
  m_certValid->setPalette(accent);
  local->addWidget(m_certValid);
  auto *localNote = wrapped(
      i18n.tr(QStringLiteral("Checked before saving, then uploaded over SSH and checked again during deployment. The key "
                             "is kept in secure storage. Use a CA certificate trusted by clients; choose automatic "
                             "generation for self-signed certificates."),
              QStringLiteral("保存前会检测证书；部署时通过 SSH 加密上传并复核。私钥保存在本机安全存储中。请使用客户端信任的 "
                             "CA 证书；需要自签名证书可选择自动生成。")),
      m_localBox);
  localNote->setFont(AppTheme::uiFont(12));
  local->addWidget(localNote);
  m_savingLocked << certButton << keyButton << check;
  tls->addWidget(m_localBox);
}

void DeploymentServerDialog::addHostKeyConfirmPanel() {
  const DesktopI18nContext i18n(this);
  // The first connection's question: the key the server offered, shown
  // before anything of the login is sent.
  m_hostKeyPanel = new QFrame(this);
  m_hostKeyPanel->setObjectName(QStringLiteral("deployment-hostkey-confirm"));
  m_hostKeyPanel->setStyleSheet(QStringLiteral("QFrame#deployment-hostkey-confirm { border: 1px solid %1; border-radius: 8px; }")
                                    .arg(AppTheme::dark().accent.name()));
  auto *keyPanel = new QVBoxLayout(m_hostKeyPanel);
  keyPanel->setContentsMargins(12, 10, 12, 10);
  keyPanel->setSpacing(6);
  auto *keyTitle = new QLabel(i18n.tr(QStringLiteral("Check the server’s host key"), QStringLiteral("核对服务器的主机密钥")),
                              m_hostKeyPanel);
  keyTitle->setFont(AppTheme::uiFont(13, QFont::DemiBold));
  keyPanel->addWidget(keyTitle);
  m_hostKeyText = wrapped(QString(), m_hostKeyPanel);
  m_hostKeyText->setObjectName(QStringLiteral("deployment-hostkey-confirm-text"));
  m_hostKeyText->setFont(AppTheme::uiFont(12));
  keyPanel->addWidget(m_hostKeyText);
  m_hostKeyType = new QLabel(m_hostKeyPanel);
  m_hostKeyType->setObjectName(QStringLiteral("deployment-hostkey-type"));
  m_hostKeyType->setFont(AppTheme::uiFont(12));
  keyPanel->addWidget(m_hostKeyType);
  m_hostKeyFingerprint = new QLabel(m_hostKeyPanel);
  m_hostKeyFingerprint->setObjectName(QStringLiteral("deployment-hostkey-fingerprint"));
  m_hostKeyFingerprint->setFont(AppTheme::monoFont(12));
  m_hostKeyFingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A fingerprint reads left to right in every language.
  m_hostKeyFingerprint->setLayoutDirection(Qt::LeftToRight);
  m_hostKeyFingerprint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  keyPanel->addWidget(m_hostKeyFingerprint);
  auto *keyButtons = new QHBoxLayout;
  keyButtons->addStretch(1);
  auto *distrust = new QPushButton(i18n.tr(QStringLiteral("Don’t trust"), QStringLiteral("不信任")), m_hostKeyPanel);
  distrust->setObjectName(QStringLiteral("deployment-hostkey-reject"));
  styleDialogButton(distrust, DialogButtonRole::secondary);
  distrust->setAutoDefault(false);
  auto *trust = new QPushButton(i18n.tr(QStringLiteral("Trust and connect"), QStringLiteral("信任并连接")), m_hostKeyPanel);
  trust->setObjectName(QStringLiteral("deployment-hostkey-trust"));
  trust->setAutoDefault(false);
  styleDialogButton(trust, DialogButtonRole::primary);
  keyButtons->addWidget(distrust);
  keyButtons->addWidget(trust);
  keyPanel->addLayout(keyButtons);
  connect(distrust, &QPushButton::clicked, this, [this] { answerHostKey(false); });
  connect(trust, &QPushButton::clicked, this, [this] { answerHostKey(true); });
  connect(this, &QDialog::finished, this, [this] { answerHostKey(false); });
  m_hostKeyPanel->hide();
  content()->addWidget(m_hostKeyPanel);
}

void DeploymentServerDialog::addErrorLineAndButtons() {
  const DesktopI18nContext i18n(this);
  m_error = wrapped(QString(), this);
  m_error->setObjectName(QStringLiteral("deployment-error"));
  m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette red = m_error->palette();
  red.setColor(QPalette::WindowText, AppTheme::dark().danger);
  m_error->setPalette(red);
  content()->addWidget(m_error);

  m_cancel = addButton(QStringLiteral("deployment-server-cancel"), i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")),
                       false);
  m_save = addButton(QStringLiteral("deployment-server-save"), i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")), true);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_save, &QPushButton::clicked, this, [this] { runDetached(save(), QStringLiteral("server save")); });
}

QLineEdit *DeploymentServerDialog::field(const QString &key, const QString &label, QWidget *into, int stretch) {
  auto *edit = new QLineEdit(m_form.fields.value(key));
  edit->setObjectName(QStringLiteral("deployment-") + key);
  if (key == QLatin1String("password") || key == QLatin1String("sshKeyPassphrase")) {
    edit->setEchoMode(QLineEdit::Password);
    QAction *eye = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("deployment-eye-") + key);
    connect(eye, &QAction::triggered, this, [this] {
      m_showSecret = !m_showSecret;
      sync();
    });
  }
  if (key == QLatin1String("port") || key == QLatin1String("sshPort")) {
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
  }
  connect(edit, &QLineEdit::textEdited, this, [this, key](const QString &text) {
    m_form.fields[key] = text;
    if (key.startsWith(QLatin1String("tls"))) {
      m_form.tlsEdited = true;
      m_certValid->clear();
    }
  });
  auto *box = new FormField(label, edit, into);
  if (auto *row = qobject_cast<QBoxLayout *>(into->layout())) {
    // Fields side by side line up at the top whatever their labels' lengths.
    row->addWidget(box, stretch, Qt::AlignTop);
  }
  m_edits.insert(key, edit);
  m_labels.insert(key, box->label());
  return edit;
}

void DeploymentServerDialog::sync() {
  const DesktopI18nContext i18n(this);
  for (auto it = m_edits.cbegin(); it != m_edits.cend(); ++it) {
    QLineEdit *edit = it.value();
    bool enabled = !m_saving && !edit->property("locked").toBool();
    if (it.key() == QLatin1String("sshKeyPassphrase") && m_form.clearKeyPassphrase) {
      enabled = false;
    }
    edit->setEnabled(enabled);
    if (edit->echoMode() != QLineEdit::Normal || it.key() == QLatin1String("password") ||
        it.key() == QLatin1String("sshKeyPassphrase")) {
      edit->setEchoMode(m_showSecret ? QLineEdit::Normal : QLineEdit::Password);
      for (QAction *action : edit->actions()) {
        action->setToolTip(m_showSecret ? i18n.tr(QStringLiteral("Hide password"), QStringLiteral("隐藏密码"))
                                        : i18n.tr(QStringLiteral("Show password"), QStringLiteral("显示密码")));
        action->setIcon(QIcon(QPixmap::fromImage([] {
          QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
          image.fill(Qt::transparent);
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(QPen(QColor(0xFF94A3B8), 1.4));
          p.drawEllipse(QRectF(1.5, 4.5, 13, 7));
          p.setBrush(QColor(0xFF94A3B8));
          p.drawEllipse(QRectF(6, 6, 4, 4));
          return image;
        }())));
      }
    }
  }
  const bool privateKey = m_form.authMethod == DeploymentAuthMethod::PrivateKey;
  m_passwordBox->setVisible(!privateKey);
  m_keyBox->setVisible(privateKey);
  for (QWidget *widget : m_savingLocked) {
    widget->setEnabled(!m_saving);
  }
  if (m_saving) {
    m_auth->setOnChanged({});
    m_tlsSource->setOnChanged({});
  } else {
    m_auth->setOnChanged([this](const QVariant &value) {
      m_auth->setValue(value);
      m_form.authMethod = value.toInt() == 1 ? DeploymentAuthMethod::PrivateKey : DeploymentAuthMethod::Password;
      m_error->clear();
      m_showSecret = false;
      sync();
    });
    m_tlsSource->setOnChanged([this](const QVariant &value) {
      m_tlsSource->setValue(value);
      m_form.tlsSource = value.toInt() == 1 ? QStringLiteral("remote") : QStringLiteral("local");
      m_form.tlsEdited = true;
      m_error->clear();
      sync();
      revealTls();
    });
  }
  if (!m_saving && !m_form.hasTlsLinks()) {
    m_tlsMode->setOnChanged([this](const QVariant &value) {
      m_tlsMode->setValue(value);
      m_form.tlsMode = value.toInt() == 0 ? DeploymentTLSMode::Selfsigned : DeploymentTLSMode::Existing;
      m_form.tlsEdited = true;
      m_error->clear();
      sync();
      revealTls();
    });
  } else {
    m_tlsMode->setOnChanged({});
  }
  m_tlsBox->setVisible(m_tlsToggle->isChecked());
  const bool selfsigned = m_form.tlsMode == DeploymentTLSMode::Selfsigned;
  m_tlsExplain->setText(
      selfsigned
          ? i18n.tr(QStringLiteral("Generate a certificate on the server with the first TLS node. No domain or paths "
                                   "required. Links carry a certificate fingerprint checked by Zarv. Redeployment reuses "
                                   "the certificate."),
                    QStringLiteral("首次生成 TLS 节点时在服务器上自动生成证书，无需域名和证书路径。链接包含证书指纹，Zarv "
                                   "导入后会校验。重新部署复用原证书。"))
          : i18n.tr(QStringLiteral("Enter the certificate hostname, then select local PEM files or existing server paths. "
                                   "Update the files and redeploy after renewal."),
                    QStringLiteral("填写证书覆盖的域名，选择本地 PEM 证书链和私钥，或填写服务器已有路径。证书续期后，请更新文件"
                                   "并重新部署。")));
  m_labels.value(QStringLiteral("tlsName"))->parentWidget()->setVisible(!selfsigned);
  m_tlsSource->setVisible(!selfsigned);
  const bool remote = m_form.tlsSource == QLatin1String("remote");
  m_remoteBox->setVisible(!selfsigned && remote);
  m_localBox->setVisible(!selfsigned && !remote);
  m_certName->setText(m_form.tlsCertFileName.isEmpty()
                          ? i18n.tr(QStringLiteral("No certificate selected (PEM / CRT, full chain)"),
                                    QStringLiteral("未选择证书（PEM / CRT，含完整证书链）"))
                          : m_form.tlsCertFileName);
  m_keyName->setText(m_form.tlsKeyFileName.isEmpty()
                         ? i18n.tr(QStringLiteral("No private key selected (unencrypted PEM / KEY)"),
                                   QStringLiteral("未选择私钥（未加密的 PEM / KEY）"))
                         : m_form.tlsKeyFileName);
  m_save->setEnabled(!m_saving);
  m_cancel->setEnabled(!m_saving);
}

struct DeploymentServerDialog::HostKeyAnswer {
  Completion done;
  bool trusted = false;
};

DeploymentServerDialog::~DeploymentServerDialog() {
  // A save waiting for the answer must not wait for ever.
  answerHostKey(false);
}

void DeploymentServerDialog::answerHostKey(bool trusted) {
  std::shared_ptr<HostKeyAnswer> answer = std::move(m_hostKeyAnswer);
  m_hostKeyAnswer.reset();
  if (!answer) {
    return;
  }
  answer->trusted = trusted;
  if (m_hostKeyPanel != nullptr) {
    m_hostKeyPanel->hide();
  }
  // Resumed from the event loop, never from inside a click or the dialog's destruction.
  QTimer::singleShot(0, qApp, [answer] { answer->done.finish(); });
}

QCoro::Task<bool> DeploymentServerDialog::askHostKey(DeploymentHostKey key, QString host) {
  answerHostKey(false);
  auto answer = std::make_shared<HostKeyAnswer>();
  m_hostKeyAnswer = answer;
  const DesktopI18nContext i18n(this);
  m_hostKeyText->setText(
      i18n.tr(QStringLiteral("First connection to {host}. Trust this key only if it is the key of your server, for "
                             "example as “ssh-keygen -lf” shows it on the server. Nothing is sent to the server "
                             "before you trust it."),
              QStringLiteral("首次连接 {host}。请确认这是你服务器的密钥（例如与在服务器上运行 “ssh-keygen -lf” "
                             "显示的一致）后再信任。信任之前不会向服务器发送任何内容。"))
          .replace(QStringLiteral("{host}"), host));
  m_hostKeyType->setText(i18n.tr(QStringLiteral("Key type"), QStringLiteral("密钥类型")) + QStringLiteral(": ") + key.type);
  m_hostKeyFingerprint->setText(key.fingerprint);
  m_hostKeyPanel->show();
  co_await answer->done.wait();
  // The dialog may be gone by now: only the answer is read.
  co_return answer->trusted;
}

QCoro::Task<void> DeploymentServerDialog::save() {
  QPointer<DeploymentServerDialog> self(this);
  m_saving = true;
  m_error->clear();
  sync();
  try {
    const DeploymentServer record = m_form.record(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString address = record.host + QLatin1Char(':') + QString::number(record.sshPort) + QLatin1Char(' ');
    DeploymentHostKeyCheck check = [self, address, host = record.host](DeploymentHostKey key) -> QCoro::Task<bool> {
      // Copies in the frame: the captures need not outlive the first wait.
      QPointer<DeploymentServerDialog> dialog = self;
      const QString trustedKey = address + key.fingerprint;
      const QString shownHost = host;
      if (!dialog) {
        co_return false;
      }
      if (dialog->m_trustedHostKey == trustedKey) {
        co_return true;
      }
      const bool trusted = co_await dialog->askHostKey(key, shownHost);
      if (trusted && dialog) {
        dialog->m_trustedHostKey = trustedKey;
      }
      co_return trusted;
    };
    co_await m_service.save(record, check);
    if (self) {
      accept();
    }
  } catch (...) {
    if (self) {
      m_error->setText(deploymentErrorText(std::current_exception()));
      m_saving = false;
      sync();
    }
  }
}

QCoro::Task<void> DeploymentServerDialog::checkCertificate() {
  QPointer<DeploymentServerDialog> self(this);
  m_saving = true;
  m_error->clear();
  m_certValid->clear();
  sync();
  try {
    const DeploymentCertificateInfo info = co_await validateLocalDeploymentCertificate(
        m_form.tlsCertPem, m_form.fields.value(QStringLiteral("tlsName")).trimmed(), m_form.tlsKeyPem);
    if (self) {
      m_certValid->setText(DesktopI18nContext(this).tr(QStringLiteral("Verified hostname, validity and matching key. Expires: "),
                                                       QStringLiteral("校验通过：域名、有效期及私钥匹配。到期：")) +
                           info.notAfter.toLocalTime().toString(Qt::ISODate).left(10));
    }
  } catch (...) {
    if (self) {
      m_error->setText(deploymentErrorText(std::current_exception()));
    }
  }
  if (self) {
    m_saving = false;
    sync();
  }
}

QCoro::Task<void> DeploymentServerDialog::importCertificateFile(bool isKey) {
  QPointer<DeploymentServerDialog> self(this);
  const QString path = DesktopIntegration::current().openLocation(this);
  if (path.isEmpty() || !self) {
    co_return;
  }
  QFile file(path);
  const qint64 limit = isKey ? 65536 : 262144;
  if (!file.open(QIODevice::ReadOnly) || file.size() > limit) {
    m_error->setText(DesktopI18nContext(this).tr(
        QStringLiteral("Cannot read file. Select a PEM certificate chain (up to 256 KiB) or private key (up to 64 KiB)."),
        QStringLiteral("无法读取文件。请选择 PEM 证书链（最多 256 KiB）或 PEM 私钥（最多 64 KiB）。")));
    co_return;
  }
  const QString text = QString::fromUtf8(file.readAll());
  (isKey ? m_form.tlsKeyPem : m_form.tlsCertPem) = text;
  (isKey ? m_form.tlsKeyFileName : m_form.tlsCertFileName) = QFileInfo(path).fileName();
  m_certValid->clear();
  m_form.tlsEdited = true;
  m_error->clear();
  sync();
  if (!m_form.tlsCertPem.isEmpty() && !m_form.tlsKeyPem.isEmpty() &&
      !m_form.fields.value(QStringLiteral("tlsName")).trimmed().isEmpty()) {
    co_await checkCertificate();
  }
}

void DeploymentServerDialog::importPrivateKey() {
  const QString path = DesktopIntegration::current().openLocation(this);
  if (path.isEmpty()) {
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > 65536) {
    m_error->setText(DesktopI18nContext(this).tr(
        QStringLiteral("Cannot read the key file. Choose an OpenSSH / PEM text private key up to 64 KiB."),
        QStringLiteral("无法读取私钥文件，请选择不超过 64 KiB 的 OpenSSH / PEM 文本私钥。")));
    return;
  }
  m_privateKey->setPlainText(QString::fromUtf8(file.readAll()).trimmed());
  m_edits.value(QStringLiteral("sshKeyPassphrase"))->clear();
  m_form.fields[QStringLiteral("sshKeyPassphrase")].clear();
  m_form.clearKeyPassphrase = false;
  if (m_clearPassphrase != nullptr) {
    m_clearPassphrase->setChecked(false);
  }
  m_error->clear();
  sync();
}

// ---------------------------------------------------------------------------
// Generate-link dialog

DeploymentGenerateDialog::DeploymentGenerateDialog(DeploymentServer server, ProposePort proposePort,
                                                   ReadSharing sharing, QWidget *parent)
    : DeploymentDialogBase(QStringLiteral("deployment-generate-dialog"),
                           DesktopI18nContext(parent).tr(QStringLiteral("Generate node link"), QStringLiteral("生成节点链接")),
                           parent),
      m_server(std::move(server)), m_propose(std::move(proposePort)), m_readSharing(std::move(sharing)) {
  if (m_readSharing) {
    m_sharing = m_readSharing(this);
  }
  const DesktopI18nContext i18n(this);
  if (auto *head = qobject_cast<QHBoxLayout *>(layout()->itemAt(0)->layout())) {
    head->addWidget(new FeatureHelpButton(FeatureHelpTopic::generateLink, this));
  }
  setMinimumWidth(558);
  content()->addWidget(new QLabel(i18n.tr(QStringLiteral("Node name"), QStringLiteral("节点名称")), this));
  m_name = new QLineEdit(deploymentNextLinkName(m_server), this);
  m_name->setObjectName(QStringLiteral("deployment-link-name"));
  content()->addWidget(m_name);

  content()->addWidget(new QLabel(i18n.tr(QStringLiteral("Network exit"), QStringLiteral("网络出口")), this));
  m_exit = new QComboBox(this);
  m_exit->setObjectName(QStringLiteral("deployment-networkExit"));
  m_exit->addItem(i18n.tr(QStringLiteral("Node network"), QStringLiteral("节点网络")));
  m_exit->addItem(i18n.tr(QStringLiteral("Local network"), QStringLiteral("本机网络")) + QStringLiteral(" · ") +
                  m_sharing.hostName);
  connect(m_exit, &QComboBox::activated, this, [this](int index) {
    m_useLocal = index == 1;
    propose();
  });
  content()->addWidget(m_exit);
  addNote(i18n.tr(QStringLiteral("Devices using a Local network link can relay through the node to use this computer’s "
                                 "network. With LAN access allowed, they can also reach devices in the authorized subnets."),
                  QStringLiteral("外部设备使用“本机网络”链接，可经节点中转使用这台电脑的网络；允许局域网访问后，还可连接已授权网段内的设备。")),
          QStringLiteral("deployment-sharing-summary"));
  m_localHint = addNote(i18n.tr(QStringLiteral("Enable local network sharing and connect this node’s tunnel to use this "
                                               "computer as the exit."),
                                QStringLiteral("开启共享本机网络并连接该节点通道后，可选择本机出口。")),
                        QStringLiteral("deployment-local-hint"));

  content()->addWidget(new QLabel(i18n.tr(QStringLiteral("Link type"), QStringLiteral("链接类型")), this));
  m_type = new QComboBox(this);
  m_type->setObjectName(QStringLiteral("deployment-linkType"));
  for (DeploymentProtocol protocol : allDeploymentProtocols()) {
    m_type->addItem(deploymentProtocolLabel(protocol), static_cast<int>(protocol));
  }
  connect(m_type, &QComboBox::activated, this, [this](int index) {
    m_protocol = static_cast<DeploymentProtocol>(m_type->itemData(index).toInt());
    propose();
  });
  content()->addWidget(m_type);
  content()->addWidget(new QLabel(i18n.tr(QStringLiteral("Node port"), QStringLiteral("节点端口")), this));
  m_port = new QLineEdit(QString::number(m_server.port), this);
  m_port->setObjectName(QStringLiteral("deployment-link-port"));
  m_port->setInputMethodHints(Qt::ImhDigitsOnly);
  content()->addWidget(m_port);
  addNote(i18n.tr(QStringLiteral("Links using the same protocol share a port by default. Avoid conflicting TCP/UDP "
                                 "listeners and allow the required ports in your cloud firewall."),
                  QStringLiteral("同一协议默认共用端口；不同协议需避免 TCP/UDP 监听冲突。请放行对应的云安全组端口。")));
  m_plainNote = addNote(i18n.tr(QStringLiteral("This protocol does not encrypt traffic. Use it on trusted networks."),
                                QStringLiteral("此类型不加密传输，请仅在受信网络使用。")),
                        QStringLiteral("deployment-plain-note"));
  m_tlsNote = addNote(
      m_server.certificateMode() == DeploymentTLSMode::Selfsigned
          ? i18n.tr(QStringLiteral("A certificate will be generated or reused on the server. The link includes its "
                                   "fingerprint."),
                    QStringLiteral("证书将在服务器上自动生成或复用，链接自动携带证书指纹。"))
          : i18n.tr(QStringLiteral("The TLS certificate will be obtained or installed using the server settings."),
                    QStringLiteral("将按服务器设置自动申请或安装 TLS 证书。")),
      QStringLiteral("deployment-tls-note"));
  m_hysteriaNote = addNote(i18n.tr(QStringLiteral("Requires an Xray version with Hysteria inbound support. Older cores "
                                                  "will fail configuration validation."),
                                   QStringLiteral("需要支持 Hysteria 入站的新版 Xray；旧内核会在配置检测时报错。")),
                           QStringLiteral("deployment-hysteria-note"));
  m_error = wrapped(QString(), this);
  m_error->setObjectName(QStringLiteral("deployment-generate-error"));
  QPalette red = m_error->palette();
  red.setColor(QPalette::WindowText, AppTheme::dark().danger);
  m_error->setPalette(red);
  content()->addWidget(m_error);
  QPushButton *cancel = addButton(QStringLiteral("deployment-generate-cancel"),
                                  i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), false);
  QPushButton *ok = addButton(QStringLiteral("deployment-generate-ok"),
                              i18n.tr(QStringLiteral("Generate link"), QStringLiteral("生成链接")), true);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok, &QPushButton::clicked, this, [this] { submit(); });
  sync();
}

void DeploymentGenerateDialog::sharingChanged() {
  if (m_readSharing) {
    m_sharing = m_readSharing(this);
  }
  m_exit->setItemText(1, DesktopI18nContext(this).tr(QStringLiteral("Local network"), QStringLiteral("本机网络")) +
                             QStringLiteral(" · ") + m_sharing.hostName);
  sync();
}

void DeploymentGenerateDialog::sync() {
  const bool canUseLocal = m_sharing.canUse && m_sharing.canUse(m_server.id);
  m_exit->setItemData(1, canUseLocal ? QVariant() : QVariant(0), Qt::UserRole - 1);
  m_exit->setCurrentIndex(m_useLocal ? 1 : 0);
  m_localHint->setVisible(!canUseLocal);
  m_port->setEnabled(m_protocol != DeploymentProtocol::Vless);
  m_plainNote->setVisible(m_protocol == DeploymentProtocol::Http || m_protocol == DeploymentProtocol::Socks5);
  m_tlsNote->setVisible(deploymentProtocolTls(m_protocol));
  m_hysteriaNote->setVisible(m_protocol == DeploymentProtocol::Hysteria2);
  m_error->setVisible(!m_error->text().isEmpty());
  adjustSize();
}

void DeploymentGenerateDialog::propose() {
  m_error->clear();
  try {
    m_port->setText(QString::number(m_propose(m_protocol, m_useLocal)));
  } catch (...) {
    // No free port: the previous text stays and the reason is shown.
    m_error->setText(deploymentErrorText(std::current_exception()));
  }
  sync();
}

void DeploymentGenerateDialog::submit() {
  const bool canUseLocal = m_sharing.canUse && m_sharing.canUse(m_server.id);
  try {
    m_answer = checkDeploymentGenerate(DesktopI18nContext(this), m_server, m_name->text(), m_protocol, m_port->text(),
                                       m_useLocal, canUseLocal);
  } catch (...) {
    m_error->setText(deploymentErrorText(std::current_exception()));
    sync();
    return;
  }
  accept();
}

} // namespace zarv
