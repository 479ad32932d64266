#pragma once
// Turns one attendance record into the line (or lines) of the configured
// payroll format and appends it to the caller's open records file.
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

class BufferedFile;

// The records file and, for NEXAL+ROMIT only, the secondary file
// "TANEXAL.txt". Both are owned and opened by the caller.
struct RecordFiles {
    BufferedFile* records = nullptr;
    BufferedFile* secondary = nullptr;
};

// Whether `name` is one of the fifteen format names FileFormat takes.
bool IsRecordFormat(const std::string& name);

// Formats per Cfg().FileFormat and Cfg().Projects. Throws ProcessingError
// (code 5) for a field that cannot be formatted, writing nothing of the
// record; shows the wrong-format or undefined-project message and throws
// ProgramEnd where the program must end.
void WriteRecordLine(std::string_view terminal, std::string_view enrollment, int32_t state,
                     std::string_view year, std::string_view month, std::string_view day,
                     std::string_view hour, std::string_view minute, std::string_view second,
                     std::string_view workCode, const RecordFiles& files);

}  // namespace varnel
