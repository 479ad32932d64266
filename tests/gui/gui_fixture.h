#pragma once
// Helpers for the GUI tests: finding widgets by objectName, answering the
// next modal dialog, and reading the activity log.
#include <gtest/gtest.h>

#include <QAction>
#include <QUrl>
#include <QApplication>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/operator.h"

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

// The window's operator with the file choice answered from a script instead
// of a real file dialog (which is slow and unpredictable under a loaded
// machine); everything else still reaches the window. Installed for the
// life of the object, over the operator installed before it.
class ScriptedFileChoice : public Operator {
public:
    explicit ScriptedFileChoice(std::deque<std::optional<std::string>> answers);
    ~ScriptedFileChoice() override;

    void StatusLine(const std::string& line) override { window_.StatusLine(line); }
    void ClearStatus() override { window_.ClearStatus(); }
    void Message(const MessageBoxSpec& box) override { window_.Message(box); }
    bool AskYesNo(const MessageBoxSpec& box) override { return window_.AskYesNo(box); }
    std::optional<std::string> Input(const std::string& prompt, const std::string& title,
                                     const std::string& defaultText) override {
        return window_.Input(prompt, title, defaultText);
    }
    // The next scripted answer (nullopt, as for Cancel, when none is left).
    std::optional<std::string> ChooseFile(const std::string& filter) override;
    void Yield() override { window_.Yield(); }
    void Progress(int terminal, int terminals, long records) override {
        window_.Progress(terminal, terminals, records);
    }

    // The filter of every file choice asked for, in order.
    std::vector<std::string> filters;

private:
    Operator& window_;
    std::deque<std::optional<std::string>> answers_;
};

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
