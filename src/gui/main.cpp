// varnel: the desktop program.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setLayoutDirection(Qt::RightToLeft);
    QLabel label(QStringLiteral("ניהול תקשורת שעונים"));
    label.show();
    return app.exec();
}
