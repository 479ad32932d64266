#include "qt_operator.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "off_ui_thread.h"

namespace varnel::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QMessageBox::Icon ToQt(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Critical: return QMessageBox::Critical;
        case MessageIcon::Question: return QMessageBox::Question;
        case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// Boxes the callers mark right-to-left read right to left; the others keep
// the ordinary left-to-right order even inside the right-to-left program.
void Prepare(QMessageBox& mb, const MessageBoxSpec& box) {
    mb.setObjectName(QStringLiteral("messageBox"));
    mb.setWindowTitle(Q(box.title));
    mb.setText(Q(box.text));
    mb.setIcon(ToQt(box.icon));
    mb.setLayoutDirection(box.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    mb.setWindowModality(Qt::ApplicationModal);
}

}  // namespace

QString QtFileFilter(const QString& filter) {
    // "description|pattern|description|pattern": each description names its
    // pattern in parentheses already, or gets it added.
    if (!filter.contains(QLatin1Char('|'))) return filter;
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString pattern = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
        if (pattern.isEmpty() || description.contains(QLatin1Char('(') + pattern + QLatin1Char(')')))
            out << description;
        else
            out << description + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

QtOperator::QtOperator(QPlainTextEdit* pane, QWidget* parent)
    : pane_(pane), parent_(parent), home_(std::make_unique<QObject>()) {}

// Lines still queued go with it.
QtOperator::~QtOperator() = default;

void QtOperator::Post(std::function<void()> show) {
    if (OnUiThread()) {
        show();
        return;
    }
    QMetaObject::invokeMethod(home_.get(), std::move(show), Qt::QueuedConnection);
}

template <class R>
R QtOperator::Ask(const std::function<R()>& ask) {
    if (OnUiThread()) return ask();
    R answer{};
    QMetaObject::invokeMethod(home_.get(), [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

void QtOperator::StatusLine(const std::string& line) {
    Post([this, text = Q(line)] { ShowLine(text); });
}

void QtOperator::ShowLine(const QString& line) {
    if (!pane_) return;
    // One line per call; the pane keeps its caret at the end so the newest
    // line is always in view.
    pane_->appendPlainText(line);
    pane_->moveCursor(QTextCursor::End);
    pane_->ensureCursorVisible();
}

void QtOperator::ClearStatus() {
    Post([this] {
        if (pane_) pane_->clear();
    });
}

void QtOperator::Message(const MessageBoxSpec& box) {
    Ask<bool>([&] {
        ShowMessage(box);
        return true;
    });
}

void QtOperator::ShowMessage(const MessageBoxSpec& box) {
    QMessageBox mb(parent_);
    Prepare(mb, box);
    mb.setStandardButtons(QMessageBox::Ok);
    mb.exec();
}

bool QtOperator::AskYesNo(const MessageBoxSpec& box) {
    return Ask<bool>([&] { return ShowYesNo(box); });
}

bool QtOperator::ShowYesNo(const MessageBoxSpec& box) {
    QMessageBox mb(parent_);
    Prepare(mb, box);
    mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    mb.setDefaultButton(QMessageBox::No);
    return mb.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtOperator::Input(const std::string& prompt, const std::string& title,
                                             const std::string& defaultText) {
    return Ask<std::optional<std::string>>([&] { return ShowInput(prompt, title, defaultText); });
}

std::optional<std::string> QtOperator::ShowInput(const std::string& prompt, const std::string& title,
                                                 const std::string& defaultText) {
    QInputDialog dlg(parent_);
    dlg.setObjectName(QStringLiteral("inputBox"));
    dlg.setWindowTitle(Q(title.empty() ? std::string(kProgramTitle) : title));
    dlg.setLabelText(Q(prompt));
    dlg.setTextValue(Q(defaultText));
    dlg.setWindowModality(Qt::ApplicationModal);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.textValue().toStdString();
}

std::optional<std::string> QtOperator::ChooseFile(const std::string& filter) {
    return Ask<std::optional<std::string>>([&] { return ShowFileChoice(filter); });
}

std::optional<std::string> QtOperator::ShowFileChoice(const std::string& filter) {
    const QString path =
        QFileDialog::getOpenFileName(parent_, Q(kProgramTitle), QString(), QtFileFilter(Q(filter)));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

void QtOperator::Yield() {
    // An operation on its own thread leaves the window's thread free: there
    // is nothing to let through.
    if (!OnUiThread()) return;
    // Paint and run timers, but hold back clicks and keys: nothing the user
    // does may start a second operation in the middle of this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtOperator::Progress(int terminal, int terminals, long records) {
    Post([this, terminal, terminals, records] {
        if (progress_) progress_(terminal, terminals, records);
    });
}

}  // namespace varnel::gui
