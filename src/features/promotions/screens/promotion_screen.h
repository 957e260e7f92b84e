#pragma once

// The promotions page: the maker's offers as cards, each opening its link in
// the desktop's browser. The list for the page's language is shown at once
// from the cache when there is one and replaced by the refreshed list.

#include "features/promotions/models/promotion.h"

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class DesktopToolbar;
class PromotionRepository;

class PromotionScreen : public QWidget {
  Q_OBJECT
public:
  explicit PromotionScreen(AppContainer &container, QWidget *parent = nullptr);

  // Opens a promotion's link: only http and https links go to the desktop;
  // any other is refused and logged. Shows "Unable to open link" when it
  // did not open.
  void open(const Promotion &promotion);
  void retry();

protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  void followLanguage();
  void refresh();
  void render();

  AppContainer &m_container;
  PromotionRepository &m_repository;
  std::optional<QString> m_language;
  std::optional<QList<Promotion>> m_entries;
  bool m_failed = false;
  int m_requests = 0;
  DesktopToolbar *m_toolbar;
  QStackedWidget *m_stack;
  QProgressBar *m_progress;
  QPushButton *m_reload;
  QLabel *m_empty;
  QWidget *m_list;
  QVBoxLayout *m_cards;
};

} // namespace zarv
