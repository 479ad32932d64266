// varnel: the desktop program.
#include <QApplication>
#include <QMessageBox>

#include "app/command_line.h"
#include "app/errors.h"
#include "app/operator.h"
#include "frm_main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setLayoutDirection(Qt::RightToLeft);
    app.setApplicationName(QString::fromUtf8(varnel::kProgramTitle));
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
