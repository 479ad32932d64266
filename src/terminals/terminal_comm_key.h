#pragma once
// The communication key of each terminal: column mCommKey of TRmachines, a
// number the terminal asks for before it talks (0 or empty: none). A secret:
// kept out of the list's cells, the status pane, log.txt and every printout.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "db/database.h"

namespace varnel {

// Creates `path` empty and readable by its owner only when it does not exist
// yet, so that the database SQLite then opens is born private. An existing
// file keeps its mode.
void CreatePrivateFile(const std::string& path);

// mCommKey of every row, by ID; rows without a key are left out.
std::map<int64_t, std::string> ReadCommKeys(db::Database& db);

// Stores `key` (empty: none) for the row with `id`. Throws ProcessingError
// when the statement fails.
void WriteCommKey(db::Database& db, int64_t id, const std::string& key);

// A key as an operator may give it: empty (none) or a decimal 0-999999, the
// range terminals take. nullopt for anything else.
std::optional<std::string> NormalizeCommKey(const std::string& text);

// The key as the terminal client takes it: 0 when `text` is empty or no
// decimal that fits 32 bits.
uint32_t CommKeyValue(const std::string& text);

}  // namespace varnel
