#pragma once

// What a word-wrapping label shows, for tests of widgets: the lines of its
// text at `width` pixels, as the label lays them out.

#include <QLabel>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

namespace zarv::test {

inline QStringList wrappedLabelLines(const QLabel *label, int width) {
  QString text = label->text();
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

} // namespace zarv::test
