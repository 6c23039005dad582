// JsonQuoted: a text as a JSON string, for the descriptions dez prints (schema, info, tables); the same
// escapes as the records of the JSON formats.
#pragma once

#include <string>
#include <string_view>

#include "host/Render.h"

namespace dez {

inline std::string JsonQuoted(std::string_view text) {
  std::string out(dezhost::JsonRoom(text.size()), '\0');
  out.resize(static_cast<size_t>(dezhost::RenderJsonString(out.data(), text) - out.data()));
  return out;
}

}  // namespace dez
