/*
 * Turns RTF bytes into UTF-8 text in a single forward pass. Braces push and pop a copied group
 * state, backslashes lead to control words or symbols, and other bytes gather in a pending run.
 * That run is decoded with the code page of the font in force when the code page changes, a
 * character is emitted directly or a group opens or closes, so output keeps the order of the
 * input. Code pages are looked up as text arrives, so a font's table entry has to come before the
 * text that uses it.
 */
#include "ingest/rtf_text.hpp"

#include "text/unicode.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tq {

namespace {

enum class Action {
  Text,          // emits `cp`
  Break,         // ends a line
  Destination,   // a group of no body text: skip it
  Unicode,       // \uN
  UnicodeSkip,   // \ucN
  Binary,        // \binN: N raw bytes follow
  Font,          // \fN
  FontCharset,   // \fcharsetN
  FontCodePage,  // \cpgN
  DocCodePage,   // \ansicpgN
  DocAnsi,
  DocMac,
  DocPc,
  DocPca,
  DefaultFont,  // \deffN
  Plain,        // \plain resets the font
  Upr,          // \upr: an ANSI part, then the same text in \ud
  Ud,
};

// The code point matters for Text rules only; the other rules carry 0.
struct WordRule {
  const char* word;
  Action action;
  char32_t cp;
};

// Control words that matter for the text; every other word is formatting.
static const WordRule RTF_WORDS[] = {
    {"par", Action::Break, 0},
    {"line", Action::Break, 0},
    {"sect", Action::Break, 0},
    {"page", Action::Break, 0},
    {"cell", Action::Break, 0},
    {"nestcell", Action::Break, 0},
    {"tab", Action::Text, U'\t'},
    {"emdash", Action::Text, U'\u2014'},
    {"endash", Action::Text, U'\u2013'},
    {"emspace", Action::Text, U'\u2003'},
    {"enspace", Action::Text, U'\u2002'},
    {"qmspace", Action::Text, U'\u2005'},
    {"bullet", Action::Text, U'\u2022'},
    {"lquote", Action::Text, U'\u2018'},
    {"rquote", Action::Text, U'\u2019'},
    {"ldblquote", Action::Text, U'\u201C'},
    {"rdblquote", Action::Text, U'\u201D'},
    {"zwj", Action::Text, U'\u200D'},
    {"zwnj", Action::Text, U'\u200C'},
    {"ltrmark", Action::Text, U'\u200E'},
    {"rtlmark", Action::Text, U'\u200F'},
    {"u", Action::Unicode, 0},
    {"uc", Action::UnicodeSkip, 0},
    {"bin", Action::Binary, 0},
    {"f", Action::Font, 0},
    {"fcharset", Action::FontCharset, 0},
    {"cpg", Action::FontCodePage, 0},
    {"ansicpg", Action::DocCodePage, 0},
    {"ansi", Action::DocAnsi, 0},
    {"mac", Action::DocMac, 0},
    {"pc", Action::DocPc, 0},
    {"pca", Action::DocPca, 0},
    {"deff", Action::DefaultFont, 0},
    {"plain", Action::Plain, 0},
    {"upr", Action::Upr, 0},
    {"ud", Action::Ud, 0},
    // Tables, metadata, pictures and page furniture: nothing a reader sees as body
    // text (the DOCX reader leaves headers, footers and footnotes out as well).
    {"fonttbl", Action::Destination, 0},
    {"colortbl", Action::Destination, 0},
    {"stylesheet", Action::Destination, 0},
    {"info", Action::Destination, 0},
    {"pict", Action::Destination, 0},
    {"nonshppict", Action::Destination, 0},
    {"shpinst", Action::Destination, 0},
    {"objdata", Action::Destination, 0},
    {"objclass", Action::Destination, 0},
    {"fldinst", Action::Destination, 0},
    {"header", Action::Destination, 0},
    {"headerl", Action::Destination, 0},
    {"headerr", Action::Destination, 0},
    {"headerf", Action::Destination, 0},
    {"footer", Action::Destination, 0},
    {"footerl", Action::Destination, 0},
    {"footerr", Action::Destination, 0},
    {"footerf", Action::Destination, 0},
    {"footnote", Action::Destination, 0},
    {"annotation", Action::Destination, 0},
    {"listtable", Action::Destination, 0},
    {"listoverridetable", Action::Destination, 0},
    {"revtbl", Action::Destination, 0},
    {"rsidtbl", Action::Destination, 0},
    {"filetbl", Action::Destination, 0},
    {"generator", Action::Destination, 0},
    {"xmlnstbl", Action::Destination, 0},
    {"themedata", Action::Destination, 0},
    {"colorschememapping", Action::Destination, 0},
    {"latentstyles", Action::Destination, 0},
    {"datastore", Action::Destination, 0},
    {"pgdsctbl", Action::Destination, 0},
};

// Windows character sets of \fcharset and the code pages they stand for. 0 (ANSI)
// and 1 (default) mean the document's own code page.
struct CharsetCodePage {
  int charset;
  int codepage;
};
static const CharsetCodePage RTF_CHARSETS[] = {
    {77, 10000}, {128, 932},  {129, 949},  {130, 1361}, {134, 936}, {136, 950},  {161, 1253}, {162, 1254}, {163, 1258},
    {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874}, {238, 1250}, {254, 437},  {255, 437},
};

// Keys are views of the table's literals and values point into the table; both are static, so the
// map stays valid for the life of the process. Lookup is case-sensitive.
const WordRule* find_word(std::string_view word) {
  static const std::unordered_map<std::string_view, const WordRule*> index = [] {
    std::unordered_map<std::string_view, const WordRule*> map;
    for (const auto& rule : RTF_WORDS) map.emplace(rule.word, &rule);
    return map;
  }();
  auto it = index.find(word);
  return it == index.end() ? nullptr : it->second;
}

// Gives 0 for a character set that is not listed, which current_codepage takes as "use the
// document's own": 204 gives 1251, while 0 and 1 give 0.
int charset_codepage(int charset) {
  for (const auto& row : RTF_CHARSETS) {
    if (row.charset == charset) return row.codepage;
  }
  return 0;
}

// Bytes of one code page to UTF-8. Single-byte code pages go through a table
// built once per decoder; multi-byte ones through ICU, a whole run at a time so
// lead and trail bytes meet.
class Decoder {
 public:
  // A code page that cannot be opened falls back to 1252, and if that fails too, append reads the
  // bytes as Latin-1. The table is filled through decode_run, so the converter has to be in place
  // first; a byte without a mapping gets an empty string and vanishes from the text.
  explicit Decoder(int codepage) {
    converter_ = open_converter(codepage);
    if (!converter_) converter_ = open_converter(1252);
    if (!converter_) return;
    if (ucnv_getMaxCharSize(converter_.get()) == 1) {
      single_byte_ = true;
      for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        table_[b] = decode_run(std::string_view(&byte, 1));
      }
    }
  }

  void append(std::string_view bytes, std::string& out) {
    if (!converter_) {
      out += latin1_to_utf8(bytes);
    } else if (single_byte_) {
      for (unsigned char b : bytes) {
        const std::string& s = table_[b];
        if (s.size() == 1)
          out.push_back(s[0]);
        else
          out.append(s);
      }
    } else {
      out += decode_run(bytes);
    }
  }

 private:
  struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };

  // The first name ICU can open wins, so the order matters: 28605 tries ISO-8859-15 before the
  // general forms. The cp and ibm forms serve code pages that ICU does not know as windows-N. Null
  // when no name opens.
  static std::unique_ptr<UConverter, Closer> open_converter(int codepage) {
    std::vector<std::string> names;
    if (codepage == 65001) names.push_back("UTF-8");
    if (codepage == 10000) names.push_back("macintosh");
    if (codepage >= 28591 && codepage <= 28606) {
      names.push_back("ISO-8859-" + std::to_string(codepage - 28590));
    }
    names.push_back("windows-" + std::to_string(codepage));
    names.push_back("cp" + std::to_string(codepage));
    names.push_back("ibm-" + std::to_string(codepage));
    for (const auto& name : names) {
      UErrorCode status = U_ZERO_ERROR;
      UConverter* c = ucnv_open(name.c_str(), &status);
      if (U_SUCCESS(status) && c) return std::unique_ptr<UConverter, Closer>(c);
      if (c) ucnv_close(c);
    }
    return nullptr;
  }

  // Undefined bytes come back as substitution characters: those are dropped.
  std::string decode_run(std::string_view bytes) {
    std::string out;
    if (bytes.empty()) return out;
    // Two UTF-16 units per byte plus two leave room for the result; running out would count as a
    // failure.
    std::u16string units(bytes.size() * 2 + 2, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter_.get());
    int32_t n = ucnv_toUChars(converter_.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
    // A failed conversion gives an empty string: the whole run is lost, not just the offending
    // byte.
    if (U_FAILURE(status)) return out;
    int32_t i = 0;
    while (i < n) {
      UChar32 c;
      U16_NEXT(units.data(), i, n, c);
      if (c == 0xFFFD || c == 0x1A || c < 0) continue;
      append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
  }

  std::unique_ptr<UConverter, Closer> converter_;
  bool single_byte_ = false;
  std::array<std::string, 256> table_;
};

struct Font {
  int charset_codepage = 0;  // 0: the document's
  int codepage = 0;          // \cpg, which wins over the charset
};

// Groups deeper than this share the state of the deepest kept one, so a file of nothing
// but opening braces costs a counter, not memory that grows with its size. No real
// document nests anywhere near this.
constexpr std::size_t MAX_GROUP_DEPTH = 4096;

// State a nested group inherits by copy. Closing a group pops its copy, so what a font change or a
// skip did inside it ends there.
struct Group {
  bool skip = false;
  bool in_font_table = false;
  bool upr = false;  // inside \upr: its own text is the ANSI copy
  bool skip_outside_upr = false;
  int uc = 1;     // fallback characters after each \uN
  int font = -1;  // -1: the default font
};

class RtfReader {
 public:
  explicit RtfReader(std::string_view rtf) : in_(rtf) {}

  // A base group lies beneath the document's own. The first opening brace makes the stack two
  // deep, its closing brace leaves one, and popping that ends the loop, so bytes after the
  // document are ignored. Input that ends with groups still open gives the text read so far. Call
  // it once per reader, since the output is moved out.
  std::string run() {
    out_.reserve(in_.size() / 2);
    stack_.push_back(Group{});
    std::size_t n = in_.size();
    while (pos_ < n && !stack_.empty()) {
      char c = in_[pos_++];
      switch (c) {
        case '{':
          flush();
          if (stack_.size() < MAX_GROUP_DEPTH) {
            stack_.push_back(stack_.back());
            stack_.back().upr = false;
          } else {
            ++unstacked_groups_;
          }
          skip_count_ = 0;
          star_ = false;
          break;
        case '}':
          flush();
          // Groups past the depth limit are the innermost ones, so their closing braces are
          // counted off before a kept group is popped. Without this the stack would run empty
          // early and cut the document short.
          if (unstacked_groups_ > 0) {
            --unstacked_groups_;
          } else {
            stack_.pop_back();
          }
          // The root group closed: the document is over.
          if (stack_.size() == 1) stack_.pop_back();
          skip_count_ = 0;
          star_ = false;
          break;
        case '\\':
          control();
          break;
        // Raw line ends only lay out the file; breaks in the text come from control words or an
        // escaped line end. The star flag is left alone, so \* still applies to a word on the next
        // line.
        case '\r':
        case '\n':
        case '\0':
          break;
        default:
          text_byte(static_cast<unsigned char>(c));
          break;
      }
    }
    flush();
    return std::move(out_);
  }

 private:
  Group& top() { return stack_.back(); }

  // Consumes one fallback character of a \uN when any is due.
  bool consume_fallback() {
    if (skip_count_ <= 0) return false;
    --skip_count_;
    return true;
  }

  // Keeps the byte undecoded, since in a multi-byte code page it may be half of a character.
  void text_byte(unsigned char b) {
    star_ = false;
    if (top().skip) return;
    if (consume_fallback()) return;
    if (b == '\t') {
      emit(U'\t');
      return;
    }
    int cp = current_codepage();
    // Only a change of code page ends the run; switching between fonts that share one keeps it
    // whole.
    if (!pending_.empty() && cp != pending_codepage_) flush();
    pending_codepage_ = cp;
    pending_ += static_cast<char>(b);
  }

  // Flushing first puts the waiting bytes ahead of this character.
  void emit(char32_t cp) {
    flush();
    if (high_surrogate_ != 0) {
      high_surrogate_ = 0;  // an unpaired half is dropped
    }
    append_utf8(out_, cp);
  }

  void emit_unicode(long value) {
    if (value < 0) value += 65536;
    if (value < 0 || value > 0x10FFFF) return;
    auto cp = static_cast<char32_t>(value);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      flush();
      high_surrogate_ = cp;
      return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      if (high_surrogate_ != 0) {
        char32_t full = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (cp - 0xDC00);
        high_surrogate_ = 0;
        flush();
        append_utf8(out_, full);
      }
      return;
    }
    emit(cp);
  }

  void flush() {
    if (pending_.empty()) return;
    decoder(pending_codepage_).append(pending_, out_);
    pending_.clear();
  }

  // One decoder per code page is kept for the reader's life, since building one opens a converter
  // and may fill a 256-entry table.
  Decoder& decoder(int codepage) {
    auto it = decoders_.find(codepage);
    if (it == decoders_.end()) {
      it = decoders_.emplace(codepage, std::make_unique<Decoder>(codepage)).first;
    }
    return *it->second;
  }

  // The font's \cpg wins, then its character set, then the document's code page. The last answer
  // is remembered by font number, so a group switching fonts needs no reset, but code that changes
  // the font table, the default font or the document's code page must clear memo_valid_.
  int current_codepage() {
    int font = top().font >= 0 ? top().font : default_font_;
    if (font == memo_font_ && memo_valid_) return memo_codepage_;
    int cp = doc_codepage_;
    auto it = fonts_.find(font);
    if (it != fonts_.end()) {
      if (it->second.codepage > 0)
        cp = it->second.codepage;
      else if (it->second.charset_codepage > 0)
        cp = it->second.charset_codepage;
    }
    memo_font_ = font;
    memo_codepage_ = cp;
    memo_valid_ = true;
    return cp;
  }

  void set_doc_codepage(int cp) {
    flush();
    // A missing, zero or negative number selects 1252.
    doc_codepage_ = cp > 0 ? cp : 1252;
    memo_valid_ = false;
  }

  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void control() {
    std::size_t n = in_.size();
    if (pos_ >= n) return;
    char c = in_[pos_];
    if (!is_letter(c)) {
      ++pos_;
      symbol(c);
      return;
    }
    std::size_t start = pos_;
    while (pos_ < n && is_letter(in_[pos_])) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    bool has_param = false;
    bool negative = false;
    long param = 0;
    // The hyphen is a sign only when a digit follows; otherwise it stays in the input as text.
    if (pos_ + 1 < n && in_[pos_] == '-' && is_digit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    while (pos_ < n && is_digit(in_[pos_])) {
      has_param = true;
      // Beyond the cap further digits are still consumed but no longer change the value, so a long
      // digit string neither grows it on and on nor leaks into the text.
      if (param < 100000000000L) param = param * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    if (negative) param = -param;
    // Just one space belongs to the control word; a second one is text.
    if (pos_ < n && in_[pos_] == ' ') ++pos_;
    word_(word, has_param, param);
  }

  void symbol(char c) {
    star_ = false;
    switch (c) {
      case '\'': {
        int hi = pos_ < in_.size() ? hex_value(in_[pos_]) : -1;
        int lo = pos_ + 1 < in_.size() ? hex_value(in_[pos_ + 1]) : -1;
        // Without two hex digits the position stays put, so what follows is read as ordinary
        // input.
        if (hi < 0 || lo < 0) return;
        pos_ += 2;
        if (top().skip) return;
        if (consume_fallback()) return;
        int cp = current_codepage();
        if (!pending_.empty() && cp != pending_codepage_) flush();
        pending_codepage_ = cp;
        // Joins the same pending run as plain bytes: \'e4 adds byte 228, and \'88\'9f under code
        // page 932 is decoded as one character.
        pending_ += static_cast<char>(hi * 16 + lo);
        return;
      }
      case '*':
        star_ = true;
        return;
      case '\\':
      case '{':
      case '}':
        text_literal(static_cast<char32_t>(c));
        return;
      case '~':
        text_literal(U'\u00A0');
        return;
      case '_':
        text_literal(U'\u2011');
        return;
      case '\r':
      case '\n':
        // A backslash before a line end gives a line break, as \par does.
        if (!top().skip && !consume_fallback()) emit(U'\n');
        return;
      default:
        // \- (optional hyphen), \| and \: (formulas, index entries) and the rest.
        if (!top().skip) consume_fallback();
        return;
    }
  }

  void text_literal(char32_t cp) {
    if (top().skip) return;
    if (consume_fallback()) return;
    emit(cp);
  }

  void word_(std::string_view word, bool has_param, long param) {
    bool star = star_;
    star_ = false;
    const WordRule* rule = find_word(word);
    Group& g = top();

    if (rule && rule->action == Action::Binary) {
      std::size_t count = has_param && param > 0 ? static_cast<std::size_t>(param) : 0;
      // Raw bytes may contain braces and backslashes, so they are stepped over even in a skipped
      // group, or they would upset the nesting. The count is clamped to the input's end, and the
      // whole block counts as one fallback character.
      pos_ += std::min(count, in_.size() - pos_);
      if (!g.skip) consume_fallback();
      return;
    }
    if (g.in_font_table && rule) {
      switch (rule->action) {
        case Action::Font:
          defining_font_ = static_cast<int>(param);
          // Creates the entry with zeros, so a font that names neither character set nor code page
          // uses the document's.
          fonts_[defining_font_];
          memo_valid_ = false;
          return;
        case Action::FontCharset:
          fonts_[defining_font_].charset_codepage = charset_codepage(static_cast<int>(param));
          memo_valid_ = false;
          return;
        case Action::FontCodePage:
          fonts_[defining_font_].codepage = static_cast<int>(param);
          memo_valid_ = false;
          return;
        default:
          break;
      }
    }
    if (rule && rule->action == Action::Ud && stack_.size() >= 2) {
      const Group& parent = stack_[stack_.size() - 2];
      if (parent.upr) g.skip = parent.skip_outside_upr;
      return;
    }
    if (star) {
      // \* marks a destination that a reader may ignore if it does not know it; here the group is
      // skipped whether or not the word is in the table.
      g.skip = true;
      return;
    }
    if (!rule) {
      // An unknown word adds no text but still counts as one fallback character.
      if (!g.skip) consume_fallback();
      return;
    }
    if (rule->action == Action::Destination) {
      flush();
      // Entries usually sit in nested groups, which inherit this flag together with the skip that
      // keeps font names out of the text.
      if (word == "fonttbl") g.in_font_table = true;
      g.skip = true;
      return;
    }
    switch (rule->action) {
      case Action::DocCodePage:
        set_doc_codepage(static_cast<int>(param));
        return;
      case Action::DocAnsi:
        set_doc_codepage(1252);
        return;
      case Action::DocMac:
        set_doc_codepage(10000);
        return;
      case Action::DocPc:
        set_doc_codepage(437);
        return;
      case Action::DocPca:
        set_doc_codepage(850);
        return;
      case Action::DefaultFont:
        default_font_ = static_cast<int>(param);
        memo_valid_ = false;
        return;
      case Action::UnicodeSkip:
        g.uc = has_param ? static_cast<int>(std::clamp(param, 0L, 64L)) : 1;
        return;
      case Action::Upr:
        g.upr = true;
        g.skip_outside_upr = g.skip;
        g.skip = true;
        return;
      default:
        break;
    }
    // The settings above take effect even in skipped groups; the words below touch only visible
    // text and its font.
    if (g.skip) return;
    if (consume_fallback()) return;
    switch (rule->action) {
      case Action::Text:
        emit(rule->cp);
        return;
      case Action::Break:
        emit(U'\n');
        return;
      case Action::Unicode:
        if (!has_param) return;
        emit_unicode(param);
        skip_count_ = g.uc;
        return;
      case Action::Font:
        // No flush is needed here, as the next text byte compares code pages itself.
        g.font = static_cast<int>(param);
        return;
      case Action::Plain:
        g.font = -1;
        return;
      default:
        return;
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<Group> stack_;
  std::size_t unstacked_groups_ = 0;  // open groups beyond MAX_GROUP_DEPTH
  bool star_ = false;
  int skip_count_ = 0;
  char32_t high_surrogate_ = 0;

  // Bytes waiting here all belong to pending_codepage_; a byte of another code page forces a flush
  // first.
  std::string pending_;
  int pending_codepage_ = 1252;
  int doc_codepage_ = 1252;
  int default_font_ = 0;
  int defining_font_ = 0;
  std::unordered_map<int, Font> fonts_;
  std::unordered_map<int, std::unique_ptr<Decoder>> decoders_;
  int memo_font_ = 0;
  int memo_codepage_ = 1252;
  bool memo_valid_ = false;
};

}  // namespace

// Leading blanks and line ends are allowed before the "{\rtf" opening; anything else gives no
// value, which differs from an RTF document without text, whose result is an empty string.
std::optional<std::string> rtf_to_text(std::string_view rtf) {
  std::size_t start = 0;
  while (start < rtf.size() && (rtf[start] == ' ' || rtf[start] == '\t' || rtf[start] == '\r' || rtf[start] == '\n')) {
    ++start;
  }
  if (rtf.substr(start, 5) != "{\\rtf") return std::nullopt;
  try {
    return RtfReader(rtf.substr(start)).run();
  } catch (...) {
    // An exception, running out of memory included, discards the text read so far and does not
    // reach the caller.
    return std::nullopt;
  }
}

}  // namespace tq
