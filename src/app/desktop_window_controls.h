#pragma once

// The two window buttons at the right end of the title bar: minimise and close.

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace zarv {

class DesktopWindowControls : public QWidget {
  Q_OBJECT
public:
  DesktopWindowControls(std::function<void()> minimizeAction, std::function<void()> closeAction,
                        QWidget *parent = nullptr);

  QAbstractButton *minimizeButton() const { return m_minimize; }
  QAbstractButton *closeButton() const { return m_close; }

protected:
  void changeEvent(QEvent *event) override;

private:
  void retranslate();

  QAbstractButton *m_minimize;
  QAbstractButton *m_close;
};

} // namespace zarv
