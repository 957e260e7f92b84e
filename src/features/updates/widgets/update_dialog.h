#pragma once

// The modal update dialog: the offer, or the progress of the running update
// once one started. It follows the update manager and rebuilds on each of
// its changes.

#include "features/updates/models/update_info.h"

#include <QDialog>
#include <QPointer>

class QVBoxLayout;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class UpdateManager;

class UpdateDialog : public QDialog {
  Q_OBJECT
public:
  UpdateDialog(UpdateManager &manager, UpdateInfo offer, QWidget *parent = nullptr);

  const UpdateInfo &offer() const { return m_offer; }
  bool started() const { return m_started; }
  // Escape and the window's close: refused for a forced offer.
  void reject() override;

protected:
  void changeEvent(QEvent *event) override;

private:
  void rebuild();
  QWidget *buildOfferView();
  QWidget *buildProgressView(const UpdateProgress &progress);
  void updateProgressView(const UpdateProgress &progress);
  void update();
  void cancel();
  void onManagerChanged();

  UpdateManager &m_manager;
  UpdateInfo m_offer;
  bool m_started;
  bool m_wasInstalling;
  QVBoxLayout *m_layout;
  QPointer<QWidget> m_content;
  QString m_kind;
  bool m_languageChanged = false;
};

// Opens the update dialog for `info` (or for the offer already in hand)
// unless one is open; completes when it has closed.
QCoro::Task<void> showUpdateDialog(QWidget *parent, UpdateManager &manager, UpdateInfo info);

} // namespace zarv
