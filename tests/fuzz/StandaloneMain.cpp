// Runs a fuzz target over a saved corpus (files or folders of files), as a regular test.
#include "FuzzCheck.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// Feeds each readable file to the linked fuzz target in this same process, so a broken FUZZ_CHECK
// aborts the whole run and the closing count appears only when every input held.
int main(int argc, char* argv[]) {
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        QStringList files;
        if (QFileInfo(argv[i]).isDir()) {
            QDirIterator it(argv[i], QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        } else {
            files << QString::fromLocal8Bit(argv[i]);
        }
        // A directory walk has no fixed order; sorting makes a folder's run repeatable.
        files.sort();
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                   size_t(bytes.size()));
            ++inputs;
        }
    }
    // A wrong path or an empty folder must fail, not pass with nothing checked.
    if (inputs == 0) {
        std::fprintf(stderr, "no corpus inputs found\n");
        return 1;
    }
    std::printf("%d passed, 0 failed\n", inputs);
    return 0;
}
