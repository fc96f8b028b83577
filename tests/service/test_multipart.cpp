/*
 * Checks how a multipart/form-data body is split into text fields and files, and how client file
 * names are turned into names for storing. Most parser tests describe parts with field() and
 * file(), join them with make_body() and compare what parse_multipart() returns; bodies with
 * broken or unusual framing are written out by hand. The naming tests start with plain string
 * functions and end with a fixture that gives each test its own directory, because there the
 * result depends on which files exist. Choosing a name does not create the file: a test must do
 * that itself before the name counts as taken.
 */
#include "service/multipart.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The boundary has leading dashes of its own, so a delimiter line in the body starts with six
// dashes: two from the format and four from here.
const std::string kBoundary = "----tqBoundary7MA4YWxkTrZu0gW";
const std::string kContentType = "multipart/form-data; boundary=" + kBoundary;

// One part as raw text. The header lines are not checked or completed, which lets a test leave
// them out or write them in odd forms.
struct PartSpec {
  std::string headers;  // header lines, each ending in CRLF
  std::string body;
};

// Joins the parts in wire format. The blank line after the headers is added here, so a part with
// empty headers starts with that blank line. The CRLF after the body belongs to the next delimiter
// and not to the data, so data that itself ends in CRLF must come back with it.
std::string make_body(const std::vector<PartSpec>& parts, const std::string& boundary = kBoundary) {
  std::string out;
  for (const auto& p : parts) out += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.body + "\r\n";
  out += "--" + boundary + "--\r\n";
  return out;
}

PartSpec field(const std::string& name, const std::string& value) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"\r\n", value};
}

// The parameters are pasted in unchanged so that tests can vary quoting, case and order. Extra
// headers must each end in CRLF, or they run into the blank line that make_body adds.
PartSpec file(const std::string& disposition_params, const std::string& data, const std::string& extra_headers = "") {
  return {"Content-Disposition: form-data; " + disposition_params + "\r\n" + extra_headers, data};
}

}  // namespace

// Fields and files are mixed in the body but come back separately, with the files in body order. A
// part counts as a file because of its filename, whether or not it has a name.
TEST(ParseMultipart, FieldsAndFilesInOrder) {
  std::string body = make_body({
      field("instruction", "Painota laatua."),
      file("name=\"files\"; filename=\"tarjouspyyntö.docx\"", "DOCX-BYTES",
           "Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document\r\n"),
      field("language", "en"),
      file("name=\"liitteet\"; filename=\"liite.txt\"", "rivi 1\r\nrivi 2",
           "Content-Type: text/plain; charset=utf-8\r\n"),
      file("filename=\"nimeton.pdf\"", "%PDF-1.4"),
  });
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);

  EXPECT_EQ(parsed.fields.size(), 2u);
  EXPECT_EQ(parsed.fields["instruction"], "Painota laatua.");
  EXPECT_EQ(parsed.fields["language"], "en");
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(parsed.files.size(), 3u);
  EXPECT_EQ(parsed.files[0].field_name, "files");
  EXPECT_EQ(parsed.files[0].name, "tarjouspyyntö.docx");
  EXPECT_EQ(parsed.files[0].content_type, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(parsed.files[0].data, "DOCX-BYTES");
  EXPECT_EQ(parsed.files[1].field_name, "liitteet");
  EXPECT_EQ(parsed.files[1].name, "liite.txt");
  // The charset parameter is cut off; only the media type is kept.
  EXPECT_EQ(parsed.files[1].content_type, "text/plain");
  // A line break inside the data stays; only the one directly before the delimiter is removed.
  EXPECT_EQ(parsed.files[1].data, "rivi 1\r\nrivi 2");
  // No name and no Content-Type: the defaults.
  EXPECT_EQ(parsed.files[2].field_name, "files");
  EXPECT_EQ(parsed.files[2].name, "nimeton.pdf");
  EXPECT_EQ(parsed.files[2].content_type, "text/plain");
  EXPECT_EQ(parsed.files[2].data, "%PDF-1.4");
}

// The later "sv" replaces "fi", and the other field between them is not affected.
TEST(ParseMultipart, RepeatedFieldKeepsLastValue) {
  std::string body = make_body({field("language", "fi"), field("draft_model", "a"), field("language", "sv")});
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
  EXPECT_EQ(parsed.fields["language"], "sv");
  EXPECT_EQ(parsed.fields["draft_model"], "a");
  EXPECT_TRUE(parsed.files.empty());
}

TEST(ParseMultipart, TextFieldDropsUndecodableBytes) {
  // C3 A4 is "ä" and stays. FF and FE never occur in UTF-8, and the final C3 opens a sequence that
  // never continues, so these three bytes disappear without a replacement character.
  std::string body = make_body({field("instruction", std::string("hyv\xC3\xA4 \xFF\xFEteksti\xC3"))});
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
  EXPECT_EQ(parsed.fields["instruction"], "hyvä teksti");
}

// Such parts are passed over without spoiling the ones after them. An empty name counts as no
// name; only parts with a filename fall back to the field "files".
TEST(ParseMultipart, PartsWithoutDispositionOrNameAreSkipped) {
  std::string body = make_body({
      {"Content-Type: text/plain\r\n", "no disposition"},
      {"", "no headers at all"},
      {"Content-Disposition: form-data\r\n", "no name, no filename"},
      {"Content-Disposition: form-data; name=\"\"\r\n", "empty name"},
      field("instruction", "kept"),
  });
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
  EXPECT_EQ(parsed.fields.size(), 1u);
  EXPECT_EQ(parsed.fields["instruction"], "kept");
  EXPECT_TRUE(parsed.files.empty());
}

TEST(ParseMultipart, EmptyOrBlankFilenameMakesATextField) {
  // Browsers send an empty filename when no file was chosen. A filename of blanks or a tab is
  // treated alike, and the part then becomes a text field under its own name.
  for (const char* filename : {"", "  ", "\t"}) {
    std::string body = make_body({file("name=\"files\"; filename=\"" + std::string(filename) + "\"", "v")});
    tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
    EXPECT_TRUE(parsed.files.empty()) << "[" << filename << "]";
    EXPECT_EQ(parsed.fields["files"], "v") << "[" << filename << "]";
  }
}

// The parser returns the name as the client meant it, paths included: "C:\a\b.txt" is not
// shortened here. Making it fit for storing is the job of unique_file_name.
TEST(ParseMultipart, FileNameParameterForms) {
  struct Case {
    std::string params;
    std::string expected;
  };
  // An extended filename* wins over a plain filename in either order. Numbered pieces are joined
  // by number, not by position, and only those marked with a trailing "*" are percent-decoded. In
  // quotes a backslash escapes only a quote or another backslash, so "C:\a" keeps its own while
  // "C:\\a" loses one. In "100%25%zz.txt" the "%25" becomes "%" and "%zz" stays, giving
  // "100%%zz.txt".
  const std::vector<Case> cases = {
      {"name=\"files\"; filename=\"tarjous pyyntö.pdf\"", "tarjous pyyntö.pdf"},  // raw UTF-8 as browsers send it
      {"name=files; filename=plain.txt", "plain.txt"},
      {"NAME=\"files\"; FileName=\"upper.txt\"", "upper.txt"},
      {"name=\"files\"; filename=\"a;b.txt\"", "a;b.txt"},
      {"name=\"files\"; filename=\"say \\\"hi\\\".txt\"", "say \"hi\".txt"},
      {"name=\"files\"; filename=\"C:\\a\\b.txt\"", "C:\\a\\b.txt"},      // unescaped Windows path
      {"name=\"files\"; filename=\"C:\\\\a\\\\b.txt\"", "C:\\a\\b.txt"},  // escaped Windows path
      {"name=\"files\" ; filename = \"spaced.txt\" ", "spaced.txt"},
      {"name=\"files\"; filename=\" report final.pdf \"", "report final.pdf"},
      {"name=\"files\"; filename*=UTF-8''tarjous%20pyynt%C3%B6.pdf", "tarjous pyyntö.pdf"},
      {"name=\"files\"; filename*=utf-8'fi'tarjous%20pyynt%C3%B6.pdf", "tarjous pyyntö.pdf"},
      {"name=\"files\"; filename*=\"UTF-8''a%20b.txt\"", "a b.txt"},
      {"name=\"files\"; filename*=ISO-8859-1'fi'pyynt%F6.pdf", "pyyntö.pdf"},
      {"name=\"files\"; filename*=iso-8859-1''%C4%E4.txt", "Ää.txt"},
      {"name=\"files\"; filename*0*=UTF-8''tarjous%20; filename*1*=pyynt%C3%B6; filename*2=\".pdf\"",
       "tarjous pyyntö.pdf"},
      {"name=\"files\"; filename*1*=%C3%B6.pdf; filename*0*=UTF-8''pyynt", "pyyntö.pdf"},  // out of order
      {"name=\"files\"; filename*0=\"long \"; filename*1=\"name.txt\"", "long name.txt"},
      {"name=\"files\"; filename=\"fallback.pdf\"; filename*=UTF-8''oikea%20nimi.pdf", "oikea nimi.pdf"},
      {"name=\"files\"; filename*=UTF-8''oikea.pdf; filename=\"fallback.pdf\"", "oikea.pdf"},
      {"name=\"files\"; filename=\"fallback.pdf\"; filename*0*=UTF-8''jatko; filename*1*=.pdf", "jatko.pdf"},
      {"name=\"files\"; filename*=UTF-8''100%25%zz.txt", "100%%zz.txt"},  // bad escapes stay literal
  };
  for (const auto& c : cases) {
    std::string body = make_body({file(c.params, "x")});
    tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
    // Stops at the first form that is not recognised as a file, since the next line reads the
    // first entry.
    ASSERT_EQ(parsed.files.size(), 1u) << c.params;
    EXPECT_EQ(parsed.files[0].name, c.expected) << c.params;
    EXPECT_EQ(parsed.files[0].field_name, "files") << c.params;
  }
}

// The encoding name is matched in any letter case and with blanks around it. Encodings such as
// 7bit and binary leave the data alone, even where it looks like base64 or quoted-printable.
TEST(ParseMultipart, TransferEncodingsAreUndone) {
  struct Case {
    std::string encoding;
    std::string encoded;
    std::string expected;
  };
  // Decoding is lenient. Base64 may contain line breaks and lack its padding: "SGk" still gives
  // "Hi". In quoted-printable, "=" at a line end joins the lines, blanks before a real line break
  // are dropped and that break becomes "\n", while "=ZZ" and a final "=" stay as text. The binary
  // case gives its length because its first byte is zero.
  const std::vector<Case> cases = {
      {"base64", "SGVpLCBtYWFpbG1hISBU\r\nw6Rtw6Qgb24gdGVzdGku", "Hei, maailma! Tämä on testi."},
      {"BASE64", "  SGk=  ", "Hi"},
      {"Base64", "SGk", "Hi"},  // missing padding
      {"base64", "AAEC/f7/", std::string("\x00\x01\x02\xfd\xfe\xff", 6)},
      {"quoted-printable", "pyynt=C3=B6 =3D ok", "pyyntö = ok"},
      {"Quoted-Printable", "pitk=\r\nä rivi", "pitkä rivi"},  // soft line break
      {"quoted-printable", "a=c3=a4 \r\nb", "aä\nb"},         // lower-case hex; hard break
      {"quoted-printable", "bad =ZZ escape=", "bad =ZZ escape="},
      {"7bit", "SGk=", "SGk="},
      {" binary ", "=C3", "=C3"},
  };
  for (const auto& c : cases) {
    std::string headers = "Content-Transfer-Encoding: " + c.encoding + "\r\n";
    // Each input is sent twice, as a file and as a text field, to show that both kinds of part are
    // decoded.
    std::string body = make_body({file("name=\"files\"; filename=\"a.txt\"", c.encoded, headers),
                                  {"Content-Disposition: form-data; name=\"instruction\"\r\n" + headers, c.encoded}});
    tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
    ASSERT_EQ(parsed.files.size(), 1u) << c.encoding << " " << c.encoded;
    EXPECT_EQ(parsed.files[0].data, c.expected) << c.encoding << " " << c.encoded;
    // The text field sees the decoded bytes, then drops what is not UTF-8.
    bool is_text = c.expected.find('\xff') == std::string::npos;
    // FF cannot occur in UTF-8, so it marks the one binary case. Its text field would lose bytes
    // and could not equal the expected value.
    if (is_text) {
      EXPECT_EQ(parsed.fields["instruction"], c.expected) << c.encoding << " " << c.encoded;
    }
  }
}

// An undecoded file part points into the request body, so the body must outlive the parsed result.
TEST(ParseMultipart, FilePartsAreViewsIntoTheBodyUnlessDecoded) {
  const std::string data(100000, 'x');
  std::string body =
      make_body({file("name=\"files\"; filename=\"a.pdf\"", data),
                 file("name=\"files\"; filename=\"b.txt\"", "SGk=", "Content-Transfer-Encoding: base64\r\n")});
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
  ASSERT_EQ(parsed.files.size(), 2u);
  // Together with the next check this shows that the data lies wholly inside the body's own
  // buffer, so the 100000 bytes were not copied.
  EXPECT_GE(parsed.files[0].data.data(), body.data());
  EXPECT_LE(parsed.files[0].data.data() + parsed.files[0].data.size(), body.data() + body.size());
  EXPECT_EQ(parsed.files[0].decoded, nullptr);
  // A decoded part owns its bytes, and a copy of the part still sees them.
  tq::FilePart copy = parsed.files[1];
  // Drops the original part. The copy must keep the decoded bytes alive by itself, or the
  // comparison below would read freed memory.
  parsed = {};
  EXPECT_EQ(copy.data, "Hi");
}

TEST(ParseMultipart, HeadersFoldedAndCaseInsensitive) {
  // A header line starting with a blank or a tab continues the previous one, so the disposition is
  // spread over three lines here. Header names match in any case, and the content type comes back
  // in lower case without its parameter.
  std::string body = make_body({
      {"CONTENT-DISPOSITION: form-data;\r\n name=\"liitteet\";\r\n\tfilename=\"folded.txt\"\r\n"
       "content-type: Application/PDF; name=x\r\n"
       "content-transfer-encoding: BASE64\r\n",
       "SGk="},
  });
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
  ASSERT_EQ(parsed.files.size(), 1u);
  EXPECT_EQ(parsed.files[0].field_name, "liitteet");
  EXPECT_EQ(parsed.files[0].name, "folded.txt");
  EXPECT_EQ(parsed.files[0].content_type, "application/pdf");
  EXPECT_EQ(parsed.files[0].data, "Hi");
}

// The body is the same and well formed in every case, so only the request's content type decides
// whether anything is parsed.
TEST(ParseMultipart, RequestContentTypeDecides) {
  std::string body = make_body({field("language", "en"), file("name=\"files\"; filename=\"a.txt\"", "data")});
  struct Case {
    std::string content_type;
    bool parsed;
  };
  // The media type must be written in lower case and stand at the start, while the parameter name
  // "boundary" is accepted in any case. The value may be quoted or followed by a blank. With
  // "boundary=other" no delimiter in the body matches, so there are no parts.
  const std::vector<Case> cases = {
      {"", false},
      {"application/x-www-form-urlencoded", false},
      {"Multipart/Form-Data; boundary=" + kBoundary, false},
      {"MULTIPART/FORM-DATA; boundary=" + kBoundary, false},
      {"multipart/form-data", false},  // no boundary
      {"multipart/form-data; boundary=", false},
      {"multipart/form-data; boundary=\"\"", false},
      {"multipart/form-data; boundary=other", false},
      {"text/plain; note=multipart/form-data; boundary=" + kBoundary, false},  // not a multipart type
      {kContentType, true},
      {"multipart/form-data; boundary=\"" + kBoundary + "\"", true},
      {"multipart/form-data; charset=utf-8; BOUNDARY=" + kBoundary, true},
      {"multipart/form-data;boundary=" + kBoundary + " ", true},
  };
  for (const auto& c : cases) {
    tq::MultipartBody parsed = tq::parse_multipart(c.content_type, body);
    // It is all or nothing: either both the file and the field are found, or neither is.
    EXPECT_EQ(parsed.files.size(), c.parsed ? 1u : 0u) << c.content_type;
    EXPECT_EQ(parsed.fields.size(), c.parsed ? 1u : 0u) << c.content_type;
  }
}

// A body whose framing is broken yields nothing at all. Complete parts before the defect are
// dropped too, so a cut-off upload is not taken for a smaller one.
TEST(ParseMultipart, MalformedBodiesYieldNoParts) {
  const std::string complete = make_body({field("language", "en"), file("name=\"files\"; filename=\"a.txt\"", "data")});
  const std::string b = "--" + kBoundary;
  struct Case {
    std::string label;
    std::string body;
  };
  // The complete body ends in b, two dashes and CRLF, hence b.size() + 4 to cut off the closing
  // delimiter; the cases then put back a plain delimiter in its place. A boundary followed by
  // other characters, such as "X", is no delimiter, and neither is a closing one followed by text.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", "this is not a multipart body at all\r\n"},
      {"no opening boundary", "Content-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n" + b + "--\r\n"},
      {"truncated", complete.substr(0, complete.size() / 2)},
      {"no closing delimiter", complete.substr(0, complete.size() - (b.size() + 4)) + b + "\r\n"},
      {"ends after boundary line", complete.substr(0, complete.size() - (b.size() + 4)) + b},
      {"closing delimiter only", b + "--\r\n"},
      {"look-alike boundaries only",
       b + "X\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n" + b + "X--\r\n"},
      {"close without final dashes in a line of its own",
       b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n" + b + "--trailing\r\n"},
  };
  for (const auto& c : cases) {
    tq::MultipartBody parsed = tq::parse_multipart(kContentType, c.body);
    EXPECT_TRUE(parsed.fields.empty()) << c.label;
    EXPECT_TRUE(parsed.files.empty()) << c.label;
  }
  // The unmodified body parses: the cases above fail for their defect alone.
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, complete);
  EXPECT_EQ(parsed.files.size(), 1u);
  EXPECT_EQ(parsed.fields.size(), 1u);
}

TEST(ParseMultipart, PreambleEpilogueLineEndingsAndPadding) {
  const std::string b = "--" + kBoundary;
  struct Case {
    std::string label;
    std::string body;
  };
  // The harmless deviations, in contrast to the test above. Text before the first delimiter and
  // after the closing one is ignored, even when the epilogue repeats the delimiter. Line ends may
  // be bare LF, blanks may follow a boundary, and an empty part is skipped.
  const std::vector<Case> cases = {
      {"preamble and epilogue", "This is a preamble.\r\n" + b +
                                    "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\n"
                                    "data\r\n" +
                                    b + "--\r\nepilogue " + b + "\r\n"},
      {"bare LF", b + "\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\n\ndata\n" + b + "--\n"},
      {"blanks after boundaries, no final line break",
       b + " \t\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\ndata\r\n" + b + "-- "},
      {"empty part between boundaries",
       b + "\r\n" + b + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\ndata\r\n" + b +
           "--\r\n"},
  };
  for (const auto& c : cases) {
    tq::MultipartBody parsed = tq::parse_multipart(kContentType, c.body);
    ASSERT_EQ(parsed.files.size(), 1u) << c.label;
    EXPECT_EQ(parsed.files[0].name, "a.txt") << c.label;
    // The line break before the delimiter is not part of the data, whether it is CRLF or a single
    // LF.
    EXPECT_EQ(parsed.files[0].data, "data") << c.label;
  }
}

TEST(ParseMultipart, BinaryDataIsPreservedByteExact) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  const std::string b = "--" + kBoundary;
  // The look-alikes start a line with the right boundary but go on with "X" or "-x", so they must
  // stay data. Of the data ending in CRLF, only the break added by make_body may be removed. The
  // last payload is given with its length, since a constructor without one would stop at the first
  // zero byte.
  const std::vector<std::string> payloads = {
      all_bytes,
      "\r\n--\r\n--" + kBoundary + "X\r\n" + b + "-x\r\n\r\n",  // delimiter look-alikes inside the data
      std::string("ends with CRLF\r\n"),
      std::string("\r\n"),
      std::string(),
      std::string("a\0b\0\r\n\r\nc", 10),
  };
  std::vector<PartSpec> parts;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // The number in the name ties each result to its payload, so a lost or swapped part shows up.
    parts.push_back(file("name=\"files\"; filename=\"f" + std::to_string(i) + ".pdf\"", payloads[i],
                         "Content-Type: application/octet-stream\r\n"));
  }
  const std::string body = make_body(parts);
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
  ASSERT_EQ(parsed.files.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(parsed.files[i].name, "f" + std::to_string(i) + ".pdf");
    EXPECT_EQ(parsed.files[i].data, payloads[i]) << "payload " << i;
  }
}

TEST(ParseMultipart, LargeFileIsFoundWhole) {
  std::string data(8 * 1024 * 1024, 'x');
  // Spreads the characters that a delimiter starts with over the data. 4099 is odd, so they
  // alternate: "-" at 0, a line feed at 4099, "-" at 8198. A search that stops at such a false
  // start would cut the file short.
  for (std::size_t i = 0; i < data.size(); i += 4099) data[i] = (i % 2) ? '\n' : '-';
  std::string body = make_body({field("instruction", "iso"), file("name=\"files\"; filename=\"big.pdf\"", data)});
  tq::MultipartBody parsed = tq::parse_multipart(kContentType, body);
  ASSERT_EQ(parsed.files.size(), 1u);
  EXPECT_EQ(parsed.files[0].data, data);
  EXPECT_EQ(parsed.fields["instruction"], "iso");
}

// ---------------------------------------------------------------------------

TEST(SanitizeName, KeepsLettersDigitsAndSafePunctuation) {
  struct Case {
    std::string in;
    std::string expected;
  };
  // Outer blanks are trimmed, each inner space becomes "_" and other unsuitable characters vanish:
  // in "Åström & Söner (2)" the "&" goes but both spaces around it stay, giving "__". If nothing
  // is left, the result is "file". Slashes are removed but dots are not, so "../../etc/x" gives
  // "....etcx" and the result can still consist of dots.
  const std::vector<Case> cases = {
      {"tarjous pyyntö", "tarjous_pyyntö"},
      {"  Hankinta  2024 ", "Hankinta__2024"},
      {"a-b_c.d", "a-b_c.d"},
      {"???", "file"},
      {"", "file"},
      {"   ", "file"},
      {"../../etc/x", "....etcx"},
      {"C:\\a\\b", "Cab"},
      {"Åström & Söner (2)", "Åström__Söner_2"},
      {"日本語", "日本語"},
      {"x² Ⅻ", "x²_Ⅻ"},                // other and letter numbers count as digits
      {"a\u00A0b\tc\u2003d", "abcd"},  // other whitespace is dropped, not turned into "_"
      {"hymy😀", "hymy"},
      {std::string("a\xFF"
                   "b"),
       "ab"},  // undecodable byte
  };
  for (const auto& c : cases) EXPECT_EQ(tq::sanitize_name(c.in), c.expected) << c.in;
}

TEST(UploadExtension, FinalComponentFromLastDotLowerCased) {
  struct Case {
    std::string in;
    std::string expected;
  };
  // Only the last path component counts, with "/" or "\" as separator, so the dot in "dir.d/file"
  // is ignored. A dot that starts the name makes no extension, but in "...txt" the last dot is not
  // the first character and ".txt" is found. "a." gives a lone dot.
  const std::vector<Case> cases = {
      {"A.DOCX", ".docx"}, {"archive.tar.GZ", ".gz"},
      {"noext", ""},       {".txt", ""},  // its only dot starts the name
      {"...txt", ".txt"},  {"a.", "."},
      {"dir.d/file", ""},  {"C:\\docs.d\\B.TXT", ".txt"},
      {"x/.pdf", ""},      {"ÄÖ.PDF", ".pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(tq::upload_extension(c.in), c.expected) << c.in;
}

// The match is exact: leading dot, lower case, no blanks. That is the form upload_extension
// returns, so its result can be passed on directly, and the lone dot it gives for "a." is refused.
TEST(UploadExtension, SupportedSet) {
  for (const char* ext : {".md", ".csv", ".pdf", ".rtf", ".txt", ".docx", ".pptx", ".xlsx"}) {
    EXPECT_TRUE(tq::is_supported_upload_extension(ext)) << ext;
  }
  for (const char* ext : {"", ".", ".doc", ".exe", "docx", ".DOCX", ".pdf ", ".tx"}) {
    EXPECT_FALSE(tq::is_supported_upload_extension(ext)) << ext;
  }
}

// Gives each test an empty directory of its own, as the names depend on what is already there.
class UniqueFileName : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the counter does so
    // for tests within one process.
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() / ("tq_mpart_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)) /
           "inputs";
    fs::create_directories(dir_);
  }
  // dir_ is the "inputs" level, so its parent is removed to leave nothing behind.
  void TearDown() override { fs::remove_all(dir_.parent_path()); }

  // Makes a name count as taken; the content does not matter.
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

  fs::path dir_;
};

TEST_F(UniqueFileName, NamesFromClientFileNames) {
  struct Case {
    std::string in;
    std::string expected;
  };
  // The last path component is used, its base is cleaned as by sanitize_name, and a supported
  // extension is added back in lower case. An unsupported one is dropped: "notes.exe" becomes
  // "notes". Names of dots only become "file". That "file" is returned again and again without a
  // suffix shows that asking for a name does not reserve it.
  const std::vector<Case> cases = {
      {"A.DOCX", "A.docx"},
      {"tarjous pyyntö.pdf", "tarjous_pyyntö.pdf"},
      {"../../etc/x.txt", "x.txt"},
      {"..\\..\\x.PDF", "x.pdf"},
      {"C:\\a\\b.txt", "b.txt"},
      {"???.txt", "file.txt"},
      {"notes.exe", "notes"},
      {"archive.tar.gz", "archive.tar"},
      {"Budjetti 2024.xlsx", "Budjetti_2024.xlsx"},
      {"", "file"},
      {"dir/", "file"},
      // Dot names: the result is always a plain name inside the directory.
      {".txt", ".txt"},
      {"...txt", "...txt"},
      {"..txt", "..txt"},
      {".", "file"},
      {"..", "file"},
      {"...", "file"},
      {"a/..", "file"},
      {"x\\.", "file"},
      {". .", "file"},
  };
  for (const auto& c : cases) {
    std::string got = tq::unique_file_name(dir_, c.in);
    EXPECT_EQ(got, c.expected) << c.in;
    // These checks hold for any input: the result must be one plain component, so that joining it
    // to the directory cannot lead out of it.
    EXPECT_NE(got, ".");
    EXPECT_NE(got, "..");
    EXPECT_EQ(got.find_first_of("/\\"), std::string::npos) << c.in;
    EXPECT_EQ((dir_ / got).parent_path(), dir_) << c.in;
  }
}

TEST_F(UniqueFileName, CountsUpWhileTaken) {
  std::string first = tq::unique_file_name(dir_, "tarjous pyyntö.pdf");
  EXPECT_EQ(first, "tarjous_pyyntö.pdf");
  touch(first);
  std::string second = tq::unique_file_name(dir_, "tarjous pyyntö.pdf");
  EXPECT_EQ(second, "tarjous_pyyntö_1.pdf");
  touch(second);
  // The letter case of the base is kept and compared, so "Tarjous_Pyyntö.pdf" is still free.
  EXPECT_EQ(tq::unique_file_name(dir_, "alikansio/Tarjous Pyyntö.PDF"), "Tarjous_Pyyntö.pdf");
  // The extension is lower-cased before the check, so ".PDF" meets the two files already there and
  // gets the suffix 2.
  EXPECT_EQ(tq::unique_file_name(dir_, "tarjous pyyntö.PDF"), "tarjous_pyyntö_2.pdf");

  // Anything of that name counts as taken, a directory too.
  fs::create_directory(dir_ / "file");
  EXPECT_EQ(tq::unique_file_name(dir_, ".."), "file_1");
  EXPECT_EQ(tq::unique_file_name(dir_, "???"), "file_1");
  // The whole name with its extension is compared, so the directory "file" does not block
  // "file.md".
  EXPECT_EQ(tq::unique_file_name(dir_, "???.md"), "file.md");
}

TEST_F(UniqueFileName, OneRequestsNamesCountOnPerName) {
  // Names already there are skipped, and each name counts on from its own last suffix.
  touch("liite_2.txt");
  // Unlike the free function, this object remembers the last suffix given for each name, so it
  // should live as long as the request whose files it names.
  tq::UniqueFileNames names(dir_);
  std::set<std::string> given;
  // With 4000 files per name, counting from the start each time would take about eight million
  // existence checks for each of them.
  for (int i = 0; i < 4000; ++i) {
    for (const char* name : {"liite.txt", "Muistio.PDF"}) {
      const std::string next = names.next(name);
      // insert reports false for a name that was already given, so every repeat is caught.
      EXPECT_TRUE(given.insert(next).second) << next;
      touch(next);
    }
  }
  EXPECT_EQ(given.count("liite.txt"), 1u);
  EXPECT_EQ(given.count("liite_1.txt"), 1u);
  EXPECT_EQ(given.count("liite_2.txt"), 0u);
  // The occupied liite_2.txt shifts the count by one: the third call gives liite_3.txt, and the
  // 4000th gives liite_4000.txt. Muistio has no such gap and ends at 3999.
  EXPECT_EQ(given.count("liite_4000.txt"), 1u);
  EXPECT_EQ(given.count("liite_4001.txt"), 0u);
  EXPECT_EQ(given.count("Muistio_3999.pdf"), 1u);
  // A name made equal to a counted one by the uploads themselves is skipped too.
  EXPECT_EQ(names.next("liite_4001.txt"), "liite_4001.txt");
  touch("liite_4001.txt");
  // The count would go on with 4001, but that name was taken just above by a file that is really
  // called so.
  EXPECT_EQ(names.next("liite.txt"), "liite_4002.txt");
}

TEST_F(UniqueFileName, OverlongNamesAreCutToAWritableLength) {
  std::string long_base;
  // Each "ä" takes two bytes in UTF-8, so 150 of them exceed the usual limit of 255 bytes for a
  // file name, though not 255 characters.
  for (int i = 0; i < 150; ++i) long_base += "ä";  // 300 bytes
  const std::string name = tq::unique_file_name(dir_, long_base + ".txt");
  EXPECT_LE(name.size(), 255u);
  // The base is shortened, not the end, so the extension survives.
  EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".txt");
  // Without the extension 251 bytes remain, an odd number, so a plain cut at that byte would leave
  // half an "ä".
  EXPECT_TRUE(tq::is_valid_utf8(name));
  // Creating the file shows that the file system really accepts the shortened name.
  std::ofstream(dir_ / name) << "x";
  EXPECT_TRUE(fs::exists(dir_ / name));
}
