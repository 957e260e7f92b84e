#pragma once

// An outlined toolbar button with an icon and a label. Its colours follow its
// state: disabled (no action) dim, danger red, active blue, otherwise the
// secondary text colour; danger wins over active.

#include <QAbstractButton>

#include <functional>

namespace zarv {

class ToolbarButton : public QAbstractButton {
  Q_OBJECT
public:
  using Action = std::function<void()>;

  // `icon` names a drawing of LucideIcon (empty for none).
  ToolbarButton(const QString &label, Action onPressed, const QString &icon = QString(), bool danger = false,
                bool active = false, QWidget *parent = nullptr);

  void setLabel(const QString &label);
  QString label() const { return text(); }
  // An empty action disables the button.
  void setOnPressed(Action onPressed);
  // Another drawing of LucideIcon (empty for none).
  void setIconName(const QString &icon);
  void setDanger(bool danger);
  void setActive(bool active);
  bool isDanger() const { return m_danger; }
  bool isActive() const { return m_active; }

  // The colours the button is drawn in now.
  QColor foregroundColor() const;
  QColor fillColor() const;

  // Compact: the icon alone, the label as the tooltip, for a bar too narrow
  // for every label. A button without an icon stays whole.
  void setCompact(bool compact);
  bool isCompact() const { return m_compact && !m_icon.isEmpty(); }
  // The width with the label, compact or not.
  int fullWidth() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  Action m_onPressed;
  QString m_icon;
  bool m_danger = false;
  bool m_active = false;
  bool m_compact = false;
};

} // namespace zarv
