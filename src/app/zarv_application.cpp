#include "app/zarv_application.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "shared/widgets/plain_text_guard.h"

#include <QEvent>
#include <QMetaEnum>

namespace zarv {

ZarvApplication::ZarvApplication(int &argc, char **argv) : QApplication(argc, argv) {
  // Before any window: names and messages from outside never read as markup.
  installPlainTextGuard(*this);
}

bool ZarvApplication::notify(QObject *receiver, QEvent *event) {
  // Read before the delivery, as cheaply as every event allows: the handler
  // may delete both. A class's meta object outlives its instances.
  const QEvent::Type type = event->type();
  const QMetaObject *meta = receiver != nullptr ? receiver->metaObject() : nullptr;
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    const char *typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    ConnectionLog::instance().record(
        QStringLiteral("ERROR"), QStringLiteral("application"),
        QStringLiteral("An event handler failed (%1 to %2): %3")
            .arg(typeName != nullptr ? QString::fromLatin1(typeName) : QString::number(int(type)),
                 meta != nullptr ? QString::fromLatin1(meta->className()) : QStringLiteral("no receiver"),
                 describeException(std::current_exception())));
  }
  return false;
}

} // namespace zarv
