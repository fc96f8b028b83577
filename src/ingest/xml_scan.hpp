// A forward-only XML reader for pulling text out of large Office parts. It reads
// its input in pieces and builds no document tree: a tree of a 50 MB
// document.xml costs several times its size in memory, and extraction time
// with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// Reads a document token by token, checking that it is well-formed as it goes:
// one root element, every end tag matching its start tag, quoted attributes
// separated by blanks, known entities and valid character references, only
// comments, processing instructions and blanks outside the root, UTF-8
// throughout and no characters XML forbids (control characters, U+FFFE, U+FFFF).
// A UTF-8 byte-order mark is skipped; UTF-16 (by byte-order mark or by its "<?"
// pattern) and any other encoding the XML declaration names are converted first.
// Namespaces are not resolved: names are reported as written ("w:p").
// Elements nest at most MAX_DEPTH deep: a deeper start tag is an error of its
// own kind, so memory stays bounded however deep a crafted part nests.
class XmlScanner {
 public:
  enum class Token { StartElement, EndElement, Text, EndOfDocument, Error };
  // Why the scanner gave Error.
  enum class Failure { None, Malformed, TooDeep, Source };

  static constexpr std::size_t MAX_DEPTH = 256;

  // Fills `buffer` with up to `size` bytes: the count, 0 at the end, negative on error.
  using Source = std::function<long long(char* buffer, std::size_t size)>;

  explicit XmlScanner(std::string document);
  explicit XmlScanner(Source source);

  // The next token. A self-closing element gives a start and an end token; long
  // character data may come as several text tokens. After Error or
  // EndOfDocument, the same token again. Never throws.
  Token next();

  // StartElement / EndElement: the element's qualified name.
  std::string_view name() const { return name_; }
  // Open elements including the current one (the root is depth 1). For a text
  // token, the depth of the element that holds it.
  std::size_t depth() const { return depth_; }

  // StartElement: the attributes as written (raw values, between the quotes).
  const std::vector<std::pair<std::string_view, std::string_view>>& raw_attributes() const { return attributes_; }
  // StartElement: an attribute's value with references and blanks decoded.
  std::optional<std::string> attribute(std::string_view name) const;

  // Text: appends the character data, references decoded and CR LF / CR made LF.
  void append_text(std::string& out) const;

  // Decodes an attribute value or a slice of character data.
  static void decode(std::string_view raw, bool attribute_value, std::string& out);

  // After Error: what went wrong.
  Failure failure() const { return failure_; }

  // Views returned by name(), raw_attributes() and the text stay valid until the next call.

 private:
  enum class Step { Done, Skipped, Bad, NeedMore, TooDeep };

  Token next_token();
  Token fail(Failure why = Failure::Malformed);
  bool prepare();
  bool read_piece();
  bool read_rest_raw();
  bool fill();
  bool validate_new_bytes();
  Step start_tag();
  Step end_tag();
  Step skip_until(std::string_view terminator, std::size_t from);
  Step skip_doctype();
  Step text();

  void push_open(std::string_view name);
  std::string_view top_open() const;

  Source source_;
  std::string buf_;
  std::string piece_;          // what the source last delivered
  std::size_t pos_ = 0;        // the next unread byte
  std::size_t validated_ = 0;  // bytes checked as UTF-8 and XML characters
  bool eof_ = false;           // the source has nothing more
  bool started_ = false;

  std::vector<std::string> open_;  // names of the open elements; the first open_count_ are in use
  std::size_t open_count_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
  std::string_view name_;
  std::string_view text_;
  bool text_is_cdata_ = false;
  std::size_t depth_ = 0;
  bool pending_end_ = false;  // a self-closing element still owes its end token
  bool pending_pop_ = false;  // an end token was given; its name leaves the stack next
  bool root_seen_ = false;
  bool done_ = false;
  bool failed_ = false;
  bool source_failed_ = false;  // the source reported an error
  Failure failure_ = Failure::None;
};

}  // namespace tq
