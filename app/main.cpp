#include "untMain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    Tmain window;
    window.show();
    return application.exec();
}
