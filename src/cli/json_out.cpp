#include "json_out.h"

#include <cstdio>

namespace varnel::cli {

void PrintJson(const nlohmann::json& doc) {
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace varnel::cli
