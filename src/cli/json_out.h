#pragma once
// The --json form of a list: one JSON document on stdout, one line.
#include <nlohmann/json.hpp>

namespace varnel::cli {

// Prints `doc` and a line end. Bytes that are not UTF-8 (a name typed in
// another code page) come out as U+FFFD rather than ending the program.
void PrintJson(const nlohmann::json& doc);
// Keys in the order they were added (a table's columns).
void PrintJson(const nlohmann::ordered_json& doc);

}  // namespace varnel::cli
