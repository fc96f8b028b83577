/*
 * Checks XmlScanner by turning its tokens into one compact string per document and comparing that
 * with the expected string. A document reaches the scanner either whole or through a callback that
 * hands out small pieces, and both ways must give the same string, so the tables of valid and
 * malformed documents serve both. The remaining tests cover repeated calls after the end,
 * attribute lookup, cuts inside long text and a source that fails.
 */
#include "ingest/xml_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tq {
namespace {

// The token stream in a compact form: <name attr=value@depth>, T@depth(text),
// </name@depth>, then "$" at the end or "!" on an error. Consecutive text
// tokens are merged: long character data may arrive in pieces.
std::string tokens(XmlScanner& scanner) {
  std::string out;
  std::string text;
  std::size_t text_depth = 0;
  // Bounds the loop, so a scanner that never reaches an end or an error gives "(runaway)" and a
  // failed comparison instead of a test that hangs.
  for (int guard = 0; guard < 1000000; ++guard) {
    XmlScanner::Token t = scanner.next();
    if (t == XmlScanner::Token::Text) {
      // Taken while the text token is current, because the next call to next() may move to another
      // depth before the text is written out.
      text_depth = scanner.depth();
      scanner.append_text(text);
      continue;
    }
    // Appended piece by piece: GCC 12 misreports "literal + std::string" at -O3.
    if (!text.empty()) {
      out += "T@";
      out += std::to_string(text_depth);
      out += '(';
      out += text;
      out += ')';
      text.clear();
    }
    switch (t) {
      case XmlScanner::Token::StartElement:
        out += '<';
        out += scanner.name();
        // Only the names are used from this list. Values go through attribute(), so the output
        // shows them decoded, and "?" marks a listed attribute whose lookup gives nothing.
        for (const auto& [name, raw] : scanner.raw_attributes()) {
          out += ' ';
          out += name;
          out += '=';
          out += scanner.attribute(name).value_or("?");
        }
        out += '@';
        // An element counts itself, and its end tag reports the same depth as its start tag:
        // "<a><b/></a>" gives <a@1><b@2></b@2></a@1>. A self-closing element therefore yields two
        // tokens.
        out += std::to_string(scanner.depth());
        out += '>';
        break;
      case XmlScanner::Token::EndElement:
        out += "</";
        out += scanner.name();
        out += '@';
        out += std::to_string(scanner.depth());
        out += '>';
        break;
      case XmlScanner::Token::EndOfDocument:
        return out + "$";
      case XmlScanner::Token::Error:
        return out + "!";
      case XmlScanner::Token::Text:
        break;
    }
  }
  return out + "(runaway)";
}

std::string whole(const std::string& doc) {
  XmlScanner scanner(doc);
  return tokens(scanner);
}

// The same document delivered `piece` bytes at a time.
std::string streamed(const std::string& doc, std::size_t piece) {
  std::size_t at = 0;
  // The lambda refers to doc and at, which both outlive the scanner because they belong to this
  // call and its caller.
  XmlScanner scanner([&doc, &at, piece](char* buffer, std::size_t size) -> long long {
    // Takes the smallest of the piece size, the room in the buffer and what is left of the
    // document. When nothing is left n is 0, which tells the scanner that the input has ended.
    std::size_t n = std::min({piece, size, doc.size() - at});
    std::memcpy(buffer, doc.data() + at, n);
    at += n;
    return static_cast<long long>(n);
  });
  return tokens(scanner);
}

// One document, the string that tokens() must give for it, and a label printed when they differ.
struct Case {
  const char* label;
  std::string doc;
  std::string expected;
};

const std::vector<Case>& valid_cases() {
  // The UTF-16 rows pass a length because their zero bytes would end a plain C string: two bytes
  // of byte-order mark and eight characters make 18, and eleven characters make 22. In the
  // attribute row the tab and the CR LF pair become one space each, while the newline written as
  // &#10; stays a newline. The doctype row has a ">" inside a quoted entity value, which must not
  // end the declaration.
  static const std::vector<Case> cases = {
      {"elements, attributes, references", "<a x=\"1\" y='2'>hi &amp; &lt;b&gt; &quot;&apos; &#228;&#xE4;&#x1F600;</a>",
       "<a x=1 y=2@1>T@1(hi & <b> \"' ää\U0001F600)</a@1>$"},
      {"self-closing element and depth", "<a><b/><c>x<d>y</d></c></a>",
       "<a@1><b@2></b@2><c@2>T@2(x)<d@3>T@3(y)</d@3></c@2></a@1>$"},
      {"prefixed names as written", "<w:p xmlns:w=\"urn:w\"><w:t>t</w:t></w:p>",
       "<w:p xmlns:w=urn:w@1><w:t@2>T@2(t)</w:t@2></w:p@1>$"},
      {"CDATA is literal", "<a><![CDATA[<x> & y]]></a>", "<a@1>T@1(<x> & y)</a@1>$"},
      {"declaration, doctype, comments and instructions are skipped",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<!DOCTYPE a [<!ENTITY e \"v>\">]>\n<!-- alku --><a><?pi x?><!-- sisällä --></a>\n<!-- loppu -->\n",
       "<a@1></a@1>$"},
      {"line ends in text become LF", "<a>x\r\ny\rz\n</a>", "<a@1>T@1(x\ny\nz\n)</a@1>$"},
      {"blanks in attribute values become spaces", "<a v=\"a\tb\r\nc&#10;d\"/>", "<a v=a b c\nd@1></a@1>$"},
      {"blanks between elements are text", "<a>\n  <b/>\n</a>", "<a@1>T@1(\n  )<b@2></b@2>T@1(\n)</a@1>$"},
      {"end tag may carry blanks; the other quote inside a value", "<a q='say \"hi\"' >x</a >",
       "<a q=say \"hi\"@1>T@1(x)</a@1>$"},
      {"a UTF-8 byte-order mark is skipped", "\xEF\xBB\xBF<a>ä</a>", "<a@1>T@1(ä)</a@1>$"},
      {"UTF-16LE with byte-order mark", std::string("\xFF\xFE<\0a\0>\0\xE4\0<\0/\0a\0>\0", 18), "<a@1>T@1(ä)</a@1>$"},
      {"UTF-16BE without byte-order mark", std::string("\0<\0?\0x\0m\0l\0?\0>\0<\0a\0/\0>", 22), "<a@1></a@1>$"},
      {"declared single-byte encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>p\xE4iv\xE4</a>",
       "<a@1>T@1(päivä)</a@1>$"},
  };
  return cases;
}

const std::vector<Case>& invalid_cases() {
  // What stands before "!" is part of the expectation. An error in an element's content comes
  // after the start tag has been reported, but text directly before the error is dropped: "fish "
  // does not appear. A fault within the start tag hides that tag. A control character, invalid
  // UTF-8 or U+FFFF leaves a bare "!" even though a complete <a> precedes it.
  static const std::vector<Case> cases = {
      {"mismatched end tag", "<a><b></a></b>", "<a@1><b@2>!"},
      {"unclosed element", "<a><b></b>", "<a@1><b@2></b@2>!"},
      {"two root elements", "<a/><b/>", "<a@1></a@1>!"},
      {"text before the root", "x<a/>", "!"},
      {"text after the root", "<a/>x", "<a@1></a@1>!"},
      {"unknown entity", "<a>&nbsp;</a>", "<a@1>!"},
      {"reference to a forbidden character", "<a>&#0;</a>", "<a@1>!"},
      {"reference to a surrogate", "<a>&#xD800;</a>", "<a@1>!"},
      {"bare ampersand", "<a>fish & chips</a>", "<a@1>!"},
      {"unknown entity in an attribute", "<a x=\"&foo;\"/>", "!"},
      {"unquoted attribute", "<a x=1/>", "!"},
      {"attributes without a blank between", "<a x=\"1\"y=\"2\"/>", "!"},
      {"< inside an attribute value", "<a x=\"<\"/>", "!"},
      {"control character", "<a>\x01</a>", "!"},
      {"invalid UTF-8", "<a>\xC3 x</a>", "!"},
      {"U+FFFF is not an XML character", "<a>\xEF\xBF\xBF</a>", "!"},
      {"empty document", "", "!"},
      {"only a comment", "<!-- x -->", "!"},
      {"truncated start tag", "<a", "!"},
      {"truncated end tag", "<a></a", "<a@1>!"},
      {"unterminated comment", "<a><!-- x</a>", "<a@1>!"},
      {"stray declaration", "<a><!ELEMENT a ANY></a>", "<a@1>!"},
      {"CDATA outside the root", "<![CDATA[x]]><a/>", "!"},
      {"doctype after the root", "<a/><!DOCTYPE a>", "<a@1></a@1>!"},
      {"unknown declared encoding", "<?xml version=\"1.0\" encoding=\"x-tq-none\"?><a/>", "!"},
      {"empty element name", "< a/>", "!"},
  };
  return cases;
}

TEST(XmlScanner, WellFormedDocuments) {
  for (const auto& c : valid_cases()) EXPECT_EQ(whole(c.doc), c.expected) << c.label;
}

TEST(XmlScanner, MalformedDocumentsEndInAnError) {
  for (const auto& c : invalid_cases()) EXPECT_EQ(whole(c.doc), c.expected) << c.label;
}

// Callers may call next() again after the last token; it has to repeat that token and not resume
// scanning or report something else.
TEST(XmlScanner, ErrorAndEndAreFinal) {
  XmlScanner bad(std::string("<a>&x;</a>"));
  while (bad.next() != XmlScanner::Token::Error) {
  }
  EXPECT_EQ(bad.next(), XmlScanner::Token::Error);
  XmlScanner good(std::string("<a/>"));
  while (good.next() != XmlScanner::Token::EndOfDocument) {
  }
  EXPECT_EQ(good.next(), XmlScanner::Token::EndOfDocument);
}

TEST(XmlScanner, AttributeLookup) {
  XmlScanner scanner(std::string("<c r=\"A1\" t=\"s\" u=\"&amp;x\"/>"));
  ASSERT_EQ(scanner.next(), XmlScanner::Token::StartElement);
  EXPECT_EQ(scanner.attribute("t"), std::optional<std::string>("s"));
  EXPECT_EQ(scanner.attribute("u"), std::optional<std::string>("&x"));
  // Names are matched with case, so "T" does not find "t".
  EXPECT_EQ(scanner.attribute("T"), std::nullopt);
}

TEST(XmlScanner, PiecesGiveTheSameTokensAsTheWholeDocument) {
  std::vector<Case> all = valid_cases();
  // Both calls return a reference to the same static vector, which is what makes begin and end a
  // valid pair. Returning the table by value would break this line.
  all.insert(all.end(), invalid_cases().begin(), invalid_cases().end());
  for (const auto& c : all) {
    // Pieces of one byte split every tag, CR LF pair, multi-byte character and UTF-16 unit; the
    // other sizes move the cuts to different places.
    for (std::size_t piece : {1, 2, 3, 5, 64}) {
      EXPECT_EQ(streamed(c.doc, piece), c.expected) << c.label << ", pieces of " << piece;
    }
  }
}

TEST(XmlScanner, LongCharacterDataIsCutOnlyBetweenCharacters) {
  // References, CR LF pairs and multi-byte characters at every offset, in runs far
  // longer than a piece, so some cut falls next to each of them.
  std::string body;
  std::string expected;
  for (int i = 0; body.size() < 600000; ++i) {
    switch (i % 5) {
      case 0:
        body += "&amp;";
        expected += "&";
        break;
      case 1:
        body += "\r\n";
        expected += "\n";
        break;
      case 2:
        body += "ä";
        expected += "ä";
        break;
      case 3:
        body += "&#x1F600;";
        expected += "\U0001F600";
        break;
      default:
        // The filler length changes from round to round (4, 2, 0, 5, 3, 1, 6 and again), which
        // shifts the other four items against any fixed cut position.
        body += std::string(static_cast<std::size_t>(i % 7), 'x');
        expected += std::string(static_cast<std::size_t>(i % 7), 'x');
    }
  }
  // The body appears on both sides of <b/>, so a long run is tested after a start tag and again
  // after an end tag.
  std::string doc = "<a>" + body + "<b/>" + body + "</a>";
  std::string want = "<a@1>T@1(" + expected + ")<b@2></b@2>T@1(" + expected + ")</a@1>$";
  EXPECT_EQ(whole(doc), want);
  // The first two sizes lie just beside 4096 and 65536, so cuts drift against buffers of a round
  // size. The last is still smaller than the document, which is over 1.2 million bytes.
  for (std::size_t piece : {4093, 65543, 1 << 20}) {
    EXPECT_EQ(streamed(doc, piece), want) << "pieces of " << piece;
  }
}

TEST(XmlScanner, SourceErrorIsAnError) {
  int calls = 0;
  XmlScanner scanner([&calls](char* buffer, std::size_t size) -> long long {
    // The first call delivers 2003 bytes and the second fails. The source does not look at size,
    // so the scanner's buffer must hold at least that many.
    if (++calls > 1) return -1;
    std::string start = "<a>" + std::string(2000, 'x');
    std::memcpy(buffer, start.data(), start.size());
    return static_cast<long long>(start.size());
  });
  // The start tag was already complete and is reported; the 2000 characters after it are not,
  // since the read failed before their end was known.
  EXPECT_EQ(tokens(scanner), "<a@1>!");
}

}  // namespace
}  // namespace tq
