#pragma once

// The settings page: the toolbar, then the sections one below the other in a
// scrolling column. A change of the interface language builds the sections
// again in the new language.

#include <QWidget>

class QBoxLayout;
class QScrollArea;

namespace zarv {

class AppContainer;
class DesktopToolbar;

class SettingsScreen : public QWidget {
  Q_OBJECT
public:
  explicit SettingsScreen(AppContainer &container, QWidget *parent = nullptr);

protected:
  void changeEvent(QEvent *event) override;

private:
  void build();
  static void addSection(QBoxLayout *sections, QWidget *section);

  AppContainer &m_container;
  DesktopToolbar *m_toolbar;
  QScrollArea *m_scroll;
  bool m_rebuildQueued = false;
};

} // namespace zarv
