#include "features/traffic/models/connection.h"

#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "base/json/sax_reader.h"
#include "mihomo/mihomo_exception.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarv {

namespace {

const QString kNone = QStringLiteral("\u2014");

[[noreturn]] void typeError(const char *key, const char *expected) {
  throw FormatException(QStringLiteral("connection field \"%1\" is not %2")
                            .arg(QString::fromLatin1(key), QString::fromLatin1(expected)));
}

const OrderedJson *field(const OrderedJson &object, const char *key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// One member's value as the readers take it: scalars as they are, a list or
// an object by its compact JSON text. Filled from a JSON tree or straight
// from the reply's bytes, so both read alike. The text is a view: of the
// reply's bytes while they are read (nothing copied), or of `owned`.
struct FieldValue {
  enum class Kind : std::uint8_t { absent, null, boolean, integer, floating, string, composite };
  Kind kind = Kind::absent;
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0;
  std::string_view text;
  std::string owned;

  FieldValue() = default;
  FieldValue(const FieldValue &) = delete; // the view may point into `owned`
  FieldValue &operator=(const FieldValue &) = delete;

  bool missing() const { return kind == Kind::absent || kind == Kind::null; }
  void own(std::string value) {
    owned = std::move(value);
    text = owned;
  }
  void set(const OrderedJson &value) {
    text = {};
    if (value.is_null()) {
      kind = Kind::null;
    } else if (value.is_boolean()) {
      kind = Kind::boolean;
      boolean = value.get<bool>();
    } else if (value.is_number_integer()) {
      kind = Kind::integer;
      integer = value.get<std::int64_t>();
    } else if (value.is_number()) {
      kind = Kind::floating;
      floating = value.get<double>();
    } else if (value.is_string()) {
      kind = Kind::string;
      own(value.get_ref<const std::string &>());
    } else {
      kind = Kind::composite;
      own(value.dump());
    }
  }
};

// The members a connection is read from.
enum MetadataKey {
  kProcessId, kProcessIdUpper, kPid, kProcessPath, kProcessPathUnderscore, kProcessPathDash, kProcess, kProcessName,
  kProcessNameUnderscore, kNetwork, kHost, kDestinationIp, kDestinationPort, kMetadataKeyCount
};
constexpr const char *kMetadataKeys[kMetadataKeyCount] = {
    "processId", "processID", "pid",     "processPath",   "process_path",  "process-path",   "process",
    "processName", "process_name", "network", "host", "destinationIP", "destinationPort"};
enum EntryKey { kId, kUpload, kDownload, kStart, kRule, kRulePayload, kEntryKeyCount };
constexpr const char *kEntryKeys[kEntryKeyCount] = {"id", "upload", "download", "start", "rule", "rulePayload"};

// The index of a key in one of the tables above, or -1.
template <const auto &Keys> int keyIndex(std::string_view wanted) {
  // The keys by length (at most four of one length): a member's name is
  // compared with the few keys of its length only (this runs for every
  // member of every entry).
  constexpr std::size_t kLongest = 32;
  constexpr std::size_t kSameLength = 4;
  static const auto byLength = [] {
    std::array<std::array<signed char, kSameLength>, kLongest> table{};
    for (auto &slots : table) {
      slots.fill(-1);
    }
    for (std::size_t i = 0; i < std::size(Keys); ++i) {
      auto &slots = table.at(std::string_view(Keys[i]).size());
      *std::find(slots.begin(), slots.end(), -1) = static_cast<signed char>(i);
    }
    return table;
  }();
  if (wanted.size() >= kLongest) {
    return -1;
  }
  for (const signed char i : byLength[wanted.size()]) {
    if (i < 0) {
      break;
    }
    if (std::memcmp(Keys[std::size_t(i)], wanted.data(), wanted.size()) == 0) {
      return i;
    }
  }
  return -1;
}

// What a member that must be an object or a list held.
enum class Shape : std::uint8_t { absent, null, expected, other };

struct ConnectionFields {
  std::array<FieldValue, kEntryKeyCount> entry;
  Shape metadataShape = Shape::absent;
  std::array<FieldValue, kMetadataKeyCount> metadata;
  Shape chainsShape = Shape::absent;
  std::vector<std::string> chains; // the texts among the chain's elements

  void clearMetadata() {
    for (FieldValue &value : metadata) {
      value.kind = FieldValue::Kind::absent;
    }
  }
  void clear() {
    for (FieldValue &value : entry) {
      value.kind = FieldValue::Kind::absent;
    }
    metadataShape = Shape::absent;
    clearMetadata();
    chainsShape = Shape::absent;
    chains.clear();
  }
};

// Looks up a table keyed by bytes without making a key string.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view bytes) const noexcept { return std::hash<std::string_view>{}(bytes); }
};
template <class T> using BytesTable = std::unordered_map<std::string, T, BytesHash, std::equal_to<>>;

// Texts that recur from connection to connection (networks, ports,
// processes, rules, chains, start times), made once and shared by the
// records instead of decoded again for each. Bounded: a table that outgrows
// its limit starts over.
class SharedTexts {
public:
  QString text(std::string_view utf8) {
    return find(m_texts, utf8, kMaxTexts, [utf8] { return fromUtf8(utf8); });
  }
  QDateTime start(std::string_view utf8) {
    return find(m_starts, utf8, kMaxStarts,
                [utf8] { return QDateTime::fromString(fromUtf8(utf8), Qt::ISODateWithMs); });
  }
  static QString fromUtf8(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
  QStringList chains(const std::vector<std::string> &elements) {
    m_key.clear();
    for (const std::string &element : elements) {
      appendSized(m_key, element);
    }
    return find(m_chains, m_key, kMaxChains, [this, &elements] {
      QStringList list;
      list.reserve(qsizetype(elements.size()));
      for (const std::string &element : elements) {
        list.append(text(element));
      }
      return list;
    });
  }

  // A text's length, then the text: a run of them reads back one way only.
  static void appendSized(std::string &out, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    out.append(reinterpret_cast<const char *>(&size), sizeof size);
    out.append(text);
  }

private:
  template <class T> using Table = BytesTable<T>;

  template <class T, class Make> T find(Table<T> &table, std::string_view key, std::size_t limit, Make make) {
    if (const auto it = table.find(key); it != table.end()) {
      return it->second;
    }
    if (table.size() >= limit) {
      table.clear();
    }
    return table.emplace(std::string(key), make()).first->second;
  }

  static constexpr std::size_t kMaxTexts = 8192;
  static constexpr std::size_t kMaxStarts = 1024;
  static constexpr std::size_t kMaxChains = 1024;
  Table<QString> m_texts;
  Table<QDateTime> m_starts;
  Table<QStringList> m_chains;
  std::string m_key;
};

// A field's text: shared when the value is one that recurs, made anew when
// there is no table (a single record read from a tree).
QString decode(std::string_view utf8, SharedTexts *shared) {
  return shared ? shared->text(utf8) : SharedTexts::fromUtf8(utf8);
}

QString toText(const FieldValue &value, SharedTexts *shared = nullptr) {
  switch (value.kind) {
  case FieldValue::Kind::string:
  case FieldValue::Kind::composite:
    return decode(value.text, shared);
  case FieldValue::Kind::integer:
    return QString::number(value.integer);
  case FieldValue::Kind::floating: {
    const double d = value.floating;
    return d == std::trunc(d) && std::abs(d) < 1e15 ? QString::number(std::int64_t(d)) : QString::number(d);
  }
  case FieldValue::Kind::boolean:
    return value.boolean ? QStringLiteral("true") : QStringLiteral("false");
  case FieldValue::Kind::absent:
  case FieldValue::Kind::null:
    break;
  }
  return QStringLiteral("null");
}

QString optionalText(const FieldValue &value, const char *key, SharedTexts *shared, const QString &fallback = {}) {
  if (value.missing()) {
    return fallback;
  }
  if (value.kind != FieldValue::Kind::string) {
    typeError(key, "a text");
  }
  return decode(value.text, shared);
}

std::int64_t optionalNumber(const FieldValue &value, const char *key) {
  switch (value.kind) {
  case FieldValue::Kind::absent:
  case FieldValue::Kind::null:
    return 0;
  case FieldValue::Kind::integer:
    return value.integer;
  case FieldValue::Kind::floating:
    return std::int64_t(value.floating);
  default:
    typeError(key, "a number");
  }
}

std::int64_t readInt(const ConnectionFields &fields, std::initializer_list<MetadataKey> keys) {
  for (const MetadataKey key : keys) {
    const FieldValue &value = fields.metadata[key];
    if (value.missing()) {
      continue;
    }
    if (value.kind == FieldValue::Kind::integer) {
      return value.integer;
    }
    if (value.kind == FieldValue::Kind::floating) {
      return std::int64_t(value.floating);
    }
    bool ok = false;
    const qint64 parsed = toText(value).trimmed().toLongLong(&ok);
    if (ok) {
      return parsed;
    }
  }
  return 0;
}

QString readString(const ConnectionFields &fields, std::initializer_list<MetadataKey> keys, SharedTexts *shared) {
  for (const MetadataKey key : keys) {
    const FieldValue &value = fields.metadata[key];
    if (value.missing()) {
      continue;
    }
    const QString text = toText(value, shared).trimmed();
    if (!text.isEmpty()) {
      return text;
    }
  }
  return {};
}

bool looksLikePath(const QString &text) { return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')); }

QString baseName(QString path) {
  if (path.isEmpty()) {
    return {};
  }
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The record the fields make. `shared` (optional) shares the texts that
// recur; `startIsNow` tells whether the start was missing or unreadable and
// so stands for the moment of reading.
Connection fromFields(const ConnectionFields &fields, SharedTexts *shared = nullptr, bool *startIsNow = nullptr) {
  if (fields.metadataShape == Shape::other) {
    typeError("metadata", "an object");
  }
  Connection c;
  c.pid = readInt(fields, {kProcessId, kProcessIdUpper, kPid});
  c.processPath = readString(fields, {kProcessPath, kProcessPathUnderscore, kProcessPathDash}, shared);
  c.process = readString(fields, {kProcess, kProcessName, kProcessNameUnderscore}, shared);
  if (c.processPath.isEmpty() && looksLikePath(c.process)) {
    c.processPath = c.process;
  }
  if (c.process.isEmpty() || looksLikePath(c.process)) {
    c.process = baseName(c.processPath);
  }
  // Unique to each connection: never shared.
  c.id = optionalText(fields.entry[kId], "id", nullptr);
  c.network = optionalText(fields.metadata[kNetwork], "network", shared, QStringLiteral("tcp"));
  c.host = optionalText(fields.metadata[kHost], "host", nullptr);
  c.destinationIP = optionalText(fields.metadata[kDestinationIp], "destinationIP", nullptr);
  if (const FieldValue &port = fields.metadata[kDestinationPort]; !port.missing()) {
    c.destinationPort = toText(port, shared);
  }
  c.upload = optionalNumber(fields.entry[kUpload], "upload");
  c.download = optionalNumber(fields.entry[kDownload], "download");
  if (const FieldValue &start = fields.entry[kStart]; start.kind == FieldValue::Kind::string) {
    c.start = shared ? shared->start(start.text)
                     : QDateTime::fromString(SharedTexts::fromUtf8(start.text), Qt::ISODateWithMs);
  }
  const bool now = !c.start.isValid();
  if (now) {
    c.start = QDateTime::currentDateTime();
  }
  if (fields.chainsShape == Shape::other) {
    typeError("chains", "a list");
  }
  if (fields.chainsShape == Shape::expected) {
    if (shared) {
      c.chains = shared->chains(fields.chains);
    } else {
      for (const std::string &element : fields.chains) {
        c.chains.append(QString::fromStdString(element));
      }
    }
  }
  c.rule = optionalText(fields.entry[kRule], "rule", shared);
  c.rulePayload = optionalText(fields.entry[kRulePayload], "rulePayload", shared);
  if (startIsNow) {
    *startIsNow = now;
  }
  return c;
}

Shape shapeOf(const OrderedJson *value, bool (OrderedJson::*expected)() const noexcept) {
  if (!value) {
    return Shape::absent;
  }
  if (value->is_null()) {
    return Shape::null;
  }
  return (value->*expected)() ? Shape::expected : Shape::other;
}

} // namespace

Connection Connection::fromJson(const OrderedJson &entry) {
  ConnectionFields fields;
  for (int i = 0; i < kEntryKeyCount; ++i) {
    if (const OrderedJson *value = field(entry, kEntryKeys[i])) {
      fields.entry[i].set(*value);
    }
  }
  const OrderedJson *metadata = field(entry, "metadata");
  fields.metadataShape = shapeOf(metadata, &OrderedJson::is_object);
  if (fields.metadataShape == Shape::expected) {
    for (int i = 0; i < kMetadataKeyCount; ++i) {
      if (const OrderedJson *value = field(*metadata, kMetadataKeys[i])) {
        fields.metadata[i].set(*value);
      }
    }
  }
  const OrderedJson *chains = field(entry, "chains");
  fields.chainsShape = shapeOf(chains, &OrderedJson::is_array);
  if (fields.chainsShape == Shape::expected) {
    for (const OrderedJson &element : *chains) {
      if (element.is_string()) {
        fields.chains.push_back(element.get<std::string>());
      }
    }
  }
  return fromFields(fields);
}

Connection Connection::copyWithProcess(const std::optional<QString> &icon, const std::optional<QString> &name,
                                       const std::optional<QString> &path) const {
  Connection copy = *this;
  if (icon) {
    copy.iconPath = *icon;
  }
  if (name) {
    copy.process = *name;
  }
  if (path) {
    copy.processPath = *path;
  }
  return copy;
}

QString Connection::outbound() const { return chains.isEmpty() ? kNone : chains.first(); }

bool Connection::isRejected() const { return outbound().toUpper() == QLatin1String("REJECT"); }

bool Connection::isDirect() const { return outbound().toUpper() == QLatin1String("DIRECT"); }

bool Connection::isProxied() const { return !isDirect() && !isRejected() && outbound() != kNone; }

QString Connection::targetHost() const {
  if (host.isEmpty()) {
    return kNone;
  }
  return destinationPort.isEmpty() ? host : host + QLatin1Char(':') + destinationPort;
}

QString Connection::targetIp() const {
  if (destinationIP.isEmpty()) {
    return kNone;
  }
  if (destinationPort.isEmpty()) {
    return destinationIP;
  }
  const QString ip = destinationIP.contains(QLatin1Char(':')) ? QLatin1Char('[') + destinationIP + QLatin1Char(']')
                                                              : destinationIP;
  return ip + QLatin1Char(':') + destinationPort;
}

ConnectionsSnapshot ConnectionsSnapshot::fromJson(const OrderedJson &answer) {
  ConnectionsSnapshot snapshot;
  if (const OrderedJson *list = field(answer, "connections"); list && !list->is_null()) {
    if (!list->is_array()) {
      typeError("connections", "a list");
    }
    snapshot.connections.reserve(qsizetype(list->size()));
    for (const OrderedJson &entry : *list) {
      if (entry.is_object()) {
        snapshot.connections.append(Connection::fromJson(entry));
      }
    }
  }
  for (const auto &[key, total] : {std::pair{"downloadTotal", &snapshot.downloadTotal},
                                   std::pair{"uploadTotal", &snapshot.uploadTotal}}) {
    FieldValue value;
    if (const OrderedJson *member = field(answer, key)) {
      value.set(*member);
    }
    *total = optionalNumber(value, key);
  }
  return snapshot;
}

namespace {

// Reads GET /connections from the reply's bytes as the event reader delivers
// them, straight into one connection's fields at a time: only the members the
// records use are kept, everything else is passed over. Lists and objects
// where a record expects a scalar are kept as JSON text (as the tree reader
// gives them); members repeated in an object take the last value, as in a
// tree. A record's type error is kept until the whole reply has proved to be
// JSON, since bytes that are not JSON read as an empty answer instead.
// What a reader keeps from one reply to the next: the shared texts and the
// records it made by connection id, each with everything it was made from
// but the byte counters (which move on every reply). The core sends its whole list each time, and
// most of it is what it sent the time before.
} // namespace

struct ConnectionsReader::Memory {
  struct Kept {
    Connection connection;
    std::string fields; // everything it was made from but the counters
    bool startIsNow = false;
    std::uint64_t reading = 0; // the last reply that had it
  };
  SharedTexts texts;
  BytesTable<Kept> records;
  std::uint64_t reading = 0;
  qsizetype lastCount = 0;

  // The records of earlier replies that the last one no longer had.
  void forgetUnseen() {
    for (auto it = records.begin(); it != records.end();) {
      it = it->second.reading == reading ? std::next(it) : records.erase(it);
    }
  }
};

namespace {

class ReplyReader {
public:
  ReplyReader(ConnectionsReader::Memory &memory, const QByteArray &reply)
      : m_memory(memory), m_begin(reply.constData()), m_end(reply.constData() + reply.size()) {}

  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using string_t = OrderedJson::string_t;
  using binary_t = OrderedJson::binary_t;

  bool null() {
    if (m_capture) {
      return m_capture->null() && captured();
    }
    return scalar([](FieldValue &v) { v.kind = FieldValue::Kind::null; });
  }
  bool boolean(bool value) {
    if (m_capture) {
      return m_capture->boolean(value) && captured();
    }
    return scalar([value](FieldValue &v) { v.kind = FieldValue::Kind::boolean, v.boolean = value; });
  }
  bool number_integer(number_integer_t value) {
    if (m_capture) {
      return m_capture->number_integer(value) && captured();
    }
    return scalar([value](FieldValue &v) { v.kind = FieldValue::Kind::integer, v.integer = value; });
  }
  bool number_unsigned(number_unsigned_t value) {
    if (m_capture) {
      return m_capture->number_unsigned(value) && captured();
    }
    return scalar([value](FieldValue &v) { v.kind = FieldValue::Kind::integer, v.integer = std::int64_t(value); });
  }
  bool number_float(number_float_t value, const string_t &text) {
    if (m_capture) {
      return m_capture->number_float(value, text) && captured();
    }
    return scalar([value](FieldValue &v) { v.kind = FieldValue::Kind::floating, v.floating = value; });
  }
  bool string_value(std::string_view value) {
    if (m_capture) {
      string_t text(value);
      return m_capture->string(text) && captured();
    }
    if (m_skipDepth == 0 && !m_frames.empty() && m_frames.back() == Frame::chains) {
      m_fields.chains.emplace_back(value);
      return true;
    }
    // A view of the reply lasts as long as the reading; a decoded one is the
    // event reader's and is copied.
    const bool inReply = value.data() >= m_begin && value.data() + value.size() <= m_end;
    return scalar([value, inReply](FieldValue &v) {
      v.kind = FieldValue::Kind::string;
      if (inReply) {
        v.text = value;
      } else {
        v.own(std::string(value));
      }
    });
  }
  bool binary(binary_t &) { return false; } // never in JSON text

  bool start_object(std::size_t size) { return open(true, size); }
  bool start_array(std::size_t size) { return open(false, size); }
  bool end_object() { return close(true); }
  bool end_array() { return close(false); }

  bool key_name(std::string_view name) {
    if (m_capture) {
      string_t text(name);
      return m_capture->key(text);
    }
    if (m_skipDepth > 0) {
      return true;
    }
    m_target = Target::none;
    switch (m_frames.back()) {
    case Frame::answer:
      if (name == "connections") {
        m_target = Target::connections;
      } else if (name == "downloadTotal") {
        m_target = Target::downloadTotal;
      } else if (name == "uploadTotal") {
        m_target = Target::uploadTotal;
      }
      break;
    case Frame::entry:
      if (name == "metadata") {
        m_target = Target::metadata;
      } else if (name == "chains") {
        m_target = Target::chains;
      } else if (const int index = keyIndex<kEntryKeys>(name); index >= 0) {
        m_target = Target::field;
        m_targetField = &m_fields.entry[index];
      }
      break;
    case Frame::metadata:
      if (const int index = keyIndex<kMetadataKeys>(name); index >= 0) {
        m_target = Target::field;
        m_targetField = &m_fields.metadata[index];
      }
      break;
    default:
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

  // The snapshot once the whole reply was read as JSON; throws the first
  // record's type error as the tree reader would.
  ConnectionsSnapshot result() {
    ConnectionsSnapshot snapshot;
    if (!m_answerIsObject) {
      return snapshot;
    }
    if (m_connectionsError) {
      std::rethrow_exception(m_connectionsError);
    }
    if (m_entryError) {
      std::rethrow_exception(m_entryError);
    }
    snapshot.connections = std::move(m_connections);
    snapshot.downloadTotal = optionalNumber(m_downloadTotal, "downloadTotal");
    snapshot.uploadTotal = optionalNumber(m_uploadTotal, "uploadTotal");
    return snapshot;
  }

private:
  // The containers whose members are read; any other is passed over.
  enum class Frame : std::uint8_t { answer, list, entry, metadata, chains };
  // Where the value after a key goes.
  enum class Target : std::uint8_t { none, connections, downloadTotal, uploadTotal, field, metadata, chains };

  std::size_t depth() const { return m_frames.size() + m_skipDepth + m_captureDepth; }

  // The field a value in the current place fills, or nullptr.
  FieldValue *fieldTarget() {
    if (m_frames.empty() || m_skipDepth > 0) {
      return nullptr;
    }
    switch (m_frames.back()) {
    case Frame::answer:
      return m_target == Target::downloadTotal ? &m_downloadTotal
             : m_target == Target::uploadTotal ? &m_uploadTotal
                                               : nullptr;
    case Frame::entry:
    case Frame::metadata:
      return m_target == Target::field ? m_targetField : nullptr;
    default:
      return nullptr;
    }
  }

  // A member that must be a list or an object, given something else.
  void wrongShape() {
    if (m_frames.back() == Frame::answer) {
      startConnections();
      m_connectionsError = std::make_exception_ptr(
          FormatException(QStringLiteral("connection field \"connections\" is not a list")));
    } else if (m_target == Target::metadata) {
      m_fields.metadataShape = Shape::other;
    } else {
      m_fields.chainsShape = Shape::other;
    }
  }

  // Whether the current place holds a member that must be a list or an object.
  bool shapedTarget() const {
    if (m_frames.empty() || m_skipDepth > 0) {
      return false;
    }
    return (m_frames.back() == Frame::answer && m_target == Target::connections) ||
           (m_frames.back() == Frame::entry && (m_target == Target::metadata || m_target == Target::chains));
  }

  template <class Set> bool scalar(Set set) {
    if (FieldValue *target = fieldTarget()) {
      target->text = {};
      set(*target);
      return true;
    }
    if (!shapedTarget()) {
      return true; // passed over (the answer itself when it is not an object)
    }
    FieldValue value;
    set(value);
    if (value.kind != FieldValue::Kind::null) {
      wrongShape();
    } else if (m_frames.back() == Frame::answer) {
      startConnections();
    } else if (m_target == Target::metadata) {
      m_fields.metadataShape = Shape::null;
      m_fields.clearMetadata();
    } else {
      m_fields.chainsShape = Shape::null;
    }
    return true;
  }

  // A capture that is complete hands its text to its field.
  bool captured() {
    if (m_captureDepth == 0 && m_capture) {
      m_captureTarget->kind = FieldValue::Kind::composite;
      m_captureTarget->own(m_captureRoot.dump());
      m_capture.reset();
      m_captureRoot = nullptr;
    }
    return true;
  }

  void startConnections() {
    m_connections.clear();
    m_connections.reserve(m_memory.lastCount);
    m_connectionsError = nullptr;
    m_entryError = nullptr;
  }

  bool open(bool object, std::size_t size) {
    if (depth() + 1 > std::size_t(json::kMaxParseDepth)) {
      m_tooDeep = true;
      return false;
    }
    if (m_capture) {
      ++m_captureDepth;
      return object ? m_capture->start_object(size) : m_capture->start_array(size);
    }
    if (m_frames.empty() && m_skipDepth == 0) {
      m_answerIsObject = object;
      if (object) {
        m_frames.push_back(Frame::answer);
        return true;
      }
    } else if (FieldValue *target = fieldTarget()) {
      m_captureTarget = target;
      m_capture.emplace(m_captureRoot);
      ++m_captureDepth;
      return object ? m_capture->start_object(size) : m_capture->start_array(size);
    } else if (shapedTarget()) {
      const Frame frame = m_frames.back();
      if (frame == Frame::answer && !object) {
        startConnections();
        m_frames.push_back(Frame::list);
        return true;
      }
      if (frame == Frame::entry && m_target == Target::metadata && object) {
        m_fields.metadataShape = Shape::expected;
        m_fields.clearMetadata();
        m_frames.push_back(Frame::metadata);
        return true;
      }
      if (frame == Frame::entry && m_target == Target::chains && !object) {
        m_fields.chainsShape = Shape::expected;
        m_fields.chains.clear();
        m_frames.push_back(Frame::chains);
        return true;
      }
      wrongShape();
    } else if (m_skipDepth == 0 && m_frames.back() == Frame::list && object) {
      m_fields.clear();
      m_frames.push_back(Frame::entry);
      return true;
    }
    ++m_skipDepth;
    return true;
  }

  bool close(bool object) {
    if (m_capture) {
      --m_captureDepth;
      const bool ok = object ? m_capture->end_object() : m_capture->end_array();
      return ok && captured();
    }
    if (m_skipDepth > 0) {
      --m_skipDepth;
      return true;
    }
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    if (frame == Frame::entry && !m_entryError) {
      try {
        m_connections.append(record());
      } catch (const FormatException &) {
        m_entryError = std::current_exception();
      }
    }
    // Back in the enclosing object, the member just closed is done.
    m_target = Target::none;
    return true;
  }

  // Everything fromFields reads but the byte counters, in one string. Written
  // straight into a buffer sized beforehand: this runs for every entry.
  class SignatureWriter {
  public:
    explicit SignatureWriter(char *out) : m_out(out) {}
    static std::size_t room(const FieldValue &value) { return 1 + sizeof(std::uint32_t) + value.text.size() + 8; }
    void field(const FieldValue &value) {
      put(char(value.kind));
      switch (value.kind) {
      case FieldValue::Kind::string:
      case FieldValue::Kind::composite:
        sized(value.text);
        break;
      case FieldValue::Kind::integer:
        bytes(&value.integer, sizeof value.integer);
        break;
      case FieldValue::Kind::floating:
        bytes(&value.floating, sizeof value.floating);
        break;
      case FieldValue::Kind::boolean:
        put(value.boolean ? '1' : '0');
        break;
      case FieldValue::Kind::absent:
      case FieldValue::Kind::null:
        break;
      }
    }
    void sized(std::string_view text) {
      const auto size = static_cast<std::uint32_t>(text.size());
      bytes(&size, sizeof size);
      bytes(text.data(), text.size());
    }
    void put(char c) { *m_out++ = c; }
    char *end() const { return m_out; }

  private:
    void bytes(const void *data, std::size_t size) {
      std::memcpy(m_out, data, size);
      m_out += size;
    }
    char *m_out;
  };

  const std::string &signature() {
    std::size_t room = 2;
    for (const FieldValue &value : m_fields.entry) {
      room += SignatureWriter::room(value);
    }
    for (const FieldValue &value : m_fields.metadata) {
      room += SignatureWriter::room(value);
    }
    for (const std::string &element : m_fields.chains) {
      room += sizeof(std::uint32_t) + element.size();
    }
    m_signature.resize(room);
    SignatureWriter out(m_signature.data());
    for (int i = 0; i < kEntryKeyCount; ++i) {
      if (i != kUpload && i != kDownload) {
        out.field(m_fields.entry[std::size_t(i)]);
      }
    }
    out.put(char(m_fields.metadataShape));
    for (const FieldValue &value : m_fields.metadata) {
      out.field(value);
    }
    out.put(char(m_fields.chainsShape));
    for (const std::string &element : m_fields.chains) {
      out.sized(element);
    }
    m_signature.resize(std::size_t(out.end() - m_signature.data()));
    return m_signature;
  }

  // The record of the entry just read: the one an earlier reply made from
  // the same fields, with this reply's counters, or a new one.
  Connection record() {
    const FieldValue &id = m_fields.entry[kId];
    if (id.kind != FieldValue::Kind::string) {
      return fromFields(m_fields, &m_memory.texts); // no id to know it again by
    }
    const std::string &fields = signature();
    const auto it = m_memory.records.find(std::string_view(id.text));
    if (it != m_memory.records.end() && it->second.fields == fields) {
      ConnectionsReader::Memory::Kept &kept = it->second;
      Connection c = kept.connection;
      c.upload = optionalNumber(m_fields.entry[kUpload], "upload");
      c.download = optionalNumber(m_fields.entry[kDownload], "download");
      if (kept.startIsNow) {
        c.start = QDateTime::currentDateTime();
      }
      kept.reading = m_memory.reading;
      return c;
    }
    bool startIsNow = false;
    Connection c = fromFields(m_fields, &m_memory.texts, &startIsNow);
    ConnectionsReader::Memory::Kept &kept =
        it != m_memory.records.end() ? it->second : m_memory.records[std::string(id.text)];
    kept = {c, fields, startIsNow, m_memory.reading};
    return c;
  }

  ConnectionsReader::Memory &m_memory;
  const char *m_begin;
  const char *m_end;
  std::string m_signature;
  std::vector<Frame> m_frames;
  std::size_t m_skipDepth = 0;
  Target m_target = Target::none;
  FieldValue *m_targetField = nullptr;

  // A list or object in a scalar's place, built as a small tree.
  std::optional<nlohmann::detail::json_sax_dom_parser<OrderedJson>> m_capture;
  OrderedJson m_captureRoot;
  FieldValue *m_captureTarget = nullptr;
  std::size_t m_captureDepth = 0;

  bool m_answerIsObject = false;
  bool m_tooDeep = false;

public:
  bool tooDeep() const { return m_tooDeep; }

private:
  ConnectionFields m_fields;
  QList<Connection> m_connections;
  std::exception_ptr m_connectionsError;
  std::exception_ptr m_entryError;
  FieldValue m_downloadTotal;
  FieldValue m_uploadTotal;
};

} // namespace

ConnectionsSnapshot ConnectionsSnapshot::fromReply(const QByteArray &reply) { return ConnectionsReader().read(reply); }

ConnectionsReader::ConnectionsReader() : m_memory(std::make_unique<Memory>()) {}

ConnectionsReader::~ConnectionsReader() = default;

ConnectionsSnapshot ConnectionsReader::read(const QByteArray &reply) {
  ++m_memory->reading;
  ReplyReader reader(*m_memory, reply);
  const char *begin = reply.constData();
  if (!json::saxRead(begin, begin + reply.size(), reader)) {
    // Too deep, or not JSON at all, is an answer gone wrong, not one without
    // connections.
    if (reader.tooDeep()) {
      throw FormatException(QStringLiteral("JSON is nested deeper than %1 levels").arg(json::kMaxParseDepth));
    }
    throw ControllerAnswerUnreadableException(QStringLiteral("the connection list is not JSON"),
                                              ControllerAnswerUnreadableException::Kind::notJson);
  }
  m_memory->forgetUnseen();
  ConnectionsSnapshot snapshot = reader.result();
  m_memory->lastCount = snapshot.connections.size();
  return snapshot;
}

QCoro::Task<ConnectionsSnapshot> ConnectionsReader::readOnWorker(std::shared_ptr<ConnectionsReader> reader,
                                                                 QByteArray reply) {
  return onWorker([reader = std::move(reader), reply = std::move(reply)] { return reader->read(reply); });
}

const ConnectionsSnapshot &ConnectionsSnapshot::empty() {
  static const ConnectionsSnapshot snapshot;
  return snapshot;
}

ConnectionsSnapshot ConnectionsSnapshot::copyWithConnections(QList<Connection> list) const {
  ConnectionsSnapshot copy;
  copy.connections = std::move(list);
  copy.downloadTotal = downloadTotal;
  copy.uploadTotal = uploadTotal;
  return copy;
}

} // namespace zarv
