#include "shared/widgets/plain_text_guard.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QToolTip>
#include <QWindow>

namespace zarv {

namespace {

// Set on a label by setProgramMarkup(); the guard leaves such a label alone.
const char *const kProgramMarkup = "zarvProgramMarkup";

// The toolkit's tooltip is a label of a class of its own, made anew for a tip
// when none is on show and reused for the next text while one is.
bool isTipLabel(const QObject *object) { return object->inherits("QTipLabel"); }

// While showProgramMarkupTip() has the toolkit make a new tip, the tip label
// is polished into a markup one.
bool g_markupTipPending = false;
QPointer<QLabel> g_markupTip;
QPointer<QWidget> g_markupTipOwner;

QLabel *visibleTip() {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && isTipLabel(widget)) {
      return static_cast<QLabel *>(widget);
    }
  }
  return nullptr;
}

void keepPlain(QLabel *label, bool polishing) {
  if (label->property(kProgramMarkup).toBool()) {
    return;
  }
  if (polishing && g_markupTipPending && isTipLabel(label)) {
    label->setProperty(kProgramMarkup, true);
    label->setTextFormat(Qt::RichText);
    g_markupTip = label;
    return;
  }
  if (label->textFormat() != Qt::PlainText) {
    label->setTextFormat(Qt::PlainText);
  }
}

// A window title's "[*]" stands for the mark of unsaved changes and is left
// out of what the desktop shows. The program never uses the mark: a title
// holding one (a name in it) goes to the desktop as it is.
void keepTitleAsTyped(QWidget *widget) {
  if (!widget->isWindow()) {
    return;
  }
  const QString title = widget->windowTitle();
  QWindow *window = widget->windowHandle();
  if (window != nullptr && title.contains(QLatin1String("[*]")) && window->title() != title) {
    window->setTitle(title);
  }
}

class PlainTextGuard : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::Paint:
      // Polished before it is first laid out or shown; painted after any
      // later change of its format.
      if (auto *label = qobject_cast<QLabel *>(watched)) {
        keepPlain(label, event->type() == QEvent::Polish);
      }
      break;
    case QEvent::ToolTip:
      // Another widget's tip would reuse the markup tip on show, markup and all.
      if (g_markupTip && g_markupTip->isVisible() && watched != g_markupTipOwner.data()) {
        g_markupTip->close();
      }
      break;
    case QEvent::Show:
    case QEvent::WindowTitleChange:
      if (watched->isWidgetType()) {
        keepTitleAsTyped(static_cast<QWidget *>(watched));
      }
      break;
    default:
      break;
    }
    return false;
  }
};

} // namespace

ProgramMarkup ProgramMarkup::of(const QString &pattern, const QStringList &texts) {
  ProgramMarkup result;
  QString &out = result.m_markup;
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
      const int number = pattern.at(i + 1).digitValue();
      if (number >= 1 && number <= texts.size()) {
        out += escapedForMarkup(texts.at(number - 1));
        ++i;
        continue;
      }
    }
    out += c;
  }
  return result;
}

void installPlainTextGuard(QApplication &application) {
  application.installEventFilter(new PlainTextGuard(&application));
}

QString escapedForMarkup(const QString &text) {
  QString out;
  out.reserve(text.size() + text.size() / 4);
  // Markup folds a run of blanks into one and drops those that start a line.
  bool foldsBlank = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    bool blank = false;
    switch (c.unicode()) {
    case u'<':
      out += QLatin1String("&lt;");
      break;
    case u'>':
      out += QLatin1String("&gt;");
      break;
    case u'&':
      out += QLatin1String("&amp;");
      break;
    case u'"':
      out += QLatin1String("&quot;");
      break;
    case u'\'':
      out += QLatin1String("&#39;");
      break;
    case u'\r':
      if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
        break;
      }
      Q_FALLTHROUGH();
    case u'\n':
      out += QLatin1String("<br>");
      foldsBlank = true;
      continue;
    case u' ':
    case u'\t':
      out += foldsBlank ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
      blank = true;
      break;
    default:
      out += c;
      break;
    }
    foldsBlank = blank;
  }
  return out;
}

void setProgramMarkup(QLabel *label, const ProgramMarkup &markup) {
  label->setProperty(kProgramMarkup, true);
  label->setTextFormat(Qt::RichText);
  label->setText(markup.markup());
}

bool showsProgramMarkup(const QLabel *label) { return label->property(kProgramMarkup).toBool(); }

void showProgramMarkupTip(const QPoint &globalPos, const ProgramMarkup &markup, QWidget *widget) {
  QLabel *shown = visibleTip();
  if (shown != nullptr && shown != g_markupTip.data()) {
    // A plain tip on show would be reused for the markup, and show its tags.
    shown->close();
  }
  g_markupTipOwner = widget;
  g_markupTipPending = true;
  QToolTip::showText(globalPos, markup.markup(), widget);
  g_markupTipPending = false;
}

QString menuEntryText(const QString &text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QLatin1String("&&"));
  out.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return out;
}

} // namespace zarv
