#include "features/nodes/providers/node_parameter_form.h"

#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_parameter_codec.h"

#include <QCoroTask>
#include <QPointer>
#include <QUuid>

namespace zarv {

namespace {

// Keys with a label of their own in every language: an English and a Chinese
// text, the other languages through the translation tables.
struct NodeParameterLabel {
  QString en;
  QString zh;
};

const QHash<QString, NodeParameterLabel> &parameterLabels() {
  static const QHash<QString, NodeParameterLabel> labels = {
      {QStringLiteral("name"), {QStringLiteral("Name"), QStringLiteral("节点名")}},
      {QStringLiteral("server"), {QStringLiteral("Server"), QStringLiteral("服务器地址")}},
      {QStringLiteral("port"), {QStringLiteral("Port"), QStringLiteral("端口")}},
      {QStringLiteral("uuid"), {QStringLiteral("UUID"), QStringLiteral("用户 ID")}},
      {QStringLiteral("password"), {QStringLiteral("Password"), QStringLiteral("密码")}},
      {QStringLiteral("username"), {QStringLiteral("Username"), QStringLiteral("用户名")}},
      {QStringLiteral("cipher"), {QStringLiteral("Cipher"), QStringLiteral("加密方式")}},
      {QStringLiteral("flow"), {QStringLiteral("Flow"), QStringLiteral("流控")}},
      {QStringLiteral("encryption"), {QStringLiteral("Encryption"), QStringLiteral("加密参数")}},
      {QStringLiteral("network"), {QStringLiteral("Transport"), QStringLiteral("传输方式")}},
      {QStringLiteral("tls"), {QStringLiteral("Enable TLS"), QStringLiteral("启用 TLS")}},
      {QStringLiteral("skip-cert-verify"), {QStringLiteral("Skip certificate verification"), QStringLiteral("跳过证书验证")}},
      {QStringLiteral("servername"), {QStringLiteral("Server name (SNI)"), QStringLiteral("服务器名称 SNI")}},
      {QStringLiteral("sni"), {QStringLiteral("Server name (SNI)"), QStringLiteral("服务器名称 SNI")}},
      {QStringLiteral("fingerprint"), {QStringLiteral("Certificate SHA-256 fingerprint"), QStringLiteral("证书 SHA-256 指纹")}},
      {QStringLiteral("client-fingerprint"), {QStringLiteral("Client fingerprint"), QStringLiteral("客户端指纹")}},
      {QStringLiteral("alpn"), {QStringLiteral("ALPN"), QStringLiteral("ALPN")}},
      {QStringLiteral("public-key"), {QStringLiteral("Public key"), QStringLiteral("公钥")}},
      {QStringLiteral("private-key"), {QStringLiteral("Private key"), QStringLiteral("私钥")}},
      {QStringLiteral("pre-shared-key"), {QStringLiteral("Pre-shared key"), QStringLiteral("预共享密钥")}},
      {QStringLiteral("ip"), {QStringLiteral("Local IPv4"), QStringLiteral("本地 IPv4")}},
      {QStringLiteral("ipv6"), {QStringLiteral("Local IPv6"), QStringLiteral("本地 IPv6")}},
      {QStringLiteral("up"), {QStringLiteral("Upload bandwidth"), QStringLiteral("上传带宽")}},
      {QStringLiteral("down"), {QStringLiteral("Download bandwidth"), QStringLiteral("下载带宽")}},
      {QStringLiteral("_tuic-version"), {QStringLiteral("TUIC version"), QStringLiteral("TUIC 版本")}},
      {QStringLiteral("packet-encoding"), {QStringLiteral("Packet encoding"), QStringLiteral("包编码")}},
      {QStringLiteral("udp"), {QStringLiteral("Enable UDP"), QStringLiteral("启用 UDP")}},
      {QStringLiteral("obfs"), {QStringLiteral("Obfuscation"), QStringLiteral("混淆")}},
      {QStringLiteral("obfs-password"), {QStringLiteral("Obfuscation password"), QStringLiteral("混淆密码")}},
  };
  return labels;
}

} // namespace

NodeParameterForm::NodeParameterForm(NodeProtocol protocol, std::optional<Node> node, Translate translate,
                                     QObject *parent)
    : QObject(parent), m_protocol(protocol), m_node(std::move(node)), m_translate(std::move(translate)) {
  try {
    m_values = NodeParameterCodec::values(m_protocol, m_node ? &*m_node : nullptr);
  } catch (const std::exception &) {
    // Only an edit can fail here: its link no longer yields an entry. The
    // form shows what the node record still knows and refuses to save, so
    // the stored link is never replaced by guesses.
    m_values = NodeParameterCodec::values(m_protocol);
    m_values.insert(QStringLiteral("name"), m_node->name);
    m_values.insert(QStringLiteral("server"), m_node->server);
    m_values.insert(QStringLiteral("port"),
                    QString::number(m_node->port > 0 ? m_node->port : NodeParameterSchema::port(m_protocol)));
    m_unreadable = true;
    m_message = QStringLiteral("Unable to read existing parameters / 无法读取原节点参数");
  }
}

QString NodeParameterForm::title() const {
  return (isEdit() ? tr(QStringLiteral("Edit node"), QStringLiteral("编辑节点"))
                   : tr(QStringLiteral("Add node"), QStringLiteral("添加节点"))) +
         QStringLiteral(" · ") + NodeParameterSchema::label(m_protocol);
}

QStringList NodeParameterForm::sectionKeys() {
  return {QStringLiteral("basic"), QStringLiteral("protocol"), QStringLiteral("transport"), QStringLiteral("tls"),
          QStringLiteral("advanced")};
}

QString NodeParameterForm::sectionTitle(const QString &section) const {
  if (section == QLatin1String("basic")) {
    return tr(QStringLiteral("Basic information"), QStringLiteral("基础信息"));
  }
  if (section == QLatin1String("protocol")) {
    return tr(QStringLiteral("Protocol parameters"), QStringLiteral("协议参数"));
  }
  if (section == QLatin1String("transport")) {
    return tr(QStringLiteral("Transport settings"), QStringLiteral("传输设置"));
  }
  if (section == QLatin1String("tls")) {
    return tr(QStringLiteral("TLS settings"), QStringLiteral("TLS 设置"));
  }
  return tr(QStringLiteral("Advanced parameters"), QStringLiteral("高级参数"));
}

QList<NodeParameterField> NodeParameterForm::visibleFields(const QString &section) const {
  QList<NodeParameterField> fields;
  for (const NodeParameterField &field : NodeParameterSchema::fieldsRef(m_protocol)) {
    if (field.section == section && field.visible(m_values)) {
      fields.append(field);
    }
  }
  return fields;
}

QString NodeParameterForm::keyLabel(const QString &key) const {
  const auto label = parameterLabels().constFind(key);
  // A key without a label of its own is the core's parameter name, which
  // reads the same in every language.
  return label == parameterLabels().constEnd() ? key : tr(label->en, label->zh);
}

bool NodeParameterForm::mieruRangeSet() const {
  return m_protocol == NodeProtocol::mieru && !m_values.value(QStringLiteral("port-range")).isEmpty();
}

bool NodeParameterForm::isRequired(const NodeParameterField &field) const {
  if (field.key == QLatin1String("port") && mieruRangeSet()) {
    return false;
  }
  return field.required;
}

QString NodeParameterForm::fieldLabel(const NodeParameterField &field) const {
  return keyLabel(field.key) + (isRequired(field) ? QStringLiteral(" *") : QString());
}

bool NodeParameterForm::isDisabled(const NodeParameterField &field) const {
  return m_saving || (field.key == QLatin1String("port") && mieruRangeSet());
}

int NodeParameterForm::fieldWidth(const NodeParameterField &field, int available) {
  if (field.multiline || available < kTwoColumnWidth) {
    return available;
  }
  return (available - kColumnGap) / 2;
}

QString NodeParameterForm::booleanText(const QString &value) const {
  return value == QLatin1String("true") ? tr(QStringLiteral("Enable"), QStringLiteral("启用"))
                                        : tr(QStringLiteral("Off"), QStringLiteral("关闭"));
}

QString NodeParameterForm::choiceText(const QString &option) const {
  return option.isEmpty() ? tr(QStringLiteral("Default"), QStringLiteral("默认")) : option;
}

void NodeParameterForm::change(const QString &key, const QString &text) {
  m_values.insert(key, text);
  m_errors.remove(key);
  if (!m_unreadable) {
    m_message.clear();
  }
  Q_EMIT changed();
}

QString NodeParameterForm::generateUuid() {
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  change(QStringLiteral("uuid"), uuid);
  return uuid;
}

void NodeParameterForm::toggleRevealed(const QString &key) {
  if (!m_revealed.remove(key)) {
    m_revealed.insert(key);
  }
  Q_EMIT changed();
}

void NodeParameterForm::setAdvancedShown(bool shown) {
  if (m_advanced != shown) {
    m_advanced = shown;
    Q_EMIT changed();
  }
}

QCoro::Task<bool> NodeParameterForm::save(NodesNotifier &nodes) {
  if (m_unreadable || m_saving) {
    co_return false;
  }
  const NodeFormErrors errors = NodeParameterCodec::errors(m_protocol, m_values);
  if (!errors.isEmpty()) {
    m_errors.clear();
    for (const auto &[key, message] : errors) {
      m_errors.insert(key, message);
    }
    m_message = tr(QStringLiteral("Check the highlighted parameters"), QStringLiteral("请检查标红的参数"));
    // An error may sit in the hidden advanced section.
    m_advanced = true;
    Q_EMIT changed();
    co_return false;
  }
  m_saving = true;
  Q_EMIT changed();
  QPointer<NodeParameterForm> self(this);
  const NodeProtocol protocol = m_protocol;
  const std::optional<Node> node = m_node;
  const NodeFormValues values = m_values;
  const QString name = values.value(QStringLiteral("name")).trimmed();
  QString failure;
  try {
    const QString link = NodeParameterCodec::build(protocol, values, node ? &*node : nullptr);
    // A link the parser cannot read back would be stored unusable.
    NodeLinkParser::parse(link);
    if (node) {
      co_await nodes.updateNode(node->id, link, name);
    } else {
      co_await nodes.addNode(link, name);
    }
  } catch (const std::exception &error) {
    failure = userMessage(error);
  }
  if (!self) {
    co_return false;
  }
  if (failure.isEmpty()) {
    co_return true;
  }
  m_saving = false;
  m_message = tr(QStringLiteral("Submission failed"), QStringLiteral("提交失败")) + QStringLiteral(": ") + failure;
  Q_EMIT changed();
  co_return false;
}

} // namespace zarv
