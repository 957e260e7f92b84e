#pragma once

// The application's own select field. It shows the selected option's label in
// one line and opens its option list in an overlay over the window, below the
// field or above it, whichever has room. The field keeps no application state:
// the owner passes the value and options in and receives choices through the
// callback (and sets the new value itself).

#include <QColor>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace zarv {

class OverflowTooltipText;

struct DesktopDropdownOption {
  QVariant value;
  QString label;
  // A shorter text shown in the field while this option is selected.
  std::optional<QString> selectedLabel;
  bool enabled = true;
  // A coloured dot drawn before the label, in the list and in the field;
  // none while invalid. Painted, so it shows whatever fonts are installed.
  QColor mark;

  bool operator==(const DesktopDropdownOption &other) const = default;
};

struct DesktopDropdownDecoration {
  QString labelText; // drawn on the field's frame; empty for none
  QString hintText;  // shown in the field while nothing is selected

  bool operator==(const DesktopDropdownDecoration &other) const = default;
};

struct DesktopDropdownTextStyle {
  std::optional<qreal> pixelSize; // absent: 14 px
  QFont::Weight weight = QFont::Normal;
};

class DesktopDropdown : public QWidget {
  Q_OBJECT
public:
  using OnChanged = std::function<void(const QVariant &)>;

  explicit DesktopDropdown(QWidget *parent = nullptr);
  ~DesktopDropdown() override;

  template <typename T> static DesktopDropdownOption option(const T &value, const QString &label,
                                                           std::optional<QString> selectedLabel = std::nullopt,
                                                           bool enabled = true) {
    return DesktopDropdownOption{QVariant::fromValue(value), label, std::move(selectedLabel), enabled, QColor()};
  }

  // Changing any input closes an open list after the next frame; setting
  // identical inputs leaves it open.
  void setValue(const QVariant &value);
  QVariant value() const { return m_value; }
  void setOptions(const QList<DesktopDropdownOption> &options);
  const QList<DesktopDropdownOption> &options() const { return m_options; }
  // An empty callback disables the field.
  void setOnChanged(OnChanged onChanged);
  void setDecoration(const DesktopDropdownDecoration &decoration);
  // Absent: the default small text (12 px).
  void setTextStyle(std::optional<DesktopDropdownTextStyle> style);
  void setMenuMaxHeight(qreal height);

  // The first option whose value equals the value, or -1.
  int selectedIndex() const;
  bool isOpen() const { return !m_overlay.isNull(); }
  // The list panel in the window's coordinates while open.
  QRect menuGeometry() const;
  // The label of the selected option as the field shows it; empty when
  // nothing is selected.
  QString selectedText() const;
  // The mark of the selected option; invalid when it has none or nothing is
  // selected.
  QColor selectedMark() const;
  // The label drawn on the field's frame.
  const QString &fieldLabel() const { return m_decoration.labelText; }
  // A choice can be made: there is a callback for it.
  bool isInteractive() const { return static_cast<bool>(m_onChanged); }
  // The text the field shows and its tooltip, as a person sees them.
  QString displayedText() const;
  QString displayedTooltip() const;
  bool showsHint() const;

  // Opens the list when closed, closes it when open.
  void toggle();
  void close();

  // Height of one list item for a text style.
  static qreal itemHeight(const std::optional<DesktopDropdownTextStyle> &style);
  // Where the list goes for a field rectangle inside an overlay of the given
  // size; nothing when there is no room.
  static std::optional<QRectF> placeMenu(const QRectF &field, const QSizeF &overlay, qreal bottomInset, qreal itemHeight,
                                         int optionCount, qreal menuMaxHeight);

  // The width at which every option's field text shows uncut.
  int widthForOptions() const;
  // The width at which every option shows uncut in the open list.
  int menuWidthForOptions() const;
  // The list placed under the field, widened to `wanted` where the field is
  // narrower, within a window that wide.
  static QRect widenedMenu(const QRect &menu, int windowWidth, bool rightToLeft, int wanted);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void open();
  void choose(int index);
  void closeAfterNextFrame();
  void refreshField();
  void placeText();
  QFont fieldFont() const;
  // Tells assistive technology that the list opened or closed.
  void announceExpanded();

  QVariant m_value;
  QList<DesktopDropdownOption> m_options;
  OnChanged m_onChanged;
  DesktopDropdownDecoration m_decoration;
  std::optional<DesktopDropdownTextStyle> m_textStyle;
  qreal m_menuMaxHeight = 288;
  OverflowTooltipText *m_text = nullptr;
  QPointer<QWidget> m_overlay;
  QPointer<QWidget> m_watchedWindow;
  QPointer<QWidget> m_focusBeforeOpen;
  QRect m_menuGeometry;
  QString m_announcedValue;
};

} // namespace zarv
