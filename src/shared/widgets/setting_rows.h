#pragma once

// The four views every settings card is made of: a titled card of rows, one
// row (title, optional subtitle, optional trailing view, optional click), a
// switch that carries out its change itself, and a trailing label with a
// chevron. The settings tabs, the network-sharing card and the home page's
// listener controls share them so that they look and behave alike.

#include "shared/widgets/setting_switch.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace zarv {

// A card holding its title in small, bold, dim type and then its rows, with a
// thin divider between each two neighbours.
class SettingSection : public QFrame {
  Q_OBJECT
public:
  explicit SettingSection(const QString &title, QWidget *parent = nullptr);

  void setTitle(const QString &title);
  QString title() const;
  // Appends a row; a divider goes in front of every row but the first.
  void addRow(QWidget *row);
  int rowCount() const { return m_rows; }
  int dividerCount() const { return m_rows > 0 ? m_rows - 1 : 0; }

private:
  QLabel *m_title;
  QVBoxLayout *m_body;
  int m_rows = 0;
};

// One line: title and subtitle filling the width, the trailing view at the
// end. A click anywhere on the line runs the click action when there is one.
class SettingRow : public QFrame {
  Q_OBJECT
public:
  SettingRow(const QString &title, const std::optional<QString> &subtitle = std::nullopt, QWidget *trailing = nullptr,
             std::function<void()> onTap = {}, QWidget *parent = nullptr);

  void setTitle(const QString &title);
  // None hides the subtitle line.
  void setSubtitle(const std::optional<QString> &subtitle);
  void setOnTap(std::function<void()> onTap);
  QLabel *titleLabel() const { return m_title; }
  QLabel *subtitleLabel() const { return m_subtitle; }
  QWidget *trailing() const { return m_trailing; }
  bool hasTapAction() const { return static_cast<bool>(m_onTap); }

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  QLabel *m_title;
  QLabel *m_subtitle;
  QWidget *m_trailing;
  std::function<void()> m_onTap;
};

// A short dim text followed by a chevron pointing the reading way.
class SettingChevron : public QLabel {
  Q_OBJECT
public:
  explicit SettingChevron(const QString &label, QWidget *parent = nullptr);

  void setLabel(const QString &label);
  QString label() const { return m_label; }

protected:
  void changeEvent(QEvent *event) override;

private:
  void refresh();

  QString m_label;
};

} // namespace zarv
