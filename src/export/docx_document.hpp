// A small object model of a Word (WordprocessingML) package: open it, walk the
// body's paragraphs, runs, tables, rows and cells and the sections' headers and
// footers, insert paragraphs, tables, breaks and inline pictures, set styles,
// spacing and fonts, read page geometry, reach the raw XML, and save.
//
// Saving writes every part that was not changed byte for byte as it was read;
// new pictures are registered in "[Content_Types].xml" and in the relationships
// of the part that shows them. Elements are written in the order the OOXML
// schema prescribes, so Word opens the result without a repair prompt.
//
// Handles (DocxElement and its kinds) are cheap copies of an element reference
// and of the document that owns it; a default handle is null. A removed element
// is kept aside until the document is destroyed, so a handle to it stays safe to
// use: it simply is no longer part of the document's content.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tq {

class DocxDocument;

// Lengths: WordprocessingML measures in twentieths of a point ("dxa", twips),
// DrawingML in EMU.
inline constexpr long long TWIPS_PER_INCH = 1440;
inline constexpr long long TWIPS_PER_POINT = 20;
inline constexpr long long EMU_PER_INCH = 914400;
inline constexpr long long EMU_PER_TWIP = 635;

long long inches_to_twips(double inches);
long long twips_to_emu(long long twips);

// Text as XML 1.0 can hold it: invalid UTF-8 bytes and the characters XML
// forbids (C0 controls other than tab, line feed and carriage return; U+FFFE,
// U+FFFF; surrogates) are dropped.
std::string xml_safe_text(std::string_view text);

// The child `name` of a property element (w:pPr, w:rPr, w:tcPr, w:tblPr,
// w:sectPr, borders, cell margins), created where the schema places it when
// missing; for other parents a missing child is appended.
pugi::xml_node docx_ordered_child(pugi::xml_node parent, const char* name);

// Any element of a document.
class DocxElement {
 public:
  DocxElement() = default;
  DocxElement(DocxDocument* document, pugi::xml_node node);

  pugi::xml_node node() const { return node_; }
  DocxDocument* document() const { return document_; }
  explicit operator bool() const { return document_ != nullptr && !node_.empty(); }
  bool same_element(const DocxElement& other) const { return node_ == other.node_; }
  // The element is a direct child of the document body.
  bool is_body_child() const;

 protected:
  DocxDocument* document_ = nullptr;
  pugi::xml_node node_;
};

// w:r
class Run : public DocxElement {
 public:
  using DocxElement::DocxElement;

  // Text as shown: w:t texts, tabs as "\t", line breaks as "\n".
  std::string text() const;
  // Appends text; tabs become w:tab and line breaks w:br; forbidden characters are dropped.
  void add_text(std::string_view text);
  // Replaces the run's content (its properties stay) with the text.
  void set_text(std::string_view text);
  // w:br; an empty type is a line break, otherwise "page" or "column".
  void add_break(std::string_view type = "");

  // The run's w:rPr, created when asked for.
  pugi::xml_node properties(bool create = true);

  // Font family for Latin text (w:ascii and w:hAnsi); with all_scripts also for
  // complex and East Asian scripts (w:cs, w:eastAsia).
  void set_font_name(std::string_view family, bool all_scripts = false);
  void set_size_pt(double points);
  // nullopt removes the setting so that the style decides.
  void set_bold(std::optional<bool> bold);
  void set_italic(std::optional<bool> italic);
  // Six hexadecimal digits; empty removes the colour.
  void set_color(std::string_view rgb);

  std::string font_name() const;  // w:ascii
  std::optional<double> size_pt() const;
  std::optional<bool> bold() const;
  std::optional<bool> italic() const;
  std::string color() const;

  // An inline picture in this run, `width_emu` by `height_emu`. When one of the
  // two is missing it follows from the picture's aspect ratio, when both are
  // missing the picture is shown at 96 pixels per inch. PNG, JPEG and GIF.
  // Returns an empty text on success, else a Finnish error text.
  std::string add_picture(const std::string& image_path, std::optional<long long> width_emu = std::nullopt,
                          std::optional<long long> height_emu = std::nullopt);
  std::string add_picture_data(const std::string& image_bytes, std::optional<long long> width_emu = std::nullopt,
                               std::optional<long long> height_emu = std::nullopt);
};

// w:p
class Paragraph : public DocxElement {
 public:
  using DocxElement::DocxElement;

  // The runs' texts concatenated (runs inside hyperlinks, insertions, fields and
  // content controls included; deleted text not).
  std::string text() const;
  std::vector<Run> runs() const;
  Run add_run(std::string_view text = "");
  // Removes everything but the paragraph properties.
  void clear_content();

  // The paragraph's w:pPr, created when asked for.
  pugi::xml_node properties(bool create = true);

  // Sets the paragraph style by its name ("Heading 2", "List Paragraph"); the
  // default paragraph style is written as no style. False, and nothing changes,
  // when the document has no paragraph style of that name.
  bool set_style(std::string_view style_name);
  // The style's name; the default paragraph style's when none is set.
  std::string style_name() const;

  // Spacing and indents in points; nullopt removes the setting so that it is
  // inherited from the style. A negative first-line indent is a hanging indent.
  void set_space_before(std::optional<double> points);
  void set_space_after(std::optional<double> points);
  void set_left_indent(std::optional<double> points);
  void set_first_line_indent(std::optional<double> points);
  std::optional<double> space_before() const;
  std::optional<double> space_after() const;
  std::optional<double> left_indent() const;
  std::optional<double> first_line_indent() const;

  // "left", "center", "right", "both"; empty removes the alignment.
  void set_alignment(std::string_view alignment);
  std::string alignment() const;
};

class Table;
class Row;

// w:tc
class Cell : public DocxElement {
 public:
  using DocxElement::DocxElement;

  // The cell's own paragraphs and tables (direct children).
  std::vector<Paragraph> paragraphs() const;
  std::vector<Table> tables() const;
  // The paragraphs' texts joined by line feeds.
  std::string text() const;

  Paragraph add_paragraph(std::string_view text = "", std::string_view style_name = "");
  // A nested table appended to the cell, followed by an empty paragraph, since a
  // cell must end with one.
  Table add_table(int rows, int columns);

  pugi::xml_node properties(bool create = true);
  // Number of grid columns the cell spans.
  int grid_span() const;
  // Preferred width (w:tcW in dxa). The table grid follows for a cell that
  // spans one column, so applications that lay out by the grid agree.
  void set_width_twips(long long twips);
  std::optional<long long> width_twips() const;
  // "top", "center", "bottom"; empty removes it.
  void set_vertical_alignment(std::string_view alignment);
  // Merges this cell with the cells of the same row up to and including `last`:
  // one cell spanning their grid columns, holding their non-empty content.
  // Returns the merged cell, or a null cell when `last` is not a later cell of the same row.
  Cell merge(const Cell& last);
};

// w:tr
class Row : public DocxElement {
 public:
  using DocxElement::DocxElement;

  // One cell per grid column: a cell spanning several columns appears once for
  // each, and a vertically merged continuation stands for the cell it continues.
  std::vector<Cell> cells() const;
  // The row's w:tc elements, each once.
  std::vector<Cell> cell_elements() const;
  pugi::xml_node properties(bool create = true);
  Table table() const;
};

// w:tbl
class Table : public DocxElement {
 public:
  using DocxElement::DocxElement;

  std::vector<Row> rows() const;
  // The cell at that grid position; null when there is none.
  Cell cell(std::size_t row, std::size_t column) const;
  std::size_t column_count() const;

  pugi::xml_node properties(bool create = true);
  // Off gives a fixed layout that keeps the cell widths given.
  void set_autofit(bool autofit);
};

// w:sectPr: the properties of one section.
class Section : public DocxElement {
 public:
  using DocxElement::DocxElement;

  // Twentieths of a point; nothing when the section does not state them.
  std::optional<long long> page_width() const;
  std::optional<long long> page_height() const;
  // "top", "right", "bottom", "left", "header", "footer", "gutter".
  std::optional<long long> margin(std::string_view name) const;

  // The root (w:hdr / w:ftr) of the section's primary header or footer; a
  // section without its own takes the previous section's. Null when none.
  pugi::xml_node header_root() const;
  pugi::xml_node footer_root() const;
  std::vector<Paragraph> header_paragraphs() const;
  std::vector<Paragraph> footer_paragraphs() const;

 private:
  pugi::xml_node related_root(const char* reference_name) const;
};

class DocxDocument {
 public:
  // Changes a package member's bytes as it is read (name, bytes) → bytes.
  using PartRewrite = std::function<std::string(const std::string& name, std::string bytes)>;

  // The document, or a Finnish error text. Never throws. `rewrite`, when
  // given, sees every member before it is parsed.
  static std::pair<std::unique_ptr<DocxDocument>, std::string> open(const std::string& path,
                                                                    const PartRewrite& rewrite = nullptr);

  DocxDocument(const DocxDocument&) = delete;
  DocxDocument& operator=(const DocxDocument&) = delete;
  ~DocxDocument();

  // Writes the package to `path` (replacing the file once complete). Returns
  // (true, "") or (false, Finnish error text). Never throws.
  std::pair<bool, std::string> save(const std::string& path);

  // Body content.
  pugi::xml_node body() const { return body_; }
  std::vector<Paragraph> paragraphs();
  std::vector<Table> tables();
  // Paragraphs, tables and other block elements of the body (not its final w:sectPr).
  std::vector<DocxElement> body_elements();
  // Every section in document order; the last one is the body's own w:sectPr.
  std::vector<Section> sections();

  // A paragraph or table appended at the end of the body (before its final section properties).
  Paragraph add_paragraph(std::string_view text = "", std::string_view style_name = "");
  Table add_table(int rows, int columns);
  // A new paragraph or table directly before `anchor`, wherever the anchor is;
  // at the end of the body when the anchor is null or detached.
  Paragraph insert_paragraph_before(const DocxElement& anchor, std::string_view text = "",
                                    std::string_view style_name = "");
  Table insert_table_before(const DocxElement& anchor, int rows, int columns);
  // Moves the element out of the document (see the note on handles above).
  void remove(const DocxElement& element);
  void remove_node(pugi::xml_node node);

  // Width between the last section's left and right margins, in twips.
  long long text_width_twips();

  // Styles: names as Word shows them ("Heading 2" for the stored "heading 2").
  std::vector<std::string> paragraph_style_names();
  bool has_paragraph_style(std::string_view name);
  std::optional<std::string> paragraph_style_id(std::string_view name);
  std::string paragraph_style_name_for_id(std::string_view style_id);
  std::string default_paragraph_style_id();
  pugi::xml_node styles_root();

  // Parts.
  const std::string& main_part_name() const { return main_part_; }
  std::vector<std::string> part_names() const;
  bool has_part(const std::string& name) const;
  // The part's XML, parsed on first use; null when missing or not XML.
  pugi::xml_document* xml_part(const std::string& name);
  // The part a node belongs to; empty when unknown.
  std::string part_name_of(pugi::xml_node node) const;
  // The part that the relationship `relationship_id` of `source_part` points to.
  std::string related_part_name(const std::string& source_part, std::string_view relationship_id);

  // Used by Run::add_picture.
  std::string embed_picture(Run& run, const std::string& image_bytes, std::optional<long long> width_emu,
                            std::optional<long long> height_emu);

 private:
  struct Part {
    std::string name;
    std::string bytes;
    bool directory = false;
    std::unique_ptr<pugi::xml_document> xml;
    std::string parsed_form;  // the serialisation right after parsing
    pugi::xml_node detached;  // removed elements of the part
    bool parse_failed = false;
  };

  DocxDocument() = default;
  Part* find_part(const std::string& name);
  const Part* find_part(const std::string& name) const;
  Part& add_part(const std::string& name, std::string bytes);
  Part* part_of(pugi::xml_node node);
  std::string serialize(const Part& part) const;
  std::string relationships_part_name(const std::string& part_name) const;
  std::string relationship_target(const std::string& source_part, const std::function<bool(pugi::xml_node)>& match);
  std::string add_relationship(const std::string& source_part, const std::string& type, const std::string& target_part);
  void ensure_default_content_type(const std::string& extension, const std::string& content_type);
  long long next_drawing_id();
  pugi::xml_node new_body_block(const DocxElement& anchor, const char* name);

  std::vector<std::unique_ptr<Part>> parts_;
  std::unordered_map<std::string, std::size_t> index_;
  std::string main_part_;
  std::string styles_part_;
  pugi::xml_node body_;
  long long next_drawing_id_ = 0;
};

}  // namespace tq
