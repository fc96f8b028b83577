// Plain text of an RTF document, read in-process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tq {

// The document's body text as UTF-8: "\par", "\line" and table cells end lines,
// "\tab" is a tab, hexadecimal escapes are decoded in the document's (or the
// current font's) code page, "\uN" escapes give their character and skip their
// fallback characters, and groups that hold no body text (font, colour and style
// tables, document info, pictures, headers, footers, footnotes, "\*" groups) are
// left out. Nothing when the bytes do not start with "{\rtf". Never throws.
std::optional<std::string> rtf_to_text(std::string_view rtf);

}  // namespace tq
