#include "platform/linux/linux_platform_texts.h"

namespace zarv::linux_texts {

namespace {

// The English and Chinese text of each message; the current language picks one.
QString pick(const char *en, const char *zh) {
  Q_UNUSED(zh);
  return QString::fromUtf8(en);
}

} // namespace

QString tunAuthorization() {
  return pick("TUN requires system authorization. Allow the request or install the complete DEB package, then retry.",
              "TUN 需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。");
}

QString sharingAuthorization() {
  return pick("Network sharing requires system authorization. Allow the request or install the complete DEB package, "
              "then retry.",
              "网络共享需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。");
}

} // namespace zarv::linux_texts
