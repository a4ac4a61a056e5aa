// The whole "Conectar" as a process: start, type the settings, connect, load the row, end.
#include "app/untMain.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    Tmain window;
    window.show();
    window.edtServidor->setText(qEnvironmentVariable("QUORVANTA_TEST_HOST"));
    window.edtPorta->setText(qEnvironmentVariable("QUORVANTA_TEST_PORT"));
    window.edtUsuario->setText(qEnvironmentVariable("QUORVANTA_TEST_ADMIN"));
    window.edtSenha->setText(qEnvironmentVariable("QUORVANTA_TEST_ADMIN_PASSWORD"));
    window.edtBanco->setText(qEnvironmentVariable("QUORVANTA_BENCH_DATABASE"));
    // Stays a failure unless the click below leaves the row in editing.
    int result = 1;
    // Fires once exec() is running, because a quit() before that would not end the loop.
    QTimer::singleShot(0, &application, [&] {
        window.btnConectar->click();
        // Read as soon as click() returns, so connecting and loading must be finished within the
        // click.
        result = window.qryAccount->State() == DataSetState::Editing ? 0 : 1;
        application.quit();
    });
    application.exec();
    return result;
}
