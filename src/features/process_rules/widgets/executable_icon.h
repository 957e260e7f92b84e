#pragma once

// An executable's icon in a square with rounded corners; a generic
// application glyph on the dark surface when there is no icon file or it
// cannot be read as an image.

#include <QPixmap>
#include <QWidget>

#include <optional>

namespace zarv {

class ExecutableIcon : public QWidget {
  Q_OBJECT
public:
  ExecutableIcon(const std::optional<QString> &iconPath, int size, QWidget *parent = nullptr);

  void setIconPath(const std::optional<QString> &iconPath);
  // Whether the placeholder is drawn instead of an image.
  bool showsFallback() const { return m_image.isNull(); }

  QSize sizeHint() const override { return {m_size, m_size}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  int m_size;
  QString m_path;
  QPixmap m_image;
};

} // namespace zarv
