// Starts like the program does, reports the resident memory once the window is shown, and ends.
// Built twice: with the main window, and with an empty Qt window as the reference.
#include "Probe.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#ifdef WITH_MAIN_WINDOW
#include "untMain.h"
using Window = Tmain;
#else
using Window = QWidget;
#endif

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    Window window;
    window.show();
    QTimer::singleShot(0, &application, [&] {
        std::printf("shown rss_kib=%ld\n", statusKiB("VmRSS"));
        std::fflush(stdout);
        application.quit();
    });
    return application.exec();
}
