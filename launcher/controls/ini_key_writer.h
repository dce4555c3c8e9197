// The one routine through which the launcher changes a single key of a text INI file in place:
// the touched line is replaced, revived from a comment or inserted, every other line keeps its
// bytes (carriage returns before line feeds are dropped), and the file always ends with a line
// feed.
#pragma once

#include <string>

namespace vantor::launcher::controls {

// The file text after setting `key` = `value` in `section` of `text` (empty text: a new file).
std::string ini_set_key_text(const std::string& text, const char* section, const char* key, const char* value);
// A section, key or value holding a carriage return or line feed would add lines of its own
// (a pad named "x\n[KeyMap]" would start a section): such a write is refused.
bool ini_write_args_ok(const char* section, const char* key, const char* value);

}  // namespace vantor::launcher::controls
