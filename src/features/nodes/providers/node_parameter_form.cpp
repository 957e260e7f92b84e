/*
 * Turns the parameter schema of one protocol and a map of text values into labels, visible fields,
 * field errors and, in the end, a link handed to the node store. The constructor fills the map
 * through the codec, edits go through change(), and labels, visibility and required marks are
 * worked out anew at each call, so nothing derived can go stale. Edits and toggles announce
 * themselves with changed(), after which a reader has to ask again. save() checks the map, builds
 * the link from a copy and waits for the store; a form that is unreadable or already saving is
 * turned away first.
 */
#include "features/nodes/providers/node_parameter_form.h"

#include "base/exceptions.h"
#include "base/text/bounded_text.h"
#include "base/i18n/user_message.h"
#include "base/text/reading_direction.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_parameter_codec.h"

#include <QCoroTask>
#include <QPointer>
#include <QUuid>

namespace zarv {

namespace {

// The label of every key of the parameter schema, in every language: an
// English and a Chinese text, the other languages through the translation
// tables. Names that read the same in every language (MTU, QUIC) have the
// same English and Chinese text.
struct NodeParameterLabel {
  // The tables below fill the two members by position, English first, and tr() takes them in the
  // same order, so swapping them would swap the languages without a compile error.
  QString en;
  QString zh;
};

// Built at the first call and only read afterwards. keyLabel() compares the iterator of one call
// with the constEnd() of another, which is valid only because each call returns the same object;
// returning the table by value would break it. The lookup is exact and case-sensitive: "alterId"
// is found, "alterid" is not.
const QHash<QString, NodeParameterLabel> &parameterLabels() {
  // A key entered twice still compiles, and the later entry replaces the earlier one. An entry may
  // itself contain a dot: "headers.Host" is what remains of "ws-opts.headers.Host" once the group
  // is cut off.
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
      {QStringLiteral("aead-method"), {QStringLiteral("AEAD method"), QStringLiteral("AEAD 加密方式")}},
      {QStringLiteral("allowed-ips"), {QStringLiteral("Allowed IPs"), QStringLiteral("允许的 IP")}},
      {QStringLiteral("alterId"), {QStringLiteral("Alter ID"), QStringLiteral("额外 ID")}},
      {QStringLiteral("authenticated-length"), {QStringLiteral("Authenticated length"), QStringLiteral("认证长度")}},
      {QStringLiteral("bbr-profile"), {QStringLiteral("BBR profile"), QStringLiteral("BBR 配置")}},
      {QStringLiteral("client-metadata"), {QStringLiteral("Client metadata"), QStringLiteral("客户端元数据")}},
      {QStringLiteral("congestion-controller"), {QStringLiteral("Congestion control"), QStringLiteral("拥塞控制")}},
      {QStringLiteral("custom-table"), {QStringLiteral("Custom table"), QStringLiteral("自定义表")}},
      {QStringLiteral("custom-tables"), {QStringLiteral("Custom tables"), QStringLiteral("自定义表列表")}},
      {QStringLiteral("cwnd"), {QStringLiteral("Congestion window"), QStringLiteral("拥塞窗口")}},
      {QStringLiteral("disable-reuse"), {QStringLiteral("Disable reuse"), QStringLiteral("禁用复用")}},
      {QStringLiteral("disable-sni"), {QStringLiteral("Do not send SNI"), QStringLiteral("不发送 SNI")}},
      {QStringLiteral("dns"), {QStringLiteral("DNS servers"), QStringLiteral("DNS 服务器")}},
      {QStringLiteral("enable-pure-downlink"), {QStringLiteral("Pure downlink"), QStringLiteral("纯下行")}},
      {QStringLiteral("fast-open"), {QStringLiteral("Fast open"), QStringLiteral("快速打开")}},
      {QStringLiteral("global-padding"), {QStringLiteral("Global padding"), QStringLiteral("全局填充")}},
      {QStringLiteral("handshake-mode"), {QStringLiteral("Handshake mode"), QStringLiteral("握手模式")}},
      {QStringLiteral("handshake-timeout"), {QStringLiteral("Handshake timeout"), QStringLiteral("握手超时")}},
      {QStringLiteral("health-check"), {QStringLiteral("Health check"), QStringLiteral("健康检查")}},
      {QStringLiteral("heartbeat-interval"), {QStringLiteral("Heartbeat interval"), QStringLiteral("心跳间隔")}},
      {QStringLiteral("hop-interval"), {QStringLiteral("Port hop interval"), QStringLiteral("端口跳跃间隔")}},
      {QStringLiteral("host-key"), {QStringLiteral("Host key"), QStringLiteral("主机密钥")}},
      {QStringLiteral("host-key-algorithms"), {QStringLiteral("Host key algorithms"), QStringLiteral("主机密钥算法")}},
      {QStringLiteral("idle-session-check-interval"), {QStringLiteral("Idle session check interval"), QStringLiteral("空闲会话检查间隔")}},
      {QStringLiteral("idle-session-timeout"), {QStringLiteral("Idle session timeout"), QStringLiteral("空闲会话超时")}},
      {QStringLiteral("ip-version"), {QStringLiteral("IP version"), QStringLiteral("IP 版本")}},
      {QStringLiteral("key"), {QStringLiteral("Key"), QStringLiteral("密钥")}},
      {QStringLiteral("max-connections"), {QStringLiteral("Maximum connections"), QStringLiteral("最大连接数")}},
      {QStringLiteral("max-open-streams"), {QStringLiteral("Maximum open streams"), QStringLiteral("最大打开流数")}},
      {QStringLiteral("max-streams"), {QStringLiteral("Maximum streams"), QStringLiteral("最大流数")}},
      {QStringLiteral("max-udp-relay-packet-size"), {QStringLiteral("Maximum UDP relay packet size"), QStringLiteral("UDP 中继最大包大小")}},
      {QStringLiteral("min-idle-session"), {QStringLiteral("Minimum idle sessions"), QStringLiteral("最少空闲会话数")}},
      {QStringLiteral("min-streams"), {QStringLiteral("Minimum streams"), QStringLiteral("最少流数")}},
      {QStringLiteral("mptcp"), {QStringLiteral("Multipath TCP (MPTCP)"), QStringLiteral("多路径 TCP (MPTCP)")}},
      {QStringLiteral("multiplex"), {QStringLiteral("Multiplexing"), QStringLiteral("多路复用")}},
      {QStringLiteral("multiplexing"), {QStringLiteral("Multiplexing"), QStringLiteral("多路复用")}},
      {QStringLiteral("name-cert-verify"), {QStringLiteral("Verify certificate name"), QStringLiteral("验证证书名称")}},
      {QStringLiteral("obfs-max-packet-size"), {QStringLiteral("Obfuscation maximum packet size"), QStringLiteral("混淆最大包大小")}},
      {QStringLiteral("obfs-min-packet-size"), {QStringLiteral("Obfuscation minimum packet size"), QStringLiteral("混淆最小包大小")}},
      {QStringLiteral("obfs-param"), {QStringLiteral("Obfuscation parameter"), QStringLiteral("混淆参数")}},
      {QStringLiteral("padding-max"), {QStringLiteral("Maximum padding"), QStringLiteral("最大填充")}},
      {QStringLiteral("padding-min"), {QStringLiteral("Minimum padding"), QStringLiteral("最小填充")}},
      {QStringLiteral("persistent-keepalive"), {QStringLiteral("Persistent keepalive"), QStringLiteral("持久保活")}},
      {QStringLiteral("port-range"), {QStringLiteral("Port range"), QStringLiteral("端口范围")}},
      {QStringLiteral("ports"), {QStringLiteral("Ports"), QStringLiteral("端口列表")}},
      {QStringLiteral("private-key-passphrase"), {QStringLiteral("Private key passphrase"), QStringLiteral("私钥密码")}},
      {QStringLiteral("protocol-param"), {QStringLiteral("Protocol parameter"), QStringLiteral("协议附加参数")}},
      {QStringLiteral("psk"), {QStringLiteral("Pre-shared key (PSK)"), QStringLiteral("预共享密钥 (PSK)")}},
      {QStringLiteral("reduce-rtt"), {QStringLiteral("Reduce round trips (0-RTT)"), QStringLiteral("减少往返 (0-RTT)")}},
      {QStringLiteral("refresh-server-ip-interval"), {QStringLiteral("Server IP refresh interval"), QStringLiteral("服务器 IP 刷新间隔")}},
      {QStringLiteral("remote-dns-resolve"), {QStringLiteral("Resolve DNS remotely"), QStringLiteral("远程解析 DNS")}},
      {QStringLiteral("request-timeout"), {QStringLiteral("Request timeout"), QStringLiteral("请求超时")}},
      {QStringLiteral("reuse"), {QStringLiteral("Reuse connections"), QStringLiteral("复用连接")}},
      {QStringLiteral("table-type"), {QStringLiteral("Table type"), QStringLiteral("表类型")}},
      {QStringLiteral("tfo"), {QStringLiteral("TCP Fast Open"), QStringLiteral("TCP 快速打开")}},
      {QStringLiteral("token"), {QStringLiteral("Token"), QStringLiteral("令牌")}},
      {QStringLiteral("traffic-pattern"), {QStringLiteral("Traffic pattern"), QStringLiteral("流量模式")}},
      {QStringLiteral("transport"), {QStringLiteral("Transport protocol"), QStringLiteral("传输协议")}},
      {QStringLiteral("udp-over-stream"), {QStringLiteral("UDP over stream"), QStringLiteral("UDP 经流传输")}},
      {QStringLiteral("udp-over-stream-version"), {QStringLiteral("UDP over stream version"), QStringLiteral("UDP 经流传输版本")}},
      {QStringLiteral("udp-over-tcp"), {QStringLiteral("UDP over TCP"), QStringLiteral("UDP 经 TCP 传输")}},
      {QStringLiteral("udp-over-tcp-version"), {QStringLiteral("UDP over TCP version"), QStringLiteral("UDP 经 TCP 传输版本")}},
      {QStringLiteral("udp-relay-mode"), {QStringLiteral("UDP relay mode"), QStringLiteral("UDP 中继模式")}},
      {QStringLiteral("plugin"), {QStringLiteral("Plugin"), QStringLiteral("插件")}},
      {QStringLiteral("headers"), {QStringLiteral("Request headers"), QStringLiteral("请求头")}},
      {QStringLiteral("reserved"), {QStringLiteral("Reserved bytes"), QStringLiteral("保留字节")}},
      {QStringLiteral("workers"), {QStringLiteral("Workers"), QStringLiteral("工作线程数")}},
      {QStringLiteral("path"), {QStringLiteral("Path"), QStringLiteral("路径")}},
      {QStringLiteral("host"), {QStringLiteral("Host"), QStringLiteral("主机")}},
      {QStringLiteral("mode"), {QStringLiteral("Mode"), QStringLiteral("模式")}},
      {QStringLiteral("method"), {QStringLiteral("Method"), QStringLiteral("请求方法")}},
      {QStringLiteral("headers.Host"), {QStringLiteral("Host header"), QStringLiteral("Host 请求头")}},
      {QStringLiteral("version-hint"), {QStringLiteral("Version hint"), QStringLiteral("版本提示")}},
      {QStringLiteral("restls-script"), {QStringLiteral("Restls script"), QStringLiteral("Restls 脚本")}},
      {QStringLiteral("mux"), {QStringLiteral("Multiplexing"), QStringLiteral("多路复用")}},
      {QStringLiteral("short-id"), {QStringLiteral("Short ID"), QStringLiteral("短 ID")}},
      {QStringLiteral("grpc-service-name"), {QStringLiteral("Service name"), QStringLiteral("服务名")}},
      {QStringLiteral("grpc-user-agent"), {QStringLiteral("User agent"), QStringLiteral("用户代理")}},
      {QStringLiteral("ping-interval"), {QStringLiteral("Ping interval"), QStringLiteral("Ping 间隔")}},
      {QStringLiteral("early-data-header-name"), {QStringLiteral("Early data header"), QStringLiteral("前置数据请求头")}},
      {QStringLiteral("max-early-data"), {QStringLiteral("Maximum early data"), QStringLiteral("最大前置数据")}},
      {QStringLiteral("v2ray-http-upgrade"), {QStringLiteral("HTTP upgrade"), QStringLiteral("HTTP 升级")}},
      {QStringLiteral("v2ray-http-upgrade-fast-open"), {QStringLiteral("HTTP upgrade fast open"), QStringLiteral("HTTP 升级快速打开")}},
      {QStringLiteral("tti"), {QStringLiteral("Transmission interval (TTI)"), QStringLiteral("传输间隔 (TTI)")}},
      {QStringLiteral("uplink-capacity"), {QStringLiteral("Uplink capacity"), QStringLiteral("上行容量")}},
      {QStringLiteral("downlink-capacity"), {QStringLiteral("Downlink capacity"), QStringLiteral("下行容量")}},
      {QStringLiteral("write-buffer"), {QStringLiteral("Write buffer"), QStringLiteral("写缓冲区")}},
      {QStringLiteral("read-buffer"), {QStringLiteral("Read buffer"), QStringLiteral("读缓冲区")}},
      {QStringLiteral("congestion"), {QStringLiteral("Congestion control"), QStringLiteral("拥塞控制")}},
      {QStringLiteral("seed"), {QStringLiteral("Seed"), QStringLiteral("种子")}},
      {QStringLiteral("header"), {QStringLiteral("Header disguise"), QStringLiteral("头部伪装")}},
      {QStringLiteral("disable"), {QStringLiteral("Disable"), QStringLiteral("禁用")}},
      {QStringLiteral("path-root"), {QStringLiteral("Path prefix"), QStringLiteral("路径前缀")}},
      {QStringLiteral("mtu"), {QStringLiteral("MTU"), QStringLiteral("MTU")}},
      {QStringLiteral("udp-mtu"), {QStringLiteral("UDP MTU"), QStringLiteral("UDP MTU")}},
      {QStringLiteral("quic"), {QStringLiteral("QUIC"), QStringLiteral("QUIC")}},
      {QStringLiteral("uri"), {QStringLiteral("URI"), QStringLiteral("URI")}},
      {QStringLiteral("protocol"), {QStringLiteral("Protocol"), QStringLiteral("协议")}},
      {QStringLiteral("version"), {QStringLiteral("Version"), QStringLiteral("版本")}},
  };
  return labels;
}

// The settings a grouped key ("ws-opts.path") belongs to; its label is the
// group's and the rest's, "WebSocket · Path".
const QHash<QString, NodeParameterLabel> &groupLabels() {
  // Searched only with the part of a key before its first dot. A bare "ws-opts" therefore gets no
  // label from this table, and keyLabel() returns it unchanged.
  static const QHash<QString, NodeParameterLabel> labels = {
      {QStringLiteral("ws-opts"), {QStringLiteral("WebSocket"), QStringLiteral("WebSocket")}},
      {QStringLiteral("grpc-opts"), {QStringLiteral("gRPC"), QStringLiteral("gRPC")}},
      {QStringLiteral("h2-opts"), {QStringLiteral("HTTP/2"), QStringLiteral("HTTP/2")}},
      {QStringLiteral("http-opts"), {QStringLiteral("HTTP"), QStringLiteral("HTTP")}},
      {QStringLiteral("xhttp-opts"), {QStringLiteral("XHTTP"), QStringLiteral("XHTTP")}},
      {QStringLiteral("reality-opts"), {QStringLiteral("Reality"), QStringLiteral("Reality")}},
      {QStringLiteral("obfs-opts"), {QStringLiteral("Obfuscation"), QStringLiteral("混淆")}},
      {QStringLiteral("plugin-opts"), {QStringLiteral("Plugin"), QStringLiteral("插件")}},
      {QStringLiteral("mkcp-opts"), {QStringLiteral("mKCP"), QStringLiteral("mKCP")}},
      {QStringLiteral("httpmask"), {QStringLiteral("HTTP mask"), QStringLiteral("HTTP 伪装")}},
      {QStringLiteral("ip-stack"), {QStringLiteral("IP stack"), QStringLiteral("IP 协议栈")}},
  };
  return labels;
}

} // namespace

// Takes over the node and the translate function. The function must be callable, since tr() calls
// it without a check and an empty std::function throws. Whether a node was given decides for the
// life of the form between adding and editing: isEdit() reads m_node, and nothing assigns it
// later.
NodeParameterForm::NodeParameterForm(NodeProtocol protocol, std::optional<Node> node, Translate translate,
                                     QObject *parent)
    : QObject(parent), m_protocol(protocol), m_node(std::move(node)), m_translate(std::move(translate)) {
  // The values are read in the body and not in the initializer list, so that a throwing codec can
  // still leave a usable form behind.
  try {
    // The pointer goes to the member, because the parameter was moved from above. A null pointer
    // stands for a new node, for which the codec is asked for the protocol's values alone.
    m_values = NodeParameterCodec::values(m_protocol, m_node ? &*m_node : nullptr);
  } catch (const std::exception &) {
    // Only an edit can fail here: its link no longer yields an entry. The
    // form shows what the node record still knows and refuses to save, so
    // the stored link is never replaced by guesses.
    m_values = NodeParameterCodec::values(m_protocol);
    // These inserts come after the protocol's own values and overwrite them for three keys; the
    // other keys keep what the codec gives for a new node. The name is cut to kMaxNameLength here,
    // while the server is taken over as stored.
    m_values.insert(QStringLiteral("name"), cutToCharacters(m_node->name, kMaxNameLength));
    m_values.insert(QStringLiteral("server"), m_node->server);
    // A stored port of zero or less is replaced by the schema's port for the protocol: 8443 is
    // shown as "8443", 0 as the schema's number. The map holds text only, hence the conversion.
    m_values.insert(QStringLiteral("port"),
                    QString::number(m_node->port > 0 ? m_node->port : NodeParameterSchema::port(m_protocol)));
    // Nothing resets this flag. canSave() stays false, save() returns at its first test, and
    // change() keeps the message below in place however much the user edits.
    m_unreadable = true;
    m_message = QStringLiteral("Unable to read existing parameters / 无法读取原节点参数");
  }
}

// The wording follows isEdit(), so an edit whose link could not be read is still titled as an
// edit. The protocol's label comes from the schema and does not pass through tr().
QString NodeParameterForm::title() const {
  return (isEdit() ? tr(QStringLiteral("Edit node"), QStringLiteral("编辑节点"))
                   : tr(QStringLiteral("Add node"), QStringLiteral("添加节点"))) +
         QStringLiteral(" · ") + NodeParameterSchema::label(m_protocol);
}

// visibleFields() compares these strings with the section of each schema field. A field with a
// section that is not listed here is not found by a caller that walks this list, so a new section
// needs an entry here and a title in sectionTitle().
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
  // Reached for "advanced", and equally for a key that none of the tests above know.
  return tr(QStringLiteral("Advanced parameters"), QStringLiteral("高级参数"));
}

// Filters the schema's list without reordering it and returns copies of the fields. The result
// holds only for the present values: one edit may show or hide other fields, so it has to be asked
// for again after changed(). The advanced section is filtered like the others; m_advanced is not
// looked at here.
QList<NodeParameterField> NodeParameterForm::visibleFields(const QString &section) const {
  QList<NodeParameterField> fields;
  for (const NodeParameterField &field : NodeParameterSchema::fieldsRef(m_protocol)) {
    // The field is given the whole value map and not just its own value, so its visibility can
    // depend on what other fields hold. The value of a field that is hidden stays in m_values and
    // is still passed to the codec on save.
    if (field.section == section && field.visible(m_values)) {
      fields.append(field);
    }
  }
  return fields;
}

// Tries the whole key first and splits it only when that finds nothing. "ws-opts.headers.Host" is
// not in the table, so it is cut at its first dot into "ws-opts" and "headers.Host", which gives
// "WebSocket · Host header" in English.
QString NodeParameterForm::keyLabel(const QString &key) const {
  if (const auto label = parameterLabels().constFind(key); label != parameterLabels().constEnd()) {
    return tr(label->en, label->zh);
  }
  const qsizetype dot = key.indexOf(QLatin1Char('.'));
  // indexOf() gives -1 without a dot and 0 for a leading one; neither leaves a group name to look
  // up.
  if (dot > 0) {
    const auto group = groupLabels().constFind(key.left(dot));
    const auto rest = parameterLabels().constFind(key.mid(dot + 1));
    // Both halves have to be known. With only one found the key is returned in full, so a
    // half-translated label cannot appear.
    if (group != groupLabels().constEnd() && rest != parameterLabels().constEnd()) {
      return tr(group->en, group->zh) + QStringLiteral(" · ") + tr(rest->en, rest->zh);
    }
  }
  // A key the table lacks (a test keeps the table complete) shows as the
  // core's parameter name rather than nothing.
  return key;
}

// Only asks whether the text is empty; a missing key reads as empty too. A range that is
// malformed, or made of spaces, already counts as set, and judging it is left to the codec's
// check. isRequired() and isDisabled() share this test so that the port loses its mark and its
// input together.
bool NodeParameterForm::mieruRangeSet() const {
  return m_protocol == NodeProtocol::mieru && !m_values.value(QStringLiteral("port-range")).isEmpty();
}

// The schema's flag is fixed per field, while this answer follows the values: typing a mieru port
// range takes the mark off the port, and emptying the range brings it back. It drives the label
// only; save() relies on the codec's own errors.
bool NodeParameterForm::isRequired(const NodeParameterField &field) const {
  if (field.key == QLatin1String("port") && mieruRangeSet()) {
    return false;
  }
  return field.required;
}

QString NodeParameterForm::fieldLabel(const NodeParameterField &field) const {
  return keyLabel(field.key) + (isRequired(field) ? QStringLiteral(" *") : QString());
}

// m_saving also stays set after a successful save, so the inputs remain locked until the form is
// gone.
bool NodeParameterForm::isDisabled(const NodeParameterField &field) const {
  return m_saving || (field.key == QLatin1String("port") && mieruRangeSet());
}

// At exactly 550 two columns fit: (550 - 16) / 2 = 267, and 267 + 16 + 267 = 550. At 549 a field
// takes the full 549. The division rounds down, so an odd width leaves one pixel over and a pair
// never overflows its row.
int NodeParameterForm::fieldWidth(const NodeParameterField &field, int available) {
  if (field.multiline || available < kTwoColumnWidth) {
    return available;
  }
  return (available - kColumnGap) / 2;
}

// Only the exact text "true" counts as on; an empty or missing value reads as off, like "false".
QString NodeParameterForm::booleanText(const QString &value) const {
  return value == QLatin1String("true") ? tr(QStringLiteral("Enable"), QStringLiteral("启用"))
                                        : tr(QStringLiteral("Off"), QStringLiteral("已关闭"));
}

// The empty option is the one that sets nothing, and it needs a word to be visible in a list.
// Other options are shown as the value that is stored, untranslated.
QString NodeParameterForm::choiceText(const QString &option) const {
  return option.isEmpty() ? tr(QStringLiteral("Default"), QStringLiteral("默认")) : option;
}

// The single way a value changes after construction; edit() and generateUuid() both come through
// here. Only this key's error is removed, so the marks on other fields stay until they are edited
// or checked again. The signal is sent even when the text equals the old one, so a listener that
// writes back unconditionally would loop.
void NodeParameterForm::change(const QString &key, const QString &text) {
  m_values.insert(key, text);
  m_errors.remove(key);
  if (!m_unreadable) {
    m_message.clear();
  }
  Q_EMIT changed();
}

// Pairs with edit(): a widget that shows this text has to hand its changes to edit() and not to
// change(), or the name would lose the selectors left out here.
QString NodeParameterForm::shownValue(const QString &key) const {
  return key == QLatin1String("name") ? drawnEmojiText(value(key)) : value(key);
}

// For the name, the value still in the map is the base the new text is merged with. It is read
// while the argument is made, before change() overwrites it.
void NodeParameterForm::edit(const QString &key, const QString &shownText) {
  change(key, key == QLatin1String("name") ? storedEmojiText(value(key), shownText) : shownText);
}

// Without the flag, toString() wraps the text in braces: 38 characters in place of the plain 36.
QString NodeParameterForm::generateUuid() {
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  change(QStringLiteral("uuid"), uuid);
  return uuid;
}

void NodeParameterForm::toggleRevealed(const QString &key) {
  // QSet::remove() tells whether the key was there, so one call both tests and hides; only a key
  // that was not revealed is then inserted.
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

// Runs in three stages: check the values, build the link and wait for the store, then report back.
// Everything up to the wait happens without giving up control, so the values checked are the
// values built. After the wait the form may be gone, and its members may be used only once self
// has been tested.
QCoro::Task<bool> NodeParameterForm::save(NodesNotifier &nodes) {
  // A second request during a running save ends here and leaves that save alone. The caller gets
  // the same false as for a failure, without a new message.
  if (m_unreadable || m_saving) {
    co_return false;
  }
  const NodeFormErrors errors = NodeParameterCodec::errors(m_protocol, m_values);
  if (!errors.isEmpty()) {
    // The old errors go first, so a field corrected since the last attempt does not stay marked.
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
  // Set before the first wait, since that is when another click can reach save() again.
  m_saving = true;
  Q_EMIT changed();
  // These locals live in the coroutine's frame and outlast the form. The work below uses them in
  // place of the members, so an edit or the form's destruction during the wait cannot change what
  // is being stored.
  QPointer<NodeParameterForm> self(this);
  const NodeProtocol protocol = m_protocol;
  const std::optional<Node> node = m_node;
  const NodeFormValues values = m_values;
  // Only the name handed to the store is trimmed here; the codec gets the map with the name as
  // typed.
  const QString name = values.value(QStringLiteral("name")).trimmed();
  // Doubles as the outcome: empty after the try block means stored. This relies on userMessage()
  // giving some text for the exceptions it is handed.
  QString failure;
  try {
    // Building and reading back sit in the same try block as the store calls, so a throw from
    // either ends as a form message before anything is written. The parsed result is dropped; only
    // whether it throws counts.
    const QString link = NodeParameterCodec::build(protocol, values, node ? &*node : nullptr);
    // A link the parser cannot read back would be stored unusable.
    NodeLinkParser::parse(link);
    // An edit goes to the stored id, so the node is updated in place and not added a second time.
    if (node) {
      co_await nodes.updateNode(node->id, link, name);
    } else {
      co_await nodes.addNode(link, name);
    }
  } catch (const std::exception &error) {
    failure = userMessage(error);
  }
  // This test must stay ahead of any use of a member. The answer is false even if the store
  // finished its write, because there is no form left to close.
  if (!self) {
    co_return false;
  }
  if (failure.isEmpty()) {
    co_return true;
  }
  // Cleared before the signal, so that a listener asking canSave() or isDisabled() already finds
  // the form open for another try with the values kept.
  m_saving = false;
  m_message = withReasonColon(tr(QStringLiteral("Submission failed"), QStringLiteral("提交失败"))) + failure;
  Q_EMIT changed();
  co_return false;
}

} // namespace zarv
