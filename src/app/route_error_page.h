#pragma once

// What the shell shows in place of a page that could not be built: the
// page's name, a sentence saying it could not be opened and why, in the
// interface language. The failure itself is in the log.

#include <QWidget>

#include <functional>

class QLabel;

namespace zarv {

class DesktopI18nContext;

class RouteErrorPage : public QWidget {
  Q_OBJECT
public:
  // The page's name, taken again at every change of the interface language.
  using NameSource = std::function<QString(const DesktopI18nContext &)>;

  RouteErrorPage(NameSource name, QString reason, QWidget *parent = nullptr);

  QString reason() const { return m_reason; }

protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void retranslate();

  NameSource m_name;
  QString m_reason;
  QLabel *m_title;
  QLabel *m_headline;
  QLabel *m_reasonLabel;
  QLabel *m_logHint;
};

} // namespace zarv
