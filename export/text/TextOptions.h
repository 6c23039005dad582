// TextOptions: the command-line texts of the text formats' options, read as dez reads them: backslash
// escapes, so that a tab can be typed, and a delimiter that CSV can carry.
#pragma once

#include <optional>
#include <string>

namespace dez {

// ParseEscapes: `text` with \t, \n, \r and \\ turned into tab, LF, CR and backslash. Null with `*error`
// set for a backslash followed by anything else, or by nothing.
std::optional<std::string> ParseEscapes(const std::string &text, std::string *error);

// ParseDelimiter: the CSV delimiter that the --delimiter text names: one character after ParseEscapes
// ("," ";" "|" "\t"). Null with `*error` set, saying what to give instead, for anything else: an empty
// text or several characters, the quote (it quotes values), CR or LF (they end records), or a byte of
// 0x80 or above (it would be part of a UTF-8 character of the output).
std::optional<char> ParseDelimiter(const std::string &text, std::string *error);

}  // namespace dez
