// Runs the real application object and lets exceptions escape from the
// places the event loop calls into: a widget's event handler, a button's
// slot reached through a mouse click, a queued call and a timer. Prints
// "survived <n>" with the number of failures the log recorded; a process that
// ends any other way did not survive them.

#include "app/zarv_application.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

class ThrowingWidget : public QWidget {
protected:
  void mousePressEvent(QMouseEvent *) override { throw zarv::FormatException(QStringLiteral("from a handler")); }
};

void clickAt(QWidget *widget) {
  const QPointF centre = QRectF(widget->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  zarv::ZarvApplication app(argc, argv);
  ThrowingWidget widget;
  widget.resize(100, 40);
  widget.show();
  QPushButton button(QStringLiteral("Throw"));
  button.resize(100, 40);
  button.show();
  QObject::connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("from a slot"); });

  clickAt(&widget);
  clickAt(&button);
  QMetaObject::invokeMethod(&app, [] { throw zarv::StateError(QStringLiteral("from a queued call")); },
                            Qt::QueuedConnection);
  QTimer::singleShot(0, &app, [] { throw 7; });
  QTimer::singleShot(50, &app, [] { QCoreApplication::quit(); });
  const int status = QCoreApplication::exec();
  // The button still answers after its slot failed.
  clickAt(&button);
  const QStringList lines = zarv::ConnectionLog::instance().entries();
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const QString &line) {
    return line.contains(QStringLiteral("An event handler failed"));
  });
  std::printf("survived %d\n", static_cast<int>(failures));
  for (const QString &line : lines) {
    if (line.contains(QStringLiteral("An event handler failed"))) {
      std::printf("%s\n", qPrintable(line));
    }
  }
  zarv::ConnectionLog::instance().shutdown();
  return status;
}
