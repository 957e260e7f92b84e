#pragma once

// The program's application object. An exception that escapes an event
// handler or a slot run from the event loop is logged and the event counts
// as not handled, instead of ending the program with whatever the user had
// not saved yet. Every label and tooltip shows its text as typed (see
// shared/widgets/plain_text_guard.h).

#include <QApplication>

namespace zarv {

class ZarvApplication : public QApplication {
  Q_OBJECT
public:
  ZarvApplication(int &argc, char **argv);

  bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace zarv
