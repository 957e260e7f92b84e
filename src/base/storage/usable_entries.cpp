/*
 * Each pass takes a snapshot of the box, parses the list, sorts its entries into usable and
 * unusable ones and, when some are unusable, writes both lists back under the snapshot's
 * generation. A value that is no list, or a write that did not go through, starts another pass
 * from a fresh snapshot. The log and the record for the user follow only a write that succeeded.
 */
#include "base/storage/usable_entries.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/set_aside_values.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

namespace zarv {

namespace {

template <typename List>
int mapsIn(const List &list) {
  int maps = 0;
  for (const OrderedJson &entry : list) {
    maps += entry.is_object() ? 1 : 0;
  }
  return maps;
}

QByteArray textOf(const OrderedJson &value) { return QByteArray::fromStdString(json::dumpCompact(value)); }

} // namespace

UsableEntries readUsableEntries(const BoxLocation &box, const QString &key, const EntryCheck &check) {
  // Lives outside the loop, so a key written in an earlier pass is still reported when a later
  // pass returns, even with an empty list.
  UsableEntries read;
  for (;;) {
    read.entries.clear();
    const BoxSnapshot snapshot(box, {key});
    read.generation = snapshot.generation();
    const std::string *text = snapshot.storedText(key);
    if (text == nullptr) {
      return read;
    }
    OrderedJson stored;
    QString damage;
    try {
      stored = json::parse(*text);
      if (!stored.is_null() && !stored.is_array()) {
        damage = QStringLiteral("not a list");
      }
    } catch (const FormatException &error) {
      damage = error.message();
    }
    if (!damage.isEmpty()) {
      // Of no use as a list at all: kept whole, and the list is read again
      // (as absent, or as a writer stored it meanwhile).
      if (!setAsideStoredText(box, key, *text, damage).isEmpty() && !read.written.contains(key)) {
        read.written.append(key);
      }
      continue;
    }
    if (stored.is_null()) {
      return read;
    }
    std::vector<OrderedJson> kept;
    OrderedJson unusable = OrderedJson::array();
    QStringList reasons;
    for (OrderedJson &entry : stored) {
      std::optional<QString> reason;
      try {
        reason = check(entry);
      } catch (const FormatException &error) {
        // A check that throws FormatException refuses just this entry; any other exception leaves
        // the function before anything is written for this pass.
        reason = error.message();
      }
      if (reason) {
        // Entries sorted so far plus one give the position in the stored list, counted from 1:
        // after two kept and one refused, the next is entry 4. The number is taken before the
        // entry moves into either list.
        reasons.append(QStringLiteral("entry %1: %2").arg(static_cast<qulonglong>(kept.size() + unusable.size() + 1)).arg(*reason));
        unusable.push_back(std::move(entry));
      } else {
        kept.push_back(std::move(entry));
      }
    }
    // A list without unusable entries is returned without a write.
    if (unusable.empty()) {
      read.entries = std::move(kept);
      return read;
    }
    // The generation makes the name one no earlier write took.
    const QString keptAs = key + QStringLiteral(".unreadable-") +
                           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                           QLatin1Char('-') + QString::number(read.generation + 1);
    // The text is built from a copy of `kept`, which is still needed for the result below.
    const std::vector<BoxText> texts{BoxText{key, textOf(OrderedJson(kept)), mapsIn(kept)},
                                     BoxText{keptAs, textOf(unusable), mapsIn(unusable)}};
    if (!writeBoxTexts(box, read.generation, texts)) {
      continue; // written meanwhile: read again
    }
    for (const QString &reason : std::as_const(reasons)) {
      ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                       QStringLiteral("A stored entry of \"%1\" in the box \"%2\" cannot be used (%3); "
                                                      "it was set aside unchanged as \"%4\"")
                                           .arg(key, box.name, reason, keptAs));
    }
    SetAsideValues::instance().record(
        SetAsideValue{box.name, box.path, key, keptAs, reasons.join(QStringLiteral("; ")), true});
    // Counts the write just made: a list read at generation 7 is returned as 8, the number that
    // also ends `keptAs`.
    read.generation += 1;
    read.keptAs = keptAs;
    for (const QString &written : {key, keptAs}) {
      if (!read.written.contains(written)) {
        read.written.append(written);
      }
    }
    read.entries = std::move(kept);
    return read;
  }
}

} // namespace zarv
