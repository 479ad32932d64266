#include "gui_fixture.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <memory>

#include "support/temp_folder.h"

namespace varnel::test {

void OnNextModal(std::function<void(QWidget*)> answer, int ms) {
    auto* timer = new QTimer;
    auto left = std::make_shared<int>(ms / 20);
    QObject::connect(timer, &QTimer::timeout, [timer, left, answer] {
        QWidget* w = QApplication::activePopupWidget();
        if (!w) w = QApplication::activeModalWidget();
        if (w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(w);
            return;
        }
        if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window appeared";
        }
    });
    timer->start(20);
}

ScriptedFileChoice::ScriptedFileChoice(std::deque<std::optional<std::string>> answers)
    : window_(TheOperator()), answers_(std::move(answers)) {
    SetOperator(this);
}

ScriptedFileChoice::~ScriptedFileChoice() {
    if (&TheOperator() == this) SetOperator(&window_);
}

std::optional<std::string> ScriptedFileChoice::ChooseFile(const std::string& filter) {
    filters.push_back(filter);
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

namespace {
std::vector<std::string> StripStamps(const std::string& text, size_t stampLength) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "stamp: message"
        if (line.size() >= stampLength + 2) out.push_back(line.substr(stampLength + 2));
        else if (!line.empty()) out.push_back(line);
        pos = end + 1;
    }
    return out;
}
}  // namespace

std::vector<std::string> LogMessages(const std::string& appFolder) {
    // "dd/MM/yyyy HH:mm:ss: message"
    return StripStamps(ReadFile(appFolder + "log.txt"), 19);
}

std::vector<std::string> PaneMessages(QWidget* window) {
    auto* pane = window->findChild<QPlainTextEdit*>(QStringLiteral("txtStatus"));
    if (!pane) return {};
    // "HH:mm:ss: message"
    return StripStamps(pane->toPlainText().toStdString(), 8);
}

}  // namespace varnel::test

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace varnel::test {

int RunVarnel(const std::string& home, const std::vector<std::string>& args, int timeoutSeconds) {
    std::vector<std::string> argv{std::string(VARNEL_BIN_DIR) + "/varnel"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VARNEL_HOME", home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char*> v;
        for (auto& a : argv) v.push_back(a.data());
        v.push_back(nullptr);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "varnel did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varnel::test
