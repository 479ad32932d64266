#include "app/file_size_limit.h"

#include <csignal>

namespace varnel {

void ReportFileSizeLimitInsteadOfDying() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace varnel
