#pragma once
// The operator as the desktop window answers: status lines into txtStatus,
// real modal dialogs over the main window, and a yield that repaints without
// letting the user start anything. A terminal operation on its own thread
// may call it too: lines and progress are posted to the window's thread in
// the order they were made, and a dialog is shown there while the operation
// waits for its answer.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/operator.h"

class QPlainTextEdit;
class QWidget;

namespace varnel::gui {

// A file filter in the "description|pattern" form as the file dialog wants
// it ("DAT (*.dat) | *.dat" gives "DAT (*.dat)"); other filters stand.
QString QtFileFilter(const QString& filter);

class QtOperator : public varnel::Operator {
public:
    // `pane` is the status pane; `parent` the window dialogs belong to.
    QtOperator(QPlainTextEdit* pane, QWidget* parent);
    ~QtOperator() override;

    void StatusLine(const std::string& line) override;
    void ClearStatus() override;
    void Message(const MessageBoxSpec& box) override;
    bool AskYesNo(const MessageBoxSpec& box) override;
    std::optional<std::string> Input(const std::string& prompt, const std::string& title,
                                     const std::string& defaultText) override;
    std::optional<std::string> ChooseFile(const std::string& filter) override;
    void Yield() override;
    void Progress(int terminal, int terminals, long records) override;

    // Where Progress reports go (the window's progress display).
    void SetProgressSink(std::function<void(int, int, long)> sink) { progress_ = std::move(sink); }

private:
    // Runs `show` on the window's thread: at once there, otherwise posted
    // behind the lines already sent.
    void Post(std::function<void()> show);
    // Runs `ask` on the window's thread and returns its answer; from another
    // thread the caller waits for it.
    template <class R>
    R Ask(const std::function<R()>& ask);

    void ShowLine(const QString& line);
    void ShowMessage(const MessageBoxSpec& box);
    bool ShowYesNo(const MessageBoxSpec& box);
    std::optional<std::string> ShowInput(const std::string& prompt, const std::string& title,
                                         const std::string& defaultText);
    std::optional<std::string> ShowFileChoice(const std::string& filter);

    QPointer<QPlainTextEdit> pane_;
    QPointer<QWidget> parent_;
    std::function<void(int, int, long)> progress_;
    // Lives on the window's thread: what is posted runs there.
    std::unique_ptr<QObject> home_;
};

}  // namespace varnel::gui
