#pragma once

// The texts of the start-up view and of the tray's own entries, each given by
// its English and Chinese text, with the fourteen other languages in one table.

#include <QString>

#include <array>
#include <span>

namespace zarv {

struct DesktopTextRow {
  const char *en;
  const char *zh;
  // ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id
  std::array<const char *, 14> others;
};

std::span<const DesktopTextRow> desktopTextRows();

// The text of an English/Chinese pair in a language code; English when the
// language or the text is unknown.
QString desktopTextIn(const QString &en, const QString &zh, const QString &language);
// desktopTextIn() in the active interface language.
QString desktopText(const QString &en, const QString &zh);

} // namespace zarv
