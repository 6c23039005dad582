// Utf8: the check that text handed on as UTF-8 is UTF-8: well-formed sequences only, no surrogates
// (U+D800-U+DFFF) and nothing above U+10FFFF, which glibc's UTF-8 converter lets through. Pure
// functions over a view; used by the text codec on every text that is not plain ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dezhost {

// Utf8ValidPrefix: the length of the longest prefix of `text` that is well-formed UTF-8 (text.size() when
// all of it is).
size_t Utf8ValidPrefix(std::string_view text);

// RepairUtf8: appends `text` to `*out` with each maximal ill-formed part (a byte that cannot start a
// sequence, or the longest start of a sequence that does not go on as it must) replaced by U+FFFD, as
// Unicode recommends and decoders such as browsers and Python do. Returns the number of replacements,
// 0 when `text` was appended unchanged.
size_t RepairUtf8(std::string_view text, std::string *out);

}  // namespace dezhost
