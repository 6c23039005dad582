/*
 * Turns option text as typed into the bytes it stands for, or into a message that says why it
 * cannot. The delimiter is judged after its escapes are decoded, so a typed \t passes as one tab
 * and a typed \n is refused like a real LF.
 */
#include "export/text/TextOptions.h"

namespace dez {

std::optional<std::string> ParseEscapes(const std::string &text, std::string *error) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // After a final backslash this is NUL, which lands in the default case; the length test there
    // picks the message.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (next) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        *error = i + 1 < text.size() ? "unknown escape \\" + std::string(1, next) + " (known: \\t \\n \\r \\\\)"
                                     : "a backslash ends the text (\\\\ for a backslash)";
        return std::nullopt;
    }
    // Skips the escape's second character: two backslashes and a t give a backslash and a t, not a
    // tab.
    ++i;
  }
  return out;
}

std::optional<char> ParseDelimiter(const std::string &text, std::string *error) {
  std::string why;
  const std::optional<std::string> parsed = ParseEscapes(text, &why);
  if (!parsed) {
    *error = "--delimiter " + text + ": " + why;
    return std::nullopt;
  }
  // Counts bytes, not characters.
  if (parsed->size() != 1) {
    *error = "--delimiter must be one character, such as ; or | or \\t for a tab (given: \"" + text + "\")";
    return std::nullopt;
  }
  const char c = (*parsed)[0];
  if (c == '"') {
    *error = "--delimiter cannot be the quote \", which quotes CSV values";
  } else if (c == '\r' || c == '\n') {
    *error = "--delimiter cannot be CR or LF, which end CSV records";
  } else if (static_cast<unsigned char>(c) >= 0x80) {
    *error = "--delimiter must be an ASCII character: a byte of 0x80 or above is part of a UTF-8 character";
  } else {
    return c;
  }
  return std::nullopt;
}

}  // namespace dez
