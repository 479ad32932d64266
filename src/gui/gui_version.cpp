// Keeps the GUI library non-empty; reports the Qt version the program runs on.
#include <QtGlobal>

namespace varnel::gui {
const char* QtRuntimeVersion() { return qVersion(); }
}  // namespace varnel::gui
