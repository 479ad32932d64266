#pragma once
// The seam between the core and whoever sits at the PC: the desktop window
// answers with real dialogs, varnel-cli prints and never waits, tests answer
// from a script. Everything the core tells or asks a person goes through here.
#include <optional>
#include <string>

namespace varnel {

// Title of every message box that does not name its own.
inline constexpr const char* kProgramTitle = "Varnel";

enum class MessageIcon { None, Information, Warning, Critical, Question };

struct MessageBoxSpec {
    std::string text;
    std::string title = kProgramTitle;
    MessageIcon icon = MessageIcon::None;
    bool rightToLeft = false;
};

class Operator {
public:
    virtual ~Operator() = default;
    // One finished status-pane line ("HH:mm:ss: message"), without line end.
    virtual void StatusLine(const std::string& line) = 0;
    // Clears the status pane.
    virtual void ClearStatus() {}
    // Modal message box with an OK button; returns when it is closed.
    virtual void Message(const MessageBoxSpec& box) = 0;
    // Yes/No question; true for Yes. Nobody there means No.
    virtual bool AskYesNo(const MessageBoxSpec& box) = 0;
    // Input box; nullopt when cancelled or nobody is there.
    virtual std::optional<std::string> Input(const std::string& prompt, const std::string& title,
                                             const std::string& defaultText) = 0;
    // Open-file dialog with a filter such as "DAT (*.dat)"; nullopt when cancelled.
    virtual std::optional<std::string> ChooseFile(const std::string& filter) = 0;
    // Let the window repaint (the fixed yield points of long operations).
    virtual void Yield() {}
    // Progress of a long terminal operation: terminal n of m, records so far.
    virtual void Progress(int /*terminal*/, int /*terminals*/, long /*records*/) {}
};

// The program-wide operator. Never null: a console operator is installed
// until someone sets another.
Operator& TheOperator();
// Installs `op` (not owned); nullptr restores the console operator.
void SetOperator(Operator* op);

// Prints status lines on stdout and message boxes on stderr; never waits.
class ConsoleOperator : public Operator {
public:
    void StatusLine(const std::string& line) override;
    void Message(const MessageBoxSpec& box) override;
    bool AskYesNo(const MessageBoxSpec& box) override;
    std::optional<std::string> Input(const std::string& prompt, const std::string& title,
                                     const std::string& defaultText) override;
    std::optional<std::string> ChooseFile(const std::string& filter) override;
};

}  // namespace varnel
