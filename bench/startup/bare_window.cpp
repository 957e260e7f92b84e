// The yardstick for the start-up benchmark: a bare Qt Widgets window (a main
// window with one label), built with the same compiler and flags as the
// application. It opens at the size the application opens at on the same
// screen (the work area less a margin, at most 1440 x 920), so that both pay
// for the same window surface in the X server's shared memory.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>

#include <algorithm>

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  auto *label = new QLabel(QStringLiteral("Hello from a bare Qt window"), &window);
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  window.resize(std::clamp(area.width() - (area.width() >= 1000 ? 64 : 16), 1, 1440),
                std::clamp(area.height() - (area.height() >= 760 ? 64 : 16), 1, 920));
  window.show();
  return QApplication::exec();
}
