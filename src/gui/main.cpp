// varnel: the desktop program.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

#include "app/app_folder.h"
#include "app/file_size_limit.h"
#include "app/command_line.h"
#include "app/errors.h"
#include "app/operator.h"
#include "frm_main.h"
#include "row_icons.h"

namespace {

constexpr const char* kUsage =
    "usage: varnel [/AUTO] [/USB] [/TEST] [/NODEL] [NOMSG]\n"
    "\n"
    "Opens the main window of Varnel (Hebrew, right to left) on the terminals\n"
    "listed in the application folder's DB.sqlite: check terminals and press the\n"
    "download button, or use the menus and the list's right-click menu. Status\n"
    "lines show in the window's status pane and go to log.txt.\n"
    "\n"
    "Command-line words, matched anywhere in the command line, in any case:\n"
    "  /AUTO    with the window shown, download from every active terminal, then end\n"
    "  /USB     with the window shown, import the USB attendance file chosen in a\n"
    "           file dialog, then end\n"
    "  /TEST    trace each downloaded ZK record in log.txt\n"
    "  /NODEL   keep the records on ZK terminals after downloading\n"
    "  NOMSG    no message boxes during the USB import\n"
    "varnel-cli runs the same jobs, and more, without a window.\n"
    "\n"
    VARNEL_APP_FOLDER_RULE
    "\n"
    "Exit status:\n"
    "  0  the window was closed, or the job ended\n"
    "  1  the program ended on an error it reported\n";

}  // namespace

int main(int argc, char** argv) {
    varnel::ReportFileSizeLimitInsteadOfDying();
    // Before any window system is needed: --help works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    app.setLayoutDirection(Qt::RightToLeft);
    app.setApplicationName(QString::fromUtf8(varnel::kProgramTitle));
    // The desktop entry (varnel.desktop) and its icon belong to this window.
    app.setDesktopFileName(QStringLiteral("varnel"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(varnel::gui::LogoPixmap(size));
    app.setWindowIcon(icon);
    varnel::SetCommandLine(argc, argv);

    varnel::gui::FrmMain window;
    QObject::connect(&window, &varnel::gui::FrmMain::endedAtOnce, &app,
                     [](int code) { QCoreApplication::exit(code); });
    try {
        if (window.Startup() == varnel::gui::FrmMain::StartResult::EndedAtOnce) return 0;
    } catch (const varnel::ProgramEnd&) {
        return 1;  // its message has been shown
    } catch (const std::exception& e) {
        QMessageBox::critical(&window, QString::fromUtf8(varnel::kProgramTitle), QString::fromStdString(e.what()));
        return 1;
    }
    return app.exec();
}
