#pragma once
#include <string>

namespace varnel {

// Appends "dd/MM/yyyy HH:mm:ss: message" + CR LF to log.txt in the
// application folder, opening and closing the file for every line so the log
// is complete on disk after each message. Throws ProcessingError when the
// log cannot be written (the reporting operation handles it as its own).
void WriteLog(const std::string& message);

// "HH:mm:ss: message" on the operator's status pane, then WriteLog(message).
void ShowStatus(const std::string& message);

}  // namespace varnel
