#include "features/policy/services/policy_config_codec.h"

#include "base/text/bounded_text.h"

#include "base/exceptions.h"
#include "features/policy/models/policy.h"
#include "features/policy/services/policy_rule_checks.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/file_system_exception.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <utility>

namespace zarv {
namespace {

const char *kSchema = "zarv.policy";

// A file for another program holds only the fields this version knows: what
// a newer version stored with a policy or a rule stays in this store.
Policy withoutOtherFields(Policy policy) {
  policy.otherFields.clear();
  for (Rule &rule : policy.rules) {
    rule.otherFields.clear();
  }
  return policy;
}

} // namespace

QString PolicyConfigCodec::encode(const Policy &policy) {
  OrderedJson map = withoutOtherFields(policy).toJson();
  map.erase("id");
  map["is_builtin"] = false;
  OrderedJson file = OrderedJson::object();
  file["schema"] = kSchema;
  file["version"] = 1;
  file["policy"] = std::move(map);
  return QString::fromStdString(json::dumpPretty(file));
}

Policy PolicyConfigCodec::decode(const QString &text) {
  OrderedJson root;
  try {
    root = json::parse(text.toStdString());
  } catch (const FormatException &) {
    throw FormatException(QStringLiteral("Invalid JSON configuration"));
  }
  if (!root.is_object()) {
    throw FormatException(QStringLiteral("Configuration root must be an object"));
  }
  const auto schema = root.find("schema");
  const auto version = root.find("version");
  const bool supported = schema != root.end() && schema->is_string() && schema->get<std::string>() == kSchema &&
                         version != root.end() && version->is_number() && version->get<double>() == 1.0;
  if (!supported) {
    throw FormatException(QStringLiteral("Unsupported Zarv policy configuration"));
  }
  const auto body = root.find("policy");
  if (body == root.end() || !body->is_object()) {
    throw FormatException(QStringLiteral("Configuration does not contain a policy"));
  }
  const Policy read = Policy::fromJson(*body);
  // A name is one line, as the editor's field holds it: a line break, a tab
  // or another control character from a file would break the title. (Past
  // what its limit's characters can take the rest is not read: the name is
  // refused anyway.)
  Policy policy;
  policy.name = oneLineName(read.name, kMaxNameUnits);
  policy.description = withoutBidiControls(read.description);
  policy.emoji = read.emoji;
  policy.isBuiltin = false;
  policy.rules = withoutOtherFields(read).rules;
  if (policy.name.isEmpty()) {
    throw FormatException(QStringLiteral("Policy name cannot be empty"));
  }
  if (policy.rules.isEmpty()) {
    throw FormatException(QStringLiteral("Policy must contain at least one rule"));
  }
  // A value that would break its rule line in the core is refused here, where
  // it enters, rather than when the core refuses the configuration.
  ensurePolicyWritable(policy);
  return policy;
}

void PolicyConfigCodec::writeFile(const QString &path, const Policy &policy) {
  writeFileAtomically(path, encode(policy).toUtf8());
}

Policy PolicyConfigCodec::readFile(const QString &path) {
  const QFileInfo info(path);
  if (info.exists() && info.size() > maxFileBytes) {
    throw FormatException(QStringLiteral("Configuration file is too large"));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Cannot open file"), path, file.errorString());
  }
  // Read at most one byte more than allowed: the file may have grown since.
  const QByteArray bytes = file.read(maxFileBytes + 1);
  if (bytes.size() > maxFileBytes) {
    throw FormatException(QStringLiteral("Configuration file is too large"));
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) {
    throw FormatException(QStringLiteral("Invalid UTF-8 text"));
  }
  return decode(text);
}

namespace {

// A file name has at most 255 bytes on Linux file systems (ext4, btrfs, xfs,
// tmpfs), counted in the UTF-8 that is written to the disk.
constexpr qsizetype kMaxFileNameBytes = 255;

// The UTF-8 length of the character that starts at `text[at]` and how many
// code units it takes.
std::pair<qsizetype, qsizetype> utf8Character(QStringView text, qsizetype at) {
  const char16_t unit = text[at].unicode();
  if (unit < 0x80) {
    return {1, 1};
  }
  if (unit < 0x800) {
    return {2, 1};
  }
  if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && QChar::isLowSurrogate(text[at + 1].unicode())) {
    return {4, 2};
  }
  // (A lone surrogate is written as a replacement character: 3 bytes too.)
  return {3, 1};
}

// Trailing dots and blanks removed, then blanks at either end.
QString withoutTrailingDots(const QString &text) {
  qsizetype end = text.size();
  while (end > 0 && (text[end - 1] == QLatin1Char('.') || text[end - 1] == QLatin1Char(' '))) {
    --end;
  }
  return text.left(end).trimmed();
}

} // namespace

QString policyConfigFileName(const QString &name) {
  const QString suffix = QStringLiteral(".zarv-policy.json");
  const qsizetype room = kMaxFileNameBytes - suffix.toUtf8().size();
  // Only a prefix can be part of the name (a stored name may have megabytes):
  // the blanks that trimming drops, then no more code units than bytes fit.
  qsizetype from = 0;
  while (from < name.size() && name[from].unicode() >= 0x20 && name[from].isSpace()) {
    ++from;
  }
  QString base = name.mid(from, room + 1);
  for (QChar &c : base) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'/' || u == u'\\' || u == u'|' ||
        u == u'?' || u == u'*') {
      c = QLatin1Char('_');
    }
  }
  base = withoutTrailingDots(base);
  // Cut at a character's edge where the name would make the file name too
  // long for the file system, and tidied again where the cut left a dot.
  qsizetype bytes = 0;
  qsizetype end = 0;
  while (end < base.size()) {
    const auto [length, units] = utf8Character(base, end);
    if (bytes + length > room) {
      break;
    }
    bytes += length;
    end += units;
  }
  if (end < base.size()) {
    base = withoutTrailingDots(base.left(end));
  }
  if (base.isEmpty()) {
    base = QStringLiteral("zarv-policy");
  }
  return base + suffix;
}

} // namespace zarv
