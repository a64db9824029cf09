// The least a Qt Widgets program with a window and a tray icon takes: the baseline the
// windowed agent's memory is measured against (bench/idle_memory.sh, which finds it built
// as build/bench/baselines/minimal_tray_window). Runs until ended.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Minimal tray window");
    window.setCentralWidget(new QLabel("A window and a tray icon, nothing else."));
    window.resize(640, 400);
    window.show();
    QPixmap picture(22, 22);
    picture.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(picture)};
    tray.setToolTip("Minimal tray window");
    tray.show();
    return application.exec();
}
