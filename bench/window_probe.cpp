// Starts like the program does, reports the resident memory once the window is shown, and ends.
// Built three times: with the main window; with an empty Qt window, the reference; and with a
// window showing one line of text, which needs the font set-up that an empty window never does.
#include "Probe.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#ifdef WITH_MAIN_WINDOW
#include "app/untMain.h"
using Window = Tmain;
#elif defined(WITH_LABEL)
#include <QLabel>
struct Window : QWidget {
    QLabel caption{QStringLiteral("Servidor:"), this};
};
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
