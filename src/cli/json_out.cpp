#include "json_out.h"

#include <cstdio>

namespace varnel::cli {

namespace {
void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}  // namespace

void PrintJson(const nlohmann::json& doc) {
    PrintLine(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PrintJson(const nlohmann::ordered_json& doc) {
    PrintLine(doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace varnel::cli
