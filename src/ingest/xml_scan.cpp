#include "ingest/xml_scan.hpp"

#include "text/unicode.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq {

namespace {

// Byte classes for the tag scanner, one table lookup each. NUL ends a name too:
// the buffer's terminating NUL is the scanner's end sentinel, and a document
// cannot hold one (checked before any byte is scanned).
enum : unsigned char { BLANK = 1, NAME_END = 2 };
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (unsigned char c : {' ', '\t', '\n', '\r'}) of[c] |= BLANK | NAME_END;
    for (unsigned char c : {'/', '>', '=', '<', '"', '\'', '\0'}) of[c] |= NAME_END;
  }
};
constexpr ByteClasses CLASSES{};

inline bool is_blank(char c) { return CLASSES.of[static_cast<unsigned char>(c)] & BLANK; }
inline bool ends_name(char c) { return CLASSES.of[static_cast<unsigned char>(c)] & NAME_END; }

// The position of the first of two bytes in [from, end), or `end`.
std::size_t find_either(std::string_view s, std::size_t from, char a, char b) {
  const char* base = s.data();
  const void* pa = std::memchr(base + from, a, s.size() - from);
  std::size_t end = pa ? static_cast<std::size_t>(static_cast<const char*>(pa) - base) : s.size();
  const void* pb = std::memchr(base + from, b, end - from);
  return pb ? static_cast<std::size_t>(static_cast<const char*>(pb) - base) : end;
}

bool is_xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// UTF-8 throughout and only characters XML allows; ASCII runs go eight bytes at a time.
bool is_xml_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: none with the high bit set, none below 0x20.
    if (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // signed: also catches bytes >= 0x80
      int mask = _mm_movemask_epi8(low);
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));  // to the first such byte
    }
#endif
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // No byte with the high bit set and none below 0x20.
      if ((w & kHigh) == 0 && ((w - kSpaces) & ~w & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    std::size_t at = i;
    char32_t cp = next_code_point(s, at);
    if (cp == 0xFFFD && at - i == 1) return false;
    if (!is_xml_char(cp)) return false;
    i = at;
  }
  return true;
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* encoding) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* probe = ucnv_open(encoding, &status);
  if (U_FAILURE(status) || !probe) {
    if (probe) ucnv_close(probe);
    return std::nullopt;
  }
  ucnv_close(probe);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), encoding);
  if (text.isBogus()) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The value of encoding="..." in a leading XML declaration, if any.
std::string declared_encoding(std::string_view doc) {
  if (doc.substr(0, 5) != "<?xml") return "";
  std::size_t end = doc.find("?>");
  if (end == std::string_view::npos) return "";
  std::string_view decl = doc.substr(0, end);
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  at += 8;
  while (at < decl.size() && is_blank(decl[at])) ++at;
  if (at >= decl.size() || decl[at] != '=') return "";
  ++at;
  while (at < decl.size() && is_blank(decl[at])) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return "";
  char quote = decl[at++];
  std::size_t close = decl.find(quote, at);
  if (close == std::string_view::npos) return "";
  return ascii_lower(decl.substr(at, close - at));
}

// The character a reference names ("amp", "#228", "#xE4"), or nothing.
std::optional<char32_t> reference_value(std::string_view ref) {
  if (ref == "lt") return U'<';
  if (ref == "gt") return U'>';
  if (ref == "amp") return U'&';
  if (ref == "quot") return U'"';
  if (ref == "apos") return U'\'';
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  bool hex = ref[1] == 'x';
  std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

// Every "&" in the slice starts a known entity or a valid character reference.
bool references_are_valid(std::string_view raw) {
  std::size_t at = raw.find('&');
  while (at != std::string_view::npos) {
    std::size_t semi = raw.find(';', at + 1);
    if (semi == std::string_view::npos || semi - at > 12) return false;
    if (!reference_value(raw.substr(at + 1, semi - at - 1))) return false;
    at = raw.find('&', semi + 1);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {
constexpr std::size_t CHUNK = 256 * 1024;
// Character data without a "<" in sight is handed out in pieces of at least this.
constexpr std::size_t TEXT_PIECE = 64 * 1024;
}  // namespace

XmlScanner::XmlScanner(std::string document) : buf_(std::move(document)), eof_(true) {}

XmlScanner::XmlScanner(Source source) : source_(std::move(source)) {}

XmlScanner::Token XmlScanner::fail(Failure why) {
  if (!failed_) failure_ = why;
  failed_ = true;
  return Token::Error;
}

// Appends the source's next piece, at least as large as what is buffered, so a
// token that keeps needing more is rescanned a logarithmic number of times.
// Unchecked; false on a read error.
bool XmlScanner::read_piece() {
  std::size_t want = std::max(CHUNK, buf_.size() - pos_);
  if (piece_.size() < want) piece_.resize(want);
  long long n = source_(piece_.data(), want);
  if (n < 0) {
    source_failed_ = true;
    return false;
  }
  if (n == 0) eof_ = true;
  buf_.append(piece_.data(), static_cast<std::size_t>(n));
  return true;
}

// Appends everything the source still has, unchecked (for a conversion).
bool XmlScanner::read_rest_raw() {
  while (!eof_) {
    if (!read_piece()) return false;
  }
  return true;
}

// Looks at the first bytes for a byte-order mark and the declared encoding.
bool XmlScanner::prepare() {
  while (!eof_ && buf_.size() < 1024) {
    if (!read_piece()) return false;
  }
  using namespace std::string_view_literals;
  auto starts = [&](std::string_view prefix) { return std::string_view(buf_).substr(0, prefix.size()) == prefix; };
  const char* convert_from = nullptr;
  std::size_t skip = 0;
  std::string encoding;
  if (starts("\xEF\xBB\xBF"sv)) {
    buf_.erase(0, 3);
  } else if (starts("\xFF\xFE"sv) || starts("<\0?\0"sv)) {
    convert_from = "UTF-16LE";
    skip = starts("\xFF\xFE"sv) ? 2 : 0;
  } else if (starts("\xFE\xFF"sv) || starts("\0<\0?"sv)) {
    convert_from = "UTF-16BE";
    skip = starts("\xFE\xFF"sv) ? 2 : 0;
  } else {
    encoding = declared_encoding(buf_);
    if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8") convert_from = encoding.c_str();
  }
  if (convert_from) {
    if (!read_rest_raw()) return false;
    auto converted = convert_to_utf8(std::string_view(buf_).substr(skip), convert_from);
    if (!converted) return false;
    buf_ = std::move(*converted);
  }
  return validate_new_bytes();
}

// Checks the bytes that arrived since the last check; an incomplete UTF-8
// sequence at the very end waits for the next piece.
bool XmlScanner::validate_new_bytes() {
  std::size_t limit = buf_.size();
  if (!eof_) {
    std::size_t i = limit;
    std::size_t continuation = 0;
    while (i > validated_ && continuation < 3 && (static_cast<unsigned char>(buf_[i - 1]) & 0xC0) == 0x80) {
      --i;
      ++continuation;
    }
    if (i > validated_) {
      auto lead = static_cast<unsigned char>(buf_[i - 1]);
      std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (lead >= 0xC0 && length > continuation + 1) limit = i - 1;
    }
  }
  if (!is_xml_utf8(std::string_view(buf_).substr(validated_, limit - validated_))) return false;
  validated_ = limit;
  return true;
}

// Drops what has been read and appends the next piece of the source.
bool XmlScanner::fill() {
  if (eof_ || failed_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    validated_ -= pos_;
    pos_ = 0;
  }
  std::size_t old = buf_.size();
  if (!read_piece()) {
    fail(Failure::Source);
    return false;
  }
  if (!validate_new_bytes()) {
    fail(Failure::Malformed);
    return false;
  }
  return buf_.size() > old;
}

// Open names are copied out of the buffer, which moves as it refills; the
// strings are reused, and element names fit their inline storage.
void XmlScanner::push_open(std::string_view name) {
  if (open_count_ == open_.size()) open_.emplace_back();
  open_[open_count_++].assign(name.data(), name.size());
}

std::string_view XmlScanner::top_open() const { return open_[open_count_ - 1]; }

XmlScanner::Token XmlScanner::next() {
  try {
    return next_token();
  } catch (...) {
    return fail();
  }
}

XmlScanner::Token XmlScanner::next_token() {
  if (failed_) return Token::Error;
  if (done_) return Token::EndOfDocument;
  if (!started_) {
    started_ = true;
    if (!prepare()) return fail(source_failed_ ? Failure::Source : Failure::Malformed);
  }
  if (pending_pop_) {
    --open_count_;
    pending_pop_ = false;
  }
  attributes_.clear();
  if (pending_end_) {
    pending_end_ = false;
    name_ = top_open();
    depth_ = open_count_;
    pending_pop_ = true;
    return Token::EndElement;
  }
  for (;;) {
    if (pos_ >= buf_.size()) {
      if (!eof_) {
        fill();
        if (failed_) return Token::Error;
        continue;
      }
      if (!root_seen_ || !open_count_ == 0) return fail();
      done_ = true;
      return Token::EndOfDocument;
    }
    Step step = Step::Bad;
    Token token = Token::Text;
    const std::size_t available = buf_.size() - pos_;
    if (buf_[pos_] != '<') {
      step = text();
    } else if (available < 2) {
      step = Step::NeedMore;
    } else if (buf_[pos_ + 1] == '/') {
      step = end_tag();
      token = Token::EndElement;
    } else if (buf_[pos_ + 1] == '?') {
      step = skip_until("?>", 2);
    } else if (buf_[pos_ + 1] != '!') {
      step = start_tag();
      token = Token::StartElement;
    } else if (available < 9 && !eof_) {
      step = Step::NeedMore;
    } else {
      std::string_view rest = std::string_view(buf_).substr(pos_);
      if (rest.substr(0, 4) == "<!--") {
        step = skip_until("-->", 4);
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        std::size_t close = buf_.find("]]>", pos_ + 9);
        if (open_count_ == 0) {
          step = Step::Bad;
        } else if (close == std::string::npos) {
          step = Step::NeedMore;
        } else {
          text_ = std::string_view(buf_).substr(pos_ + 9, close - pos_ - 9);
          text_is_cdata_ = true;
          depth_ = open_count_;
          pos_ = close + 3;
          step = Step::Done;
        }
      } else if (rest.substr(0, 9) == "<!DOCTYPE") {
        step = skip_doctype();
      }  // any other "<!" declaration is not XML
    }
    switch (step) {
      case Step::Done:
        return token;
      case Step::Skipped:
        continue;
      case Step::Bad:
        return fail();
      case Step::TooDeep:
        return fail(Failure::TooDeep);
      case Step::NeedMore:
        if (eof_) return fail();  // the document ends inside a token
        fill();
        if (failed_) return Token::Error;
        continue;
    }
  }
}

XmlScanner::Step XmlScanner::text() {
  const char* base = buf_.data();
  const void* lt = std::memchr(base + pos_, '<', buf_.size() - pos_);
  std::size_t end;
  if (lt) {
    end = static_cast<std::size_t>(static_cast<const char*>(lt) - base);
  } else if (eof_) {
    end = buf_.size();
  } else {
    if (validated_ - pos_ < TEXT_PIECE) return Step::NeedMore;
    // Cut a piece off, but not inside a reference nor between CR and LF.
    end = validated_;
    std::size_t window = end - std::min<std::size_t>(end - pos_, 12);
    std::size_t amp = std::string_view(buf_).substr(window, end - window).rfind('&');
    if (amp != std::string_view::npos && buf_.find(';', window + amp) >= end) end = window + amp;
    if (end > pos_ && buf_[end - 1] == '\r') --end;
    if (end <= pos_) return Step::NeedMore;
  }
  std::string_view slice = std::string_view(buf_).substr(pos_, end - pos_);
  pos_ = end;
  if (open_count_ == 0) {
    for (char c : slice) {
      if (!is_blank(c)) return Step::Bad;  // text outside the root element
    }
    return Step::Skipped;
  }
  if (std::memchr(slice.data(), '&', slice.size()) && !references_are_valid(slice)) return Step::Bad;
  text_ = slice;
  text_is_cdata_ = false;
  depth_ = open_count_;
  return Step::Done;
}

XmlScanner::Step XmlScanner::skip_until(std::string_view terminator, std::size_t from) {
  std::size_t close = buf_.find(terminator, pos_ + from);
  if (close == std::string::npos) return Step::NeedMore;
  pos_ = close + terminator.size();
  return Step::Skipped;
}

XmlScanner::Step XmlScanner::start_tag() {
  if (root_seen_ && open_count_ == 0) return Step::Bad;  // a second root element
  attributes_.clear();
  const Step more = eof_ ? Step::Bad : Step::NeedMore;
  // Name and blank runs stop at the NUL that terminates the buffer at the
  // latest, so they need no bounds check inside the loop, only after it.
  const char* const base = buf_.data();
  const char* const end = base + buf_.size();
  const char* p = base + pos_ + 1;
  const char* name_start = p;
  while (!ends_name(*p)) ++p;
  if (p >= end) return more;
  if (p == name_start) return Step::Bad;
  std::string_view name(name_start, static_cast<std::size_t>(p - name_start));
  bool self_closing = false;
  for (;;) {
    const char* blank_start = p;
    while (is_blank(*p)) ++p;
    if (p >= end) return more;
    const bool blank = p != blank_start;
    const char c = *p;
    if (c == '>') {
      ++p;
      break;
    }
    if (c == '/') {
      if (p + 1 >= end) return more;
      if (p[1] != '>') return Step::Bad;
      p += 2;
      self_closing = true;
      break;
    }
    if (!blank) return Step::Bad;  // attributes are separated by blanks
    const char* attr_start = p;
    while (!ends_name(*p)) ++p;
    if (p >= end) return more;
    if (p == attr_start) return Step::Bad;
    std::string_view attr_name(attr_start, static_cast<std::size_t>(p - attr_start));
    while (is_blank(*p)) ++p;
    if (p >= end) return more;
    if (*p != '=') return Step::Bad;
    ++p;
    while (is_blank(*p)) ++p;
    if (p >= end) return more;
    if (*p != '"' && *p != '\'') return Step::Bad;
    const char quote = *p++;
    const char* close = static_cast<const char*>(std::memchr(p, quote, static_cast<std::size_t>(end - p)));
    if (!close) return more;
    bool has_reference = false;
    for (const char* v = p; v < close; ++v) {
      if (*v == '<') return Step::Bad;
      has_reference |= *v == '&';
    }
    std::string_view value(p, static_cast<std::size_t>(close - p));
    if (has_reference && !references_are_valid(value)) return Step::Bad;
    attributes_.emplace_back(attr_name, value);
    p = close + 1;
  }
  if (open_count_ >= MAX_DEPTH) return Step::TooDeep;
  pos_ = static_cast<std::size_t>(p - base);
  push_open(name);
  name_ = name;
  depth_ = open_count_;
  root_seen_ = true;
  pending_end_ = self_closing;
  return Step::Done;
}

XmlScanner::Step XmlScanner::end_tag() {
  const std::size_t n = buf_.size();
  const Step more = eof_ ? Step::Bad : Step::NeedMore;
  std::string_view doc(buf_);
  std::size_t at = pos_ + 2;
  std::size_t name_start = at;
  while (at < n && !ends_name(doc[at])) ++at;
  std::string_view name = doc.substr(name_start, at - name_start);
  while (at < n && is_blank(doc[at])) ++at;
  if (at >= n) return more;
  if (doc[at] != '>') return Step::Bad;
  if (open_count_ == 0 || top_open() != name) return Step::Bad;
  pos_ = at + 1;
  name_ = top_open();
  depth_ = open_count_;
  pending_pop_ = true;
  return Step::Done;
}

// Skips "<!DOCTYPE ...>" with any internal subset in brackets and quoted literals.
XmlScanner::Step XmlScanner::skip_doctype() {
  if (root_seen_) return Step::Bad;
  const std::size_t n = buf_.size();
  std::size_t at = pos_ + 9;
  int brackets = 0;
  while (at < n) {
    char c = buf_[at];
    if (c == '"' || c == '\'') {
      std::size_t close = buf_.find(c, at + 1);
      if (close == std::string::npos) return Step::NeedMore;
      at = close + 1;
      continue;
    }
    if (c == '[') ++brackets;
    if (c == ']') --brackets;
    if (c == '>' && brackets <= 0) {
      pos_ = at + 1;
      return Step::Skipped;
    }
    ++at;
  }
  return Step::NeedMore;
}

std::optional<std::string> XmlScanner::attribute(std::string_view name) const {
  for (const auto& [attr_name, raw] : attributes_) {
    if (attr_name == name) {
      std::string out;
      decode(raw, /*attribute_value=*/true, out);
      return out;
    }
  }
  return std::nullopt;
}

void XmlScanner::append_text(std::string& out) const {
  if (text_is_cdata_) {
    if (text_.find('\r') == std::string_view::npos) {
      out.append(text_);
      return;
    }
    for (std::size_t i = 0; i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '\r') {
        out += '\n';
        if (i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
      } else {
        out += c;
      }
    }
    return;
  }
  decode(text_, /*attribute_value=*/false, out);
}

void XmlScanner::decode(std::string_view raw, bool attribute_value, std::string& out) {
  if (!attribute_value) {
    // Character data: only references and carriage returns need work.
    std::size_t start = 0;
    for (;;) {
      std::size_t i = find_either(raw, start, '&', '\r');
      out.append(raw.data() + start, i - start);
      if (i == raw.size()) return;
      if (raw[i] == '\r') {
        out += '\n';
        start = (i + 1 < raw.size() && raw[i + 1] == '\n') ? i + 2 : i + 1;
        continue;
      }
      std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) {  // unchecked input: keep it as written
        out.append(raw.substr(i));
        return;
      }
      auto value = reference_value(raw.substr(i + 1, semi - i - 1));
      if (value)
        append_utf8(out, *value);
      else
        out.append(raw.substr(i, semi + 1 - i));
      start = semi + 1;
    }
  }
  auto special = [attribute_value](char c) {
    return c == '&' || c == '\r' || (attribute_value && (c == '\n' || c == '\t'));
  };
  std::size_t start = 0;
  std::size_t i = 0;
  const std::size_t n = raw.size();
  while (i < n) {
    char c = raw[i];
    if (!special(c)) {
      ++i;
      continue;
    }
    out.append(raw.data() + start, i - start);
    if (c == '&') {
      std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) {  // unchecked input: keep it as written
        out.append(raw.substr(i));
        return;
      }
      auto value = reference_value(raw.substr(i + 1, semi - i - 1));
      if (value)
        append_utf8(out, *value);
      else
        out.append(raw.substr(i, semi + 1 - i));
      i = semi + 1;
    } else if (c == '\r') {
      out += attribute_value ? ' ' : '\n';
      i += (i + 1 < n && raw[i + 1] == '\n') ? 2 : 1;
    } else {
      out += ' ';  // a tab or line feed in an attribute value is a space
      ++i;
    }
    start = i;
  }
  out.append(raw.data() + start, n - start);
}

}  // namespace tq
