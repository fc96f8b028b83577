/*
 * Holds a .docx package in memory as a list of named parts and writes it back as a zip archive.
 * Opening reads the parts, follows relationships to the main part and the styles, and keeps a
 * handle to the body; other parts are parsed when first asked for. Saving compares each parsed
 * part with its form right after parsing and writes the original bytes if nothing changed. Style
 * lookups translate between stored ids and displayed names. Embedding a picture ties the pieces
 * together: it adds a relationship, a media part and a content type, then the drawing markup in
 * the run.
 */
#include "export/docx_document.hpp"

#include "export/docx_xml.hpp"
#include "ingest/zip_reader.hpp"
#include "text/unicode.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>

namespace tq {

using namespace docx_xml;

namespace {

constexpr const char* RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* REL_TYPE_IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* WP_NS = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* CONTENT_TYPES_PART = "[Content_Types].xml";

// Declarations, comments and processing instructions are kept so that they survive a rewrite.
// parse_ws_pcdata_single keeps whitespace that is an element's sole content; without it the space
// in <w:t> </w:t> would be lost.
constexpr unsigned PARSE_FLAGS = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single |
                                 pugi::parse_comments | pugi::parse_pi;

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Style names as Word shows them, for the few built-in styles whose stored name is lower case.
std::string ui_style_name(std::string_view stored) {
  static const std::pair<std::string_view, std::string_view> aliases[] = {
      {"caption", "Caption"},     {"footer", "Footer"},       {"header", "Header"},       {"heading 1", "Heading 1"},
      {"heading 2", "Heading 2"}, {"heading 3", "Heading 3"}, {"heading 4", "Heading 4"}, {"heading 5", "Heading 5"},
      {"heading 6", "Heading 6"}, {"heading 7", "Heading 7"}, {"heading 8", "Heading 8"}, {"heading 9", "Heading 9"}};
  // The match is exact and case-sensitive; a name outside the table comes back unchanged.
  for (const auto& [internal, ui] : aliases) {
    if (stored == internal) return std::string(ui);
  }
  return std::string(stored);
}

bool is_paragraph_style(pugi::xml_node style) {
  std::string_view type = style.attribute("w:type").value();
  // A style without a w:type is a paragraph style by default.
  return type.empty() || type == "paragraph";
}

// Keeps the trailing slash: "word/document.xml" gives "word/", and a name at the package root
// gives an empty string.
std::string part_directory(const std::string& part_name) {
  std::size_t slash = part_name.rfind('/');
  return slash == std::string::npos ? std::string() : part_name.substr(0, slash + 1);
}

// Resolves a relationship target against the directory of its source part.
std::string resolve_target(const std::string& source_part, std::string_view target) {
  // A leading slash makes the target relative to the package root. From "word/document.xml", the
  // target "../customXml/item1.xml" joins to "word/../customXml/item1.xml" and resolves to
  // "customXml/item1.xml".
  std::string joined = (!target.empty() && target.front() == '/') ? std::string(target.substr(1))
                                                                  : part_directory(source_part) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound includes joined.size() so that the last segment is handled; start then moves one
  // past the end and the loop stops.
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    if (segment == "..") {
      // A ".." above the package root is dropped.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

// The extension serves both as the media file suffix and as the content type key. A width or
// height of 0 means the size is unknown.
struct ImageInfo {
  std::string extension;
  std::string content_type;
  long long width_px = 0;
  long long height_px = 0;
};

// The cast prevents sign extension where char is signed: byte 0x89 must read as 137, not as a
// negative number. There is no bounds check, so callers test the size first.
unsigned byte_at(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Recognises the format by its leading bytes, not by a file name, and reads the pixel size from
// the header without decoding the image. Unknown data gives nullopt.
std::optional<ImageInfo> inspect_image(const std::string& bytes) {
  if (bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    auto be32 = [&](std::size_t i) {
      return (static_cast<long long>(byte_at(bytes, i)) << 24) | (byte_at(bytes, i + 1) << 16) |
             (byte_at(bytes, i + 2) << 8) | byte_at(bytes, i + 3);
    };
    // Width and height are big-endian and follow the 8-byte signature and the 8-byte chunk header,
    // hence offsets 16 and 20 and the 24-byte minimum.
    return ImageInfo{"png", "image/png", be32(16), be32(20)};
  }
  if (bytes.size() >= 10 && bytes.compare(0, 4, "GIF8") == 0) {
    // GIF stores its size in little-endian order: bytes 0x40 0x01 give 0x140, or 320.
    long long w = byte_at(bytes, 6) | (byte_at(bytes, 7) << 8);
    long long h = byte_at(bytes, 8) | (byte_at(bytes, 9) << 8);
    return ImageInfo{"gif", "image/gif", w, h};
  }
  if (bytes.size() >= 4 && byte_at(bytes, 0) == 0xFF && byte_at(bytes, 1) == 0xD8) {
    std::size_t i = 2;
    // Walks the JPEG segments up to a frame header. The furthest byte read is i + 8, which this
    // bound keeps inside the data.
    while (i + 9 < bytes.size()) {
      if (byte_at(bytes, i) != 0xFF) {
        ++i;
        continue;
      }
      unsigned marker = byte_at(bytes, i + 1);
      // Extra 0xFF bytes may pad the space before a marker, so step one byte and look again.
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      // These markers stand alone without a length field, so reading one would misplace the next
      // step.
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        i += 2;
        continue;
      }
      std::size_t length = (byte_at(bytes, i + 2) << 8) | byte_at(bytes, i + 3);
      // C4, C8 and CC lie within the frame header range but do not start a frame, so they carry no
      // size.
      bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        // In a frame header the height comes before the width.
        long long h = (byte_at(bytes, i + 5) << 8) | byte_at(bytes, i + 6);
        long long w = (byte_at(bytes, i + 7) << 8) | byte_at(bytes, i + 8);
        return ImageInfo{"jpeg", "image/jpeg", w, h};
      }
      // The length counts its own two bytes, so a smaller value is malformed and ends the walk.
      if (length < 2) break;
      i += 2 + length;
    }
    // A JPEG with no frame header found is still accepted, but embed_picture() then needs both
    // dimensions from its caller.
    return ImageInfo{"jpeg", "image/jpeg", 0, 0};
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- DocxDocument

DocxDocument::~DocxDocument() = default;

DocxDocument::Part* DocxDocument::find_part(const std::string& name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : parts_[it->second].get();
}

const DocxDocument::Part* DocxDocument::find_part(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : parts_[it->second].get();
}

// Callers check has_part() first, since a repeated name would point the index at the new part
// while the old one stayed in parts_. Parts are held by pointer, so a reference to one survives
// later growth of the vector.
DocxDocument::Part& DocxDocument::add_part(const std::string& name, std::string bytes) {
  auto part = std::make_unique<Part>();
  part->name = name;
  part->bytes = std::move(bytes);
  part->directory = !name.empty() && name.back() == '/';
  index_[name] = parts_.size();
  parts_.push_back(std::move(part));
  return *parts_.back();
}

bool DocxDocument::has_part(const std::string& name) const { return find_part(name) != nullptr; }

std::vector<std::string> DocxDocument::part_names() const {
  std::vector<std::string> out;
  for (const auto& part : parts_) out.push_back(part->name);
  return out;
}

// Prints the children one by one in order to leave out the holder of removed nodes. Raw format
// adds no indentation, which could otherwise change the text. A part that was never parsed returns
// its bytes.
std::string DocxDocument::serialize(const Part& part) const {
  StringWriter writer;
  if (!part.xml) return part.bytes;
  for (pugi::xml_node child = part.xml->first_child(); child; child = child.next_sibling()) {
    if (child == part.detached) continue;
    child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  }
  return std::move(writer.out);
}

// Parses on first use and keeps the tree, so the returned pointer and handles into it stay valid
// as long as the document. Returns null for a missing part, a directory or malformed XML.
pugi::xml_document* DocxDocument::xml_part(const std::string& name) {
  Part* part = find_part(name);
  if (!part || part->directory) return nullptr;
  if (part->xml) return part->xml.get();
  if (part->parse_failed) return nullptr;
  auto xml = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result result =
      xml->load_buffer(part->bytes.data(), part->bytes.size(), PARSE_FLAGS, pugi::encoding_auto);
  if (!result || !xml->document_element()) {
    // Remembered so that a broken part is not parsed again; its bytes are still saved as they
    // were.
    part->parse_failed = true;
    return nullptr;
  }
  // Whatever the part was read as, it is written as UTF-8.
  for (pugi::xml_node child = xml->first_child(); child; child = child.next_sibling()) {
    // The declared encoding has to agree with the UTF-8 that serialize() writes.
    if (child.type() == pugi::node_declaration && child.attribute("encoding")) {
      child.attribute("encoding").set_value("UTF-8");
    }
  }
  part->xml = std::move(xml);
  // Taken after the encoding change, so that this change alone does not make save() treat the part
  // as edited.
  part->parsed_form = serialize(*part);
  return part->xml.get();
}

// Identifies the part by comparing the node's document root with each parsed tree. A node from
// another document gives null.
DocxDocument::Part* DocxDocument::part_of(pugi::xml_node node) {
  if (!node) return nullptr;
  pugi::xml_node root = node.root();
  for (auto& part : parts_) {
    if (part->xml && static_cast<pugi::xml_node&>(*part->xml) == root) return part.get();
  }
  return nullptr;
}

std::string DocxDocument::part_name_of(pugi::xml_node node) const {
  if (!node) return "";
  pugi::xml_node root = node.root();
  for (const auto& part : parts_) {
    if (part->xml && static_cast<const pugi::xml_node&>(*part->xml) == root) return part->name;
  }
  return "";
}

// Example: "word/document.xml" gives "word/_rels/document.xml.rels".
std::string DocxDocument::relationships_part_name(const std::string& part_name) const {
  std::size_t slash = part_name.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part_name + ".rels";
  return part_name.substr(0, slash + 1) + "_rels/" + part_name.substr(slash + 1) + ".rels";
}

// An empty source part stands for the package itself. The first relationship that matches decides
// the result.
std::string DocxDocument::relationship_target(const std::string& source_part,
                                              const std::function<bool(pugi::xml_node)>& match) {
  std::string rels_name = source_part.empty() ? "_rels/.rels" : relationships_part_name(source_part);
  pugi::xml_document* rels = xml_part(rels_name);
  if (!rels) return "";
  for (pugi::xml_node rel = rels->document_element().child("Relationship"); rel;
       rel = rel.next_sibling("Relationship")) {
    if (!match(rel)) continue;
    // An external target is an address outside the package, not a part name.
    if (ascii_lower(rel.attribute("TargetMode").value()) == "external") return "";
    return resolve_target(source_part, rel.attribute("Target").value());
  }
  return "";
}

std::string DocxDocument::related_part_name(const std::string& source_part, std::string_view relationship_id) {
  // Without this, an empty id would match a relationship that has no Id attribute.
  if (relationship_id.empty()) return "";
  return relationship_target(source_part, [&](pugi::xml_node rel) {
    return std::string_view(rel.attribute("Id").value()) == relationship_id;
  });
}

// Returns the document with an empty message, or null with a message. The rewrite callback, if
// given, sees the bytes of each part that is not a directory before anything is parsed.
std::pair<std::unique_ptr<DocxDocument>, std::string> DocxDocument::open(const std::string& path,
                                                                         const PartRewrite& rewrite) {
  try {
    auto zip = ZipReader::open(path);
    if (!zip) return {nullptr, "tiedostoa ei voi avata zip-pakettina: " + path};
    std::unique_ptr<DocxDocument> doc(new DocxDocument());
    for (const std::string& name : zip->names()) {
      // If the archive repeats a name, the first entry is kept.
      if (doc->has_part(name)) continue;
      if (!name.empty() && name.back() == '/') {
        doc->add_part(name, "");
        continue;
      }
      auto bytes = zip->read(name);
      if (!bytes) return {nullptr, "paketin osaa ei voi lukea: " + name};
      doc->add_part(name, rewrite ? rewrite(name, std::move(*bytes)) : std::move(*bytes));
    }
    auto ends_with_type = [](pugi::xml_node rel, std::string_view suffix) {
      // Compares the end of the type because the transitional and strict formats use different
      // prefixes for the same relationship.
      return ends_with(rel.attribute("Type").value(), suffix);
    };
    doc->main_part_ =
        doc->relationship_target("", [&](pugi::xml_node rel) { return ends_with_type(rel, "/officeDocument"); });
    // Falls back to the customary name if the relationship is missing or points at a part that is
    // not there.
    if (doc->main_part_.empty() || !doc->has_part(doc->main_part_)) doc->main_part_ = "word/document.xml";
    if (!doc->has_part(doc->main_part_)) return {nullptr, "paketista puuttuu asiakirjan pääosa " + doc->main_part_};
    pugi::xml_document* main = doc->xml_part(doc->main_part_);
    if (!main) return {nullptr, "asiakirjan pääosan XML on virheellinen: " + doc->main_part_};
    doc->body_ = main->document_element().child("w:body");
    if (!doc->body_) return {nullptr, "asiakirjan pääosasta puuttuu runko (w:body)"};
    doc->styles_part_ =
        doc->relationship_target(doc->main_part_, [&](pugi::xml_node rel) { return ends_with_type(rel, "/styles"); });
    // Styles are optional: without them styles_part_ stays empty and style lookups find nothing.
    if (doc->styles_part_.empty() && doc->has_part("word/styles.xml")) doc->styles_part_ = "word/styles.xml";
    return {std::move(doc), ""};
  } catch (const std::exception& e) {
    return {nullptr, std::string("asiakirjan lukeminen epäonnistui: ") + e.what()};
  } catch (...) {
    return {nullptr, "asiakirjan lukeminen epäonnistui"};
  }
}

std::pair<bool, std::string> DocxDocument::save(const std::string& path) {
  try {
    // A deque is needed because push_back leaves the addresses of its elements unchanged, while a
    // vector could move the strings that libzip still points to.
    std::deque<std::string> contents;  // stays put while the archive is written
    int error_code = 0;
    // ZIP_TRUNCATE ignores the archive's old contents, so the result holds just the parts added
    // below.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
    if (!archive) {
      zip_error_t error;
      zip_error_init_with_code(&error, error_code);
      std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      return {false, "tiedostoa " + path + " ei voi kirjoittaa: " + message};
    }
    auto fail = [&](const std::string& what) -> std::pair<bool, std::string> {
      // The message is read first because zip_discard frees the archive that owns the error.
      std::string message = what + ": " + zip_error_strerror(zip_get_error(archive));
      zip_discard(archive);
      return {false, message};
    };
    const std::time_t now = std::time(nullptr);
    // Entries follow the order of parts_, so the parts read from the package keep their sequence
    // and added ones come last.
    for (const auto& part : parts_) {
      if (part->directory) {
        if (zip_dir_add(archive, part->name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
          return fail("kansion " + part->name + " kirjoittaminen epäonnistui");
        }
        continue;
      }
      const std::string* data = &part->bytes;
      if (part->xml) {
        // A relationships part created in add_relationship() has an empty parsed_form, so it
        // always differs here and is written from its tree.
        std::string current = serialize(*part);
        // An unchanged part keeps its original bytes.
        if (current != part->parsed_form) {
          contents.push_back(std::move(current));
          data = &contents.back();
        }
      }
      // The final 0 tells libzip not to free the buffer. It does not copy the data either, so the
      // buffer must last until zip_close.
      zip_source_t* source = zip_source_buffer(archive, data->data(), data->size(), 0);
      if (!source) return fail("osan " + part->name + " kirjoittaminen epäonnistui");
      zip_int64_t index = zip_file_add(archive, part->name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        // The archive takes over the source only when the add succeeds; after a failure it must be
        // freed here.
        zip_source_free(source);
        return fail("osan " + part->name + " kirjoittaminen epäonnistui");
      }
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
      zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), now, 0);
    }
    // The output is actually written here. If this fails the archive is still open, so fail() can
    // read its error and discard it.
    if (zip_close(archive) < 0) return fail("tiedoston " + path + " kirjoittaminen epäonnistui");
    return {true, ""};
  } catch (const std::exception& e) {
    return {false, std::string("tallennus epäonnistui: ") + e.what()};
  } catch (...) {
    return {false, "tallennus epäonnistui"};
  }
}

// Lists direct children of the body, so paragraphs inside tables or content controls are not
// included.
std::vector<Paragraph> DocxDocument::paragraphs() {
  std::vector<Paragraph> out;
  for (pugi::xml_node p = body_.child("w:p"); p; p = p.next_sibling("w:p")) out.emplace_back(this, p);
  return out;
}

std::vector<Table> DocxDocument::tables() {
  std::vector<Table> out;
  for (pugi::xml_node t = body_.child("w:tbl"); t; t = t.next_sibling("w:tbl")) out.emplace_back(this, t);
  return out;
}

// Besides paragraphs and tables this yields other body elements, such as content controls and
// bookmarks, in document order.
std::vector<DocxElement> DocxDocument::body_elements() {
  std::vector<DocxElement> out;
  for (pugi::xml_node child = body_.first_child(); child; child = child.next_sibling()) {
    if (!is_element(child) || std::string_view(child.name()) == "w:sectPr") continue;
    out.emplace_back(this, child);
  }
  return out;
}

// A section's properties sit in the w:pPr of its last paragraph, except for the final section,
// whose w:sectPr is a direct child of the body. The document order matters to
// Section::related_root(), which walks backwards for inheritance.
std::vector<Section> DocxDocument::sections() {
  std::vector<Section> out;
  for (pugi::xml_node p = body_.child("w:p"); p; p = p.next_sibling("w:p")) {
    if (pugi::xml_node sect = p.child("w:pPr").child("w:sectPr")) out.emplace_back(this, sect);
  }
  if (pugi::xml_node last = body_.child("w:sectPr")) out.emplace_back(this, last);
  return out;
}

// Uses the last section: a page 12240 wide with margins of 1440 on both sides gives 9360. If a
// value is missing or the result is not positive, the fallback gives 9026.
long long DocxDocument::text_width_twips() {
  std::vector<Section> all = sections();
  if (!all.empty()) {
    const Section& last = all.back();
    auto width = last.page_width();
    auto left = last.margin("left");
    auto right = last.margin("right");
    if (width && left && right && *width - *left - *right > 0) return *width - *left - *right;
  }
  return 11906 - 2 * 1440;  // A4 with one-inch margins
}

pugi::xml_node DocxDocument::styles_root() {
  if (styles_part_.empty()) return {};
  pugi::xml_document* xml = xml_part(styles_part_);
  return xml ? xml->document_element() : pugi::xml_node();
}

std::vector<std::string> DocxDocument::paragraph_style_names() {
  std::vector<std::string> out;
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style)) continue;
    std::string stored = style.child("w:name").attribute("w:val").value();
    // A style without a name is listed under its id, the same fallback that paragraph_style_id()
    // uses, so listed names can be looked up again.
    if (stored.empty()) stored = style.attribute("w:styleId").value();
    if (!stored.empty()) out.push_back(ui_style_name(stored));
  }
  return out;
}

bool DocxDocument::has_paragraph_style(std::string_view name) { return paragraph_style_id(name).has_value(); }

std::optional<std::string> DocxDocument::paragraph_style_id(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style)) continue;
    std::string id = style.attribute("w:styleId").value();
    std::string stored = style.child("w:name").attribute("w:val").value();
    if (stored.empty()) stored = id;
    // Accepts both the stored and the displayed form, so "heading 1" and "Heading 1" find the same
    // style.
    if (stored == name || ui_style_name(stored) == name) return id;
  }
  return std::nullopt;
}

// An id with no matching style is returned as its own name, and an empty one gives "Normal".
std::string DocxDocument::paragraph_style_name_for_id(std::string_view style_id) {
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style) || style_id != style.attribute("w:styleId").value()) continue;
    std::string stored = style.child("w:name").attribute("w:val").value();
    return ui_style_name(stored.empty() ? std::string(style_id) : stored);
  }
  return style_id.empty() ? "Normal" : std::string(style_id);
}

// Returns the first paragraph style flagged as default, or an empty string if there is none.
std::string DocxDocument::default_paragraph_style_id() {
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style)) continue;
    std::string v = ascii_lower(style.attribute("w:default").value());
    if (v == "1" || v == "true" || v == "on") return style.attribute("w:styleId").value();
  }
  return "";
}

// ---------------------------------------------------------------- pictures

std::string DocxDocument::add_relationship(const std::string& source_part, const std::string& type,
                                           const std::string& target_part) {
  const std::string rels_name = relationships_part_name(source_part);
  pugi::xml_document* rels = xml_part(rels_name);
  if (!rels) {
    if (has_part(rels_name)) return "";  // present but unreadable: leave it alone
    Part& part = add_part(rels_name, "");
    part.xml = std::make_unique<pugi::xml_document>();
    pugi::xml_node decl = part.xml->append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    part.xml->append_child("Relationships").append_attribute("xmlns") = RELS_NS;
    rels = part.xml.get();
    ensure_default_content_type("rels", "application/vnd.openxmlformats-package.relationships+xml");
  }
  pugi::xml_node root = rels->document_element();
  long long highest = 0;
  for (pugi::xml_node rel = root.child("Relationship"); rel; rel = rel.next_sibling("Relationship")) {
    std::string_view id = rel.attribute("Id").value();
    if (id.size() > 3 && id.substr(0, 3) == "rId") {
      // An id without digits after "rId" counts as 0. With rId1 and rId7 present the search starts
      // at rId8, leaving the gaps unused.
      highest = std::max(highest, std::atoll(std::string(id.substr(3)).c_str()));
    }
  }
  std::string id;
  for (long long n = highest + 1;; ++n) {
    id = "rId" + std::to_string(n);
    bool used = false;
    for (pugi::xml_node rel = root.child("Relationship"); rel; rel = rel.next_sibling("Relationship")) {
      if (id == rel.attribute("Id").value()) used = true;
    }
    if (!used) break;
  }
  const std::string dir = part_directory(source_part);
  // A target under the source's directory is written relative to it: from "word/",
  // "word/media/image1.png" becomes "media/image1.png". Other targets get a leading slash, which
  // resolve_target() reads as the package root.
  std::string target = starts_with(target_part, dir) ? target_part.substr(dir.size()) : "/" + target_part;
  pugi::xml_node rel = root.append_child("Relationship");
  rel.append_attribute("Id") = id.c_str();
  rel.append_attribute("Type") = type.c_str();
  rel.append_attribute("Target") = target.c_str();
  return id;
}

// Expects a lower-case extension, since only the existing entries are lowered for the comparison.
// An entry already there keeps its content type.
void DocxDocument::ensure_default_content_type(const std::string& extension, const std::string& content_type) {
  pugi::xml_document* types = xml_part(CONTENT_TYPES_PART);
  if (!types) return;
  pugi::xml_node root = types->document_element();
  for (pugi::xml_node d = root.child("Default"); d; d = d.next_sibling("Default")) {
    if (ascii_lower(d.attribute("Extension").value()) == extension) return;
  }
  // Places the new entry ahead of the first Override, which keeps the defaults grouped together.
  pugi::xml_node first_override = root.child("Override");
  pugi::xml_node d =
      first_override ? root.insert_child_before("Default", first_override) : root.append_child("Default");
  d.append_attribute("Extension") = extension.c_str();
  d.append_attribute("ContentType") = content_type.c_str();
}

// Zero means that no scan has been made. The first call parses the word/ XML parts and finds the
// highest id in use; later calls just count up, so after a highest id of 7 the results are 8, 9
// and so on.
long long DocxDocument::next_drawing_id() {
  if (next_drawing_id_ == 0) {
    long long highest = 0;
    std::vector<std::string> names;
    for (const auto& part : parts_) {
      if (starts_with(part->name, "word/") && ends_with(part->name, ".xml")) names.push_back(part->name);
    }
    for (const std::string& name : names) {
      pugi::xml_document* xml = xml_part(name);
      if (!xml) continue;
      // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
      // walk also covers removed nodes, so their ids are not handed out again.
      std::vector<pugi::xml_node> stack = {*xml};
      while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        if (ends_with(node.name(), ":docPr") || std::string_view(node.name()) == "docPr") {
          highest = std::max(highest, std::atoll(node.attribute("id").value()));
        }
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (is_element(child) || child.type() == pugi::node_document) stack.push_back(child);
        }
      }
    }
    next_drawing_id_ = highest + 1;
  }
  return next_drawing_id_++;
}

// Returns an empty string on success and a message otherwise. The checks on format, run and size
// come before the first change to the package.
std::string DocxDocument::embed_picture(Run& run, const std::string& image_bytes, std::optional<long long> width_emu,
                                        std::optional<long long> height_emu) {
  auto info = inspect_image(image_bytes);
  if (!info) return "kuvan muotoa ei tunnistettu (PNG, JPEG tai GIF)";
  // The run may sit in a header or footer, and the relationship must then belong to that part
  // instead of the main one.
  const std::string source_part = part_name_of(run.node());
  if (source_part.empty() || is_detached(run.node())) return "kuvan tekstiajo ei kuulu asiakirjaan";
  long long cx = width_emu.value_or(0);
  long long cy = height_emu.value_or(0);
  // Zero and negative sizes count as not given. With neither given, 96 pixels make an inch, so 192
  // pixels become 1828800 EMU.
  if (cx <= 0 && cy <= 0) {
    if (info->width_px <= 0 || info->height_px <= 0) return "kuvan kokoa ei voi päätellä";
    cx = info->width_px * EMU_PER_INCH / 96;
    cy = info->height_px * EMU_PER_INCH / 96;
  } else if (cx <= 0 || cy <= 0) {
    if (info->width_px <= 0 || info->height_px <= 0) return "kuvan kokoa ei voi päätellä";
    // The missing side follows the image's proportions: a 200 by 100 pixel image with cx 914400
    // gets cy 457200. If both sides are given they are used as they are.
    if (cx <= 0)
      cx = round_to_long(static_cast<double>(cy) * info->width_px / info->height_px);
    else
      cy = round_to_long(static_cast<double>(cx) * info->height_px / info->width_px);
  }

  std::string media;
  // Takes the first free number for this extension, so image1.jpeg can exist beside image1.png.
  for (long long n = 1;; ++n) {
    media = "word/media/image" + std::to_string(n) + "." + info->extension;
    if (!has_part(media)) break;
  }
  // Done before the media part is added, so a failure here leaves no unreferenced image in the
  // package.
  const std::string relationship = add_relationship(source_part, REL_TYPE_IMAGE, media);
  if (relationship.empty()) return "kuvan suhdetta ei voi kirjoittaa osaan " + source_part;
  add_part(media, image_bytes);
  ensure_default_content_type(info->extension, info->content_type);

  pugi::xml_node root = run.node().root().first_child();
  while (root && !is_element(root)) root = root.next_sibling();
  // The markup below uses the wp and r prefixes without declaring them, so the root must do so; a
  // and pic are declared within the fragment.
  if (root && !root.attribute("xmlns:wp")) root.append_attribute("xmlns:wp") = WP_NS;
  if (root && !root.attribute("xmlns:r")) root.append_attribute("xmlns:r") = R_NS;

  const long long id = next_drawing_id();
  const std::string file_name = media.substr(media.rfind('/') + 1);
  const std::string cxs = std::to_string(cx);
  const std::string cys = std::to_string(cy);
  const std::string ids = std::to_string(id);
  // The inserted values are numbers and names generated above, so they need no XML escaping. The
  // size appears twice, in wp:extent and a:ext, and both must agree.
  const std::string xml =
      "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
      "<wp:extent cx=\"" +
      cxs + "\" cy=\"" + cys +
      "\"/>"
      "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
      "<wp:docPr id=\"" +
      ids + "\" name=\"Picture " + ids +
      "\"/>"
      "<wp:cNvGraphicFramePr><a:graphicFrameLocks "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" noChangeAspect=\"1\"/>"
      "</wp:cNvGraphicFramePr>"
      "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"" +
      file_name +
      "\"/><pic:cNvPicPr/></pic:nvPicPr>"
      "<pic:blipFill><a:blip r:embed=\"" +
      relationship +
      "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
      "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
      cxs + "\" cy=\"" + cys +
      "\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
      "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
  // Parses the markup into new last children of the run, after any text it already holds.
  pugi::xml_parse_result result = run.node().append_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!result) return "kuvan merkintää ei voi kirjoittaa";
  return "";
}

}  // namespace tq
