// The token box through the window, in a process of its own: "Conectar" with the bench row's
// token, keystrokes at its end, the idle box with the caret at its end and at its start,
// append + "Salvar", and the process's peak memory. Prints one line of figures.
#include "app/untMain.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

qint64 nanoseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// This process's CPU time and the wall time of some work, in ns.
struct Spent {
    qint64 cpu, wall;
};

Spent spent(const std::function<void()>& work) {
    const qint64 cpu = nanoseconds(CLOCK_PROCESS_CPUTIME_ID), wall = nanoseconds(CLOCK_MONOTONIC);
    work();
    return {nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - cpu, nanoseconds(CLOCK_MONOTONIC) - wall};
}

long peakKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A key as the window system delivers it, and everything it causes drawn.
void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers = {}, QString text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, text);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
}

// The window left to itself for `ms`: what it spends blinking the caret and drawing.
qint64 idleCpu(int ms) {
    QApplication::processEvents();
    return spent([ms] {
               QEventLoop loop;
               QTimer::singleShot(ms, &loop, &QEventLoop::quit);
               loop.exec();
           })
        .cpu;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    Tmain window;
    window.show();
    QApplication::setActiveWindow(&window);
    window.edtServidor->setText(qEnvironmentVariable("QUORVANTA_TEST_HOST"));
    window.edtPorta->setText(qEnvironmentVariable("QUORVANTA_TEST_PORT"));
    window.edtUsuario->setText(qEnvironmentVariable("QUORVANTA_TEST_ADMIN"));
    window.edtSenha->setText(qEnvironmentVariable("QUORVANTA_TEST_ADMIN_PASSWORD"));
    window.edtBanco->setText(qEnvironmentVariable("QUORVANTA_BENCH_DATABASE"));
    QApplication::processEvents();

    const Spent conectar = spent([&] {
        window.btnConectar->click();
        QApplication::processEvents();
    });
    if (window.qryAccount->State() != DataSetState::Editing)
        return 1;
    const qsizetype size = window.qryAccounttoken->AsString().size();

    DBMemo* memo = window.dbeToken;
    memo->setFocus(Qt::MouseFocusReason);
    key(memo, Qt::Key_End, Qt::ControlModifier);
    const int keys = 9;
    std::vector<qint64> keyCpu;
    for (int i = 0; i < keys; ++i)
        keyCpu.push_back(spent([&] { key(memo, Qt::Key_X, {}, "x"); }).cpu);
    std::sort(keyCpu.begin(), keyCpu.end());

    const int idleMs = 3000;
    const qint64 idleAtEnd = idleCpu(idleMs);
    key(memo, Qt::Key_Home, Qt::ControlModifier);
    const qint64 idleAtStart = idleCpu(idleMs);

    key(memo, Qt::Key_End, Qt::ControlModifier);
    const Spent save = spent([&] {
        key(memo, Qt::Key_Y, {}, "y");
        window.btnSalvar->click();
        QApplication::processEvents();
    });
    if (window.qryAccount->State() != DataSetState::Browsing ||
        window.qryAccounttoken->AsString().size() != size + keys + 1)
        return 2;
    std::printf("conectar_cpu_ns=%lld conectar_ns=%lld key_cpu_ns=%lld key_max_cpu_ns=%lld "
                "idle_end_cpu_ns=%lld idle_start_cpu_ns=%lld idle_ms=%d save_cpu_ns=%lld "
                "save_ns=%lld peak_kib=%ld\n",
                static_cast<long long>(conectar.cpu), static_cast<long long>(conectar.wall),
                static_cast<long long>(keyCpu[keyCpu.size() / 2]),
                static_cast<long long>(keyCpu.back()), static_cast<long long>(idleAtEnd),
                static_cast<long long>(idleAtStart), idleMs, static_cast<long long>(save.cpu),
                static_cast<long long>(save.wall), peakKiB());
    return 0;
}
