#pragma once
// Helpers for the GUI tests: finding widgets by objectName, answering the
// next modal dialog, and reading the activity log.
#include <gtest/gtest.h>

#include <QAction>
#include <QUrl>
#include <QApplication>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace varnel::test {

// Stands in for the desktop's browser (QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void Open(const QUrl& url) { opened << url.toString(); }
};

template <class T>
T* Find(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << "no " << name;
    return w;
}

// Runs `answer` on the next modal widget (dialog, message box) or popup menu
// that appears, from inside its event loop. Gives up after `ms`.
void OnNextModal(std::function<void(QWidget*)> answer, int ms = 10000);

// The lines of log.txt in the application folder, without the time stamp.
std::vector<std::string> LogMessages(const std::string& appFolder);

// The lines of the status pane, without the time stamp.
std::vector<std::string> PaneMessages(QWidget* window);

}  // namespace varnel::test

namespace varnel::test {

// Runs build/bin/varnel with VARNEL_HOME=`home` on the offscreen platform and
// waits for it to end; -1 when it had to be killed after `timeoutSeconds`
// or did not exit normally.
int RunVarnel(const std::string& home, const std::vector<std::string>& args, int timeoutSeconds = 120);

}  // namespace varnel::test
