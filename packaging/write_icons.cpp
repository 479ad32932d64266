// Writes the program's own logo (the one its window shows) as the PNG icons
// of the desktop menu: OUT/NxN/apps/varnel.png for every size N given.
//   varnel_write_icons OUT N [N...]
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "row_icons.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: varnel_write_icons OUT N [N...]\n", stderr);
        return 2;
    }
    // Painting needs no display: the build machine may have none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "varnel_write_icons: bad size %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = folder + QStringLiteral("/varnel.png");
        if (!QDir().mkpath(folder) || !varnel::gui::LogoPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "varnel_write_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
