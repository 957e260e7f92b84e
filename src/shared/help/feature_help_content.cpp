/*
 * Holds the help texts of six features in Chinese and English and hands them out by topic. The
 * first call of featureHelpContent() runs buildContent(), which joins each heading and body
 * through section() and stores them under their topic; later calls only look up. The help dialog
 * translates each joined text whole and then splits it at the first line feed, so both sides rely
 * on that form.
 */
#include "shared/help/feature_help_content.h"

#include "mihomo/default_probe_url.h"
#include <QHash>

namespace zarv {

namespace {

// A section's text in one language: its heading, a line feed, its body.
HelpSection section(const char16_t *zhHeading, const char16_t *zhBody, const char16_t *enHeading, const char16_t *enBody,
                    std::optional<QString> example = std::nullopt) {
  // A heading must not contain a line feed itself, while a body may. For "Rule types" the feed
  // lands at index 10, so the dialog's left(10) gives back the heading and mid(11) the body.
  const QString nl = QStringLiteral("\n");
  // Chinese goes first here, but the dialog calls tr() with English first; swapped texts would
  // still compile, as their types are equal. fromUtf16() without a length reads up to the
  // terminating zero, so each pointer must be a terminated literal. An example left at nullopt
  // draws no box, whereas an empty string would, since the dialog tests presence and not length.
  return HelpSection{HelpCopy{QString::fromUtf16(zhHeading) + nl + QString::fromUtf16(zhBody),
                              QString::fromUtf16(enHeading) + nl + QString::fromUtf16(enBody)},
                     std::move(example)};
}

// Each topic is inserted once: a second insert() with the same key would silently replace the
// first. The order of topics has no effect in a hash, but the order of sections is the order on
// screen, and the dialog numbers its section widgets from it, starting at 0. The literals hold
// Chinese characters directly, so the compiler must read this source in the encoding it is saved
// in.
QHash<FeatureHelpTopic, FeatureHelpContent> buildContent() {
  QHash<FeatureHelpTopic, FeatureHelpContent> content;
  // The example belongs to LAN access and repeats the subnet that both bodies name, so the three
  // must change together. Its /24 prefix fixes the first three numbers and leaves 0 to 255 for the
  // last, which puts the target ending in 185 inside the permitted range. The third section gives
  // the condition behind the first: the local exit can be chosen only while the tunnel is online.
  content.insert(FeatureHelpTopic::generateLink,
                 FeatureHelpContent{HelpCopy{QString::fromUtf16(u"生成节点链接"), QString::fromUtf16(u"Generate node link")},
                                    {
                                        section(u"网络出口怎么选",
                                         u"节点网络：通过服务器的网络访问互联网。本机网络：外部设备先连接节点，由节点经共享通道转发到这台电脑，再使用本机网络出口；不会再套用本机首页正在使用的代理。",
                                         u"Choosing a network exit",
                                         u"Node network uses the server’s internet connection. Local network relays external devices through the node and the sharing tunnel to this computer’s own network; it does not chain through the proxy used on Home."),
                                        section(u"从外部访问内网",
                                         u"在“设置 → 网络”开启“允许访问本机局域网”并填写网段，例如 192.168.8.0/24。使用本机网络链接的外部设备即可经节点访问获准的 NAS、共享目录或远程桌面。客户端须把目标网段交给该链接；文件共享等通常需要 TUN 和对应路由规则，目标主机也须允许连接。",
                                         u"Accessing your LAN remotely",
                                         u"In Settings → Network, enable Allow LAN access and enter a subnet such as 192.168.8.0/24. External devices using the Local network link can reach authorized NAS devices, shared folders or remote desktops through the node. Route the target subnet through this link; file sharing usually needs TUN and a matching routing rule. The target must allow the connection.",
                                         QStringLiteral("192.168.8.0/24 → 192.168.8.185")),
                                        section(u"持续通信与访问范围",
                                         u"先开启共享本机网络及节点通道，在线后才能选择本机出口。通道独立于首页连接并自动重连；休眠或断网时停止转发，未启用系统服务时退出 Zarv 也会停止。外部设备可发起连接并双向传输，但同一链接的使用者不会自动互相可达，也不会自动组成两个内网互访的网络。",
                                         u"Continuous communication and scope",
                                         u"Enable sharing and the node’s tunnel before selecting the local exit. The tunnel reconnects independently of Home. Sleep or loss of network stops forwarding; exiting Zarv also stops it unless system service mode is enabled. External devices can initiate connections and exchange data both ways, but link users do not automatically reach each other and two LANs are not automatically joined."),
                                        section(u"名称、类型与端口",
                                         u"名称用于识别和管理链接。链接类型须受使用端客户端支持；不确定时可选 VLESS Vision + Reality。端口按当前协议自动填写，需在服务器防火墙及云安全组放行。生成后复制或导入链接即可使用。",
                                         u"Name, type and port",
                                         u"The name identifies the link. Choose a type supported by the consuming client; VLESS Vision + Reality is a starting option. The port is filled for the selected protocol and must be allowed by the server firewall and cloud security group. Copy or import the generated link to use it."),
                                    }});
  // The sections follow the order of use, from adding a server to sharing the local network. None
  // passes an example, so no code box appears. The last one repeats rules that generateLink also
  // gives, such as the tunnel being online first, so a change in that behaviour has to be
  // described in both. The wording separates deleting a link, which revokes it on the server, from
  // removing a server, which drops only the local record.
  content.insert(FeatureHelpTopic::deployment,
                 FeatureHelpContent{HelpCopy{QString::fromUtf16(u"部署"), QString::fromUtf16(u"Deployment")},
                                    {
                                        section(u"添加服务器",
                                         u"填写名称、IP / 域名、SSH 端口（通常为 22）、用户名，以及密码或私钥；加密私钥还需口令。服务器需使用 root 权限账户、运行 systemd，并支持 apt / dnf / yum。",
                                         u"Adding a server",
                                         u"Enter a name, IP/domain, SSH port (usually 22), username, and password or private key; encrypted keys also need a passphrase. Use an account with root privileges on a server running systemd and supporting apt / dnf / yum."),
                                        section(u"端口与证书",
                                         u"Reality 端口供客户端连接，SNI 是 Reality 握手使用的域名。TLS 证书可自动生成自签名，或使用已有证书：选择本地证书及私钥上传，或填写服务器文件路径。云安全组需放行 SSH 和对应协议的 TCP / UDP 端口。",
                                         u"Ports and certificates",
                                         u"Clients connect to the Reality port; SNI is the domain used in its handshake. Generate a self-signed TLS certificate or use an existing one: upload a local certificate and key, or enter server file paths. Allow SSH and the protocol's TCP/UDP ports in cloud security groups."),
                                        section(u"检测与部署",
                                         u"检测连接会检查 SSH，并尝试读取兼容的远端 Xray 配置：发现部署后恢复已部署状态和链接。未部署时点击部署；重新部署会重新安装/配置服务，查看日志可定位失败原因。",
                                         u"Testing and deploying",
                                         u"Test connection checks SSH and tries to read compatible remote Xray configuration, restoring deployment status and links when found. Click Deploy for an undeployed server. Redeploy reinstalls/configures the service; view logs to investigate failures."),
                                        section(u"生成与管理链接",
                                         u"已部署后点击生成链接，填写名称并选择协议、端口和出口。链接可重命名、复制、显示二维码或导入节点；缺少导出信息时无法复制。删除链接会撤销远端配置；移除服务器只删除本机管理记录。",
                                         u"Generating and managing links",
                                         u"After deployment, generate a link with a name, protocol, port and exit. Rename, copy, show a QR code or import it as a node; copying requires export information. Deleting a link revokes its remote configuration; removing a server only deletes the local management record."),
                                        section(u"共享本机网络",
                                         u"先在设置或左下角打开共享本机网络，再开启服务器的连接本机网络，通道在线后才能生成本机网络出口链接。流量独立使用这台电脑 的本地出口，与首页代理连接无关；本机离线时链接无法使用，访问局域网需额外授权。",
                                         u"Sharing this computer's network",
                                         u"Enable local network sharing in Settings or the bottom-left shortcut, then connect the server to this computer. Once online, generate links using the local exit. They use this computer's local network independently of the Home proxy connection. Links stop working when the computer is offline; LAN access needs separate permission."),
                                    }});
  // The probe URL comes from a call, but 300 seconds and 50 milliseconds are plain text in both
  // languages and must be edited by hand if those defaults change. As the text describes
  // tolerance, a node at 120 ms is kept when another measures 90, because the gap of 30 is within
  // 50; at 60 the gap is also 60 and a switch becomes possible.
  content.insert(FeatureHelpTopic::nodeGroups,
                 FeatureHelpContent{HelpCopy{QString::fromUtf16(u"节点组"), QString::fromUtf16(u"Node groups")},
                                    {
                                        section(u"创建与使用",
                                         u"先添加节点，再填写组名并至少选择一个成员。保存后到首页选择节点组作为落地出口；刷新重新读取列表，编辑可调整成员和参数，删除组不会删除成员节点。",
                                         u"Creating and using groups",
                                         u"Add nodes first, enter a group name and select at least one member. Save, then choose the group as the exit on Home. Refresh reloads the list; Edit changes members and settings. Deleting a group keeps its member nodes."),
                                        section(u"三种分发策略",
                                         u"最快延迟定期检测并选择低延迟节点；主备切换按成员保存顺序使用首个可用节点（选择顺序即优先顺序）；负载均衡按连接分配节点，同一目标尽量保持固定出口，不会叠加单个连接的带宽。",
                                         u"Three distribution strategies",
                                         u"Lowest latency checks periodically and selects a low-latency node. Fallback uses the first available member in saved order (selection order sets priority). Load balancing distributes connections, aiming to keep the same exit for the same destination; it does not combine bandwidth for a single connection."),
                                        section(u"健康检测参数",
                                         u"URL 是经过节点访问的检测地址；间隔单位为秒，默认 300。容忍仅用于最快延迟，单位为毫秒，默认 50；延迟差异未超过容忍值时减少切换。延迟检测不等于下载测速。",
                                         u"Health check parameters",
                                         u"URL is the test address accessed through each node. The interval is in seconds, default 300. Tolerance applies only to lowest latency, in milliseconds, default 50; it reduces switching when latency differences stay within that margin. Latency checks do not measure download speed.",
                                         nodeGroupHelpProbeUrl()),
                                        section(u"前置节点与落地节点",
                                         u"未设置前置节点时，本机直接连接组内选中的节点。设置后顺序为：本机 → 前置节点 → 组内落地节点 → 目标网站。组内成员是可选出口，并非把所有节点依次串联。",
                                         u"Front and exit nodes",
                                         u"Without a front node, this computer connects directly to the selected group member. With one, the path is: this computer → front node → group exit node → destination. Group members are alternative exits, not a chain through every member."),
                                    }});
  // The protocol list is an example and not part of the body, so it is shown unchanged in every
  // language. Each line has the name, a dot and the link prefix; a slash separates alternative
  // prefixes, as with hysteria2 and hy2. The list is a literal and is not built from the importer,
  // so a protocol added there needs its own line here.
  content.insert(FeatureHelpTopic::nodes,
                 FeatureHelpContent{HelpCopy{QString::fromUtf16(u"添加节点"), QString::fromUtf16(u"Add node")},
                                    {
                                        section(u"参数添加与编辑",
                                         u"在添加节点菜单选择协议，填写参数后保存。编辑会按原协议回填字段。导入链接支持每行一个链接。",
                                         u"Parameter forms",
                                         u"Choose a protocol from Add node, fill in its fields and save. Editing loads the existing protocol parameters. Import links accepts one link per line."),
                                        section(u"支持的协议",
                                         u"可导入以下协议链接。必须包含服务器、端口和对应凭据，并保留 TLS / Reality 等参数。",
                                         u"Supported protocols",
                                         u"Import links for the protocols below. Include the server, port and credentials, and preserve parameters such as TLS / Reality.",
                                         QStringLiteral("VLESS · vless://\nTrojan · trojan://\nVMess · vmess://\nHysteria2 · hysteria2:// / hy2://\nTUIC · tuic://\nShadowsocks · ss://\nShadowsocksR · ssr://\nHTTP(S) · http:// / https://\nSOCKS5 · socks:// / socks5://\nSnell · snell://\nAnyTLS · anytls://\nMieru · mieru://\nSudoku · sudoku://\nMASQUE · masque://\nTrustTunnel · trusttunnel://\nSSH · ssh://\nWireGuard · wireguard:// / wg://")),
                                        section(u"导入与命名",
                                         u"每行粘贴一个节点链接；单条可修改名称，多条使用链接中的名称。预览无误后点击添加，重复链接会跳过。订阅地址请到订阅页面添加。",
                                         u"Importing and naming",
                                         u"Paste one node link per line. Rename a single import; batches use the names in the links. Review the preview, then add. Duplicate links are skipped. Add subscription URLs on the Subscriptions page."),
                                    }});
  // In the example each doubled backslash is C++ escaping, and the reader sees a single one. The
  // pattern is anchored at both ends and takes ad or ads, then optional digits: ad, ads and ads12
  // match before .example.net, but myads does not. The first matching rule wins, so MATCH belongs
  // last: placed first, it would take all traffic and no later rule would be reached.
  content.insert(FeatureHelpTopic::policy,
                 FeatureHelpContent{HelpCopy{QString::fromUtf16(u"分流策略"), QString::fromUtf16(u"Routing policies")},
                                    {
                                        section(u"保存与激活",
                                         u"点击列表只查看策略。自建策略编辑后先保存，再点激活；内置策略只读。规则按从上到下首次匹配生效，MATCH 放最后；没有 MATCH 时，未匹配流量默认代理。",
                                         u"Saving and activating",
                                         u"Selecting a policy only opens it for viewing. Save custom edits, then click Activate; built-in policies are read-only. Rules use the first match from top to bottom. Put MATCH last; without it, unmatched traffic defaults to proxy."),
                                        section(u"规则类型",
                                         u"GeoSite 填域名分类（如 google），GeoIP 填国家/地区或地址分类（如 cn、private）。域名可匹配域名或关键词，IP 填地址或 CIDR，Process 填进程名或完整路径，MATCH 匹配剩余流量。",
                                         u"Rule types",
                                         u"GeoSite uses domain categories (e.g. google); GeoIP uses country/region or address categories (e.g. cn, private). Domain matches domains or keywords; IP takes an address or CIDR; Process takes a process name or full path; MATCH catches remaining traffic."),
                                        section(u"匹配值与示例",
                                         u"同一规则的多个值用英文逗号分隔。普通域名包含子域名，full: / domain: 为精确匹配，keyword: 为关键词，regexp: 为正则；IP 未写掩码时只匹配单一地址。",
                                         u"Values and examples",
                                         u"Separate multiple values with commas. Plain domains include subdomains; full: / domain: match exactly, keyword: matches a keyword, and regexp: uses a regular expression. An IP without a prefix length matches only that address.",
                                         QStringLiteral("example.com, *.example.org\nfull:www.example.com\nkeyword:example\nregexp:^ads?\\d*\\.example\\.net$\n192.0.2.10, 198.51.100.0/24\nchrome.exe")),
                                        section(u"动作与条件",
                                         u"代理走代理出口，直连走本地网络，屏蔽拒绝连接。网络可选任意 / TCP / UDP；端口留空表示任意，仅起始端口表示单端口，起止同时填写表示范围（如 1000–2000）。网络、端口和匹配值需同时满足。",
                                         u"Actions and conditions",
                                         u"Proxy uses the proxy exit, Direct uses the local network, and Block rejects connections. Choose any network, TCP or UDP. Blank ports mean any port; a start port alone means one port; both endpoints define a range (e.g. 1000–2000). Network, port and match value must all match."),
                                        section(u"DNS 与配置文件",
                                         u"DNS 仅用于域名和 GeoSite：自动跟随策略，国内为直连解析，国外通过代理解析；全局代理的防泄漏设置优先。导入/导出使用 Zarv 策略 JSON；导入后仍需保存并激活，撤销可放弃草稿修改。",
                                         u"DNS and configuration files",
                                         u"DNS applies to Domain and GeoSite: Auto follows the policy, China resolves directly, and Foreign resolves through the proxy. Global Proxy leak protection takes precedence. Import/export uses Zarv policy JSON. Save and activate imports; Undo discards draft edits."),
                                    }});
  // The example shows both accepted forms, a bare executable name and a full path. The last
  // section works because process rules run before the policy: with Global Direct active, the
  // chosen app hits its rule and goes to the proxy, while other apps match no rule, fall through
  // to the policy and go direct.
  content.insert(FeatureHelpTopic::processRules,
                 FeatureHelpContent{HelpCopy{QString::fromUtf16(u"进程分流"), QString::fromUtf16(u"Process routing")},
                                    {
                                        section(u"创建与匹配",
                                         u"从已安装应用、运行中进程或手动输入添加规则。进程名是程序的可执行文件名（如 firefox），区分大小写；完整路径只匹配该位置的程序。应用显示名称只是备注，实际匹配进程名或路径。",
                                         u"Creating and matching",
                                         u"Add rules from installed apps, running processes or manual input. A process name is the program's executable file name (e.g. firefox) and is case-sensitive; a full path matches only the program at that location. The app display name is a label; matching uses the process name or path.",
                                         QStringLiteral("firefox\n/usr/bin/firefox")),
                                        section(u"动作与优先级",
                                         u"代理可选择指定节点或 Auto 自动选择；直连使用本地网络，屏蔽拒绝连接。启用规则按顺序优先于分流策略，未匹配应用继续走当前策略。至少创建一条规则后才能打开总开关。",
                                         u"Actions and priority",
                                         u"Proxy can use a specific node or Auto selection; Direct uses the local network and Block rejects connections. Enabled rules run in order before the routing policy; unmatched apps follow the current policy. Create at least one rule before enabling the master switch."),
                                        section(u"仅让一个应用代理",
                                         u"先激活全局直连，再为该应用添加代理规则并选择节点，打开进程分流并在首页连接。规则只处理进入 Zarv 的流量；应用不遵循系统代理时，应开启 TUN。",
                                         u"Proxying only one app",
                                         u"Activate Global Direct, add a proxy rule for the app and choose its node, enable process routing, then connect on Home. Rules only handle traffic entering Zarv; enable TUN for apps that ignore the system proxy."),
                                    }});
  // A new topic needs an insert above, an enumerator and a case in featureHelpTopicName().
  return content;
}

} // namespace

// Gives each topic a fixed name, spelled like its enumerator and independent of the interface
// language, unlike the title. The switch has no default, so a compiler that checks enum switches
// can report a topic added without a name.
QString featureHelpTopicName(FeatureHelpTopic topic) {
  switch (topic) {
  case FeatureHelpTopic::generateLink:
    return QStringLiteral("generateLink");
  case FeatureHelpTopic::deployment:
    return QStringLiteral("deployment");
  case FeatureHelpTopic::nodeGroups:
    return QStringLiteral("nodeGroups");
  case FeatureHelpTopic::nodes:
    return QStringLiteral("nodes");
  case FeatureHelpTopic::policy:
    return QStringLiteral("policy");
  case FeatureHelpTopic::processRules:
    return QStringLiteral("processRules");
  }
  // Reached only by a value without a case, for instance one cast from an integer; the result is a
  // null string, for which isEmpty() is true.
  return QString();
}

// Runs while buildContent() fills the table, so the help keeps the address returned at that
// moment. It must not call featureHelpContent(), which would re-enter the initialisation of the
// static table before it has finished; that is undefined behaviour.
QString nodeGroupHelpProbeUrl() { return defaultNodeProbeUrl(); }

// Returns a reference into the shared table and not a copy, so callers can keep it while the
// program runs but cannot change it.
const FeatureHelpContent &featureHelpContent(FeatureHelpTopic topic) {
  // All topics are built together, whichever is asked for first; other threads that arrive
  // meanwhile wait. Being const, the hash is not detached or rehashed later, so references already
  // handed out stay valid.
  static const QHash<FeatureHelpTopic, FeatureHelpContent> content = buildContent();
  // find() gives end() for an absent key, and dereferencing that is undefined, so the topic must
  // be one that buildContent() inserts.
  return *content.find(topic);
}

} // namespace zarv
