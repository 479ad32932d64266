#pragma once
// The operator as the desktop window answers: status lines into txtStatus,
// real modal dialogs over the main window, and a yield that repaints without
// letting the user start anything.
#include <QPointer>
#include <QString>
#include <functional>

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
    QPointer<QPlainTextEdit> pane_;
    QPointer<QWidget> parent_;
    std::function<void(int, int, long)> progress_;
};

}  // namespace varnel::gui
