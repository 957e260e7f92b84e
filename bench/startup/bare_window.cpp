// The yardstick for the start-up benchmark: a bare Qt Widgets window (a main
// window with one label), built with the same compiler and flags as the
// application.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  auto *label = new QLabel(QStringLiteral("Hello from a bare Qt window"), &window);
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  window.resize(1280, 720);
  window.show();
  return QApplication::exec();
}
