#pragma once

// A page that only shows a text, centred on the page background: the page of
// a route whose real page does not exist (yet).

#include <QWidget>

#include <functional>

namespace zarv {

class DesktopI18nContext;

class PlaceholderScreen : public QWidget {
  Q_OBJECT
public:
  // The text is taken again whenever the interface language changes.
  using TextSource = std::function<QString(const DesktopI18nContext &)>;

  explicit PlaceholderScreen(TextSource text, QWidget *parent = nullptr);
  // A fixed text.
  explicit PlaceholderScreen(const QString &text, QWidget *parent = nullptr);

  QString text() const { return m_shown; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  void refresh();

  TextSource m_source;
  QString m_shown;
};

} // namespace zarv
