#include "app/CommandLine.h"
#include "app/untMain.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // The options are read before the application object exists, so that --help and a wrong
    // option need no screen and never open a window. They are taken as the system gives them:
    // a file name need not be text in the locale's encoding.
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    const auto start = parseCommandLine(arguments);
    if (const auto* exit = std::get_if<EarlyExit>(&start)) {
        std::fputs(exit->text.toLocal8Bit().constData(), exit->toStandardError ? stderr : stdout);
        return exit->code;
    }

    QApplication application(argc, argv);
    const auto window = createMainWindow(std::get<TlsSettings>(start));
    window->show();
    return application.exec();
}
