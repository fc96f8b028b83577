/*
 * Builds a Word offer from a template and a JSON payload, working partly on raw XML and partly on
 * a document object model. generate_offer_docx drives the run: it patches the template's XML while
 * opening it, finds the anchor paragraph, rebuilds cover and front matter, writes the sections
 * before that anchor, then saves, patches the zip package and publishes the result. The same
 * replacement and date helpers serve the opening step and the later package rewrite. No state is
 * kept between calls; the anchor ties the steps together, so it must be found before its
 * placeholder text is emptied. Failures come back as Finnish texts.
 */
#include "export/export_driver.hpp"

#include "export/cover.hpp"
#include "export/export_files.hpp"
#include "export/front_matter.hpp"
#include "export/price_texts.hpp"
#include "export/schedule_table.hpp"
#include "export/typography.hpp"
#include "export/work_package_tables.hpp"
#include "generation/offer_payload.hpp"
#include "ingest/zip_reader.hpp"
#include "text/company.hpp"
#include "text/dates.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <system_error>

namespace tq {

namespace {

// Both labels are search keys: patch_date_label looks for a text element holding exactly this
// string, so they must match the template's wording, colon included.
constexpr const char* DATE_LABEL = "Päivämäärä:";
constexpr const char* VALID_UNTIL_LABEL = "Voimassa:";

using SteadyClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during an export cannot distort the stage
// timings.
double elapsed_ms(SteadyClock::time_point since) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

// "20250311_142501" in local time: the stamp of the file name.
std::string local_file_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r fills the caller's own struct, so parallel exports do not share the static buffer
  // that plain localtime uses.
  localtime_r(&now, &parts);
  // The stamp takes 15 characters plus the terminator, well within the buffer.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &parts);
  return buffer;
}

// Looks the key up inside the nested document_meta object. Callers read an empty result as "not
// given" and choose their own fallback.
std::string meta_text(const Json& payload, std::string_view key) {
  return normalized_text_of(json_field(json_field(payload, "document_meta"), key));
}

// Falls back in steps: the procurement title from the metadata, then the payload's own title, then
// a fixed word, so the result is never empty.
std::string offer_title(const Json& payload) {
  std::string title = meta_text(payload, "procurement_title");
  if (title.empty()) title = normalized_text_of(json_field(payload, "title"));
  if (title.empty()) title = "Tarjous";
  return title;
}

// Matches either a paragraph that is exactly the price heading or one that has the total price
// placeholder anywhere in it. The second case stops matching once the placeholder has been
// emptied, so the search must run before that replacement.
bool is_content_anchor_text(const std::string& text) {
  return text == "Hinta" || contains(text, PRICE_TOTAL_PLACEHOLDER);
}

// A prefix test on lowercased text, so "1 Otsikko" and "1 OTSIKKO ja muuta" both count.
bool is_sample_content_text(const std::string& text) { return starts_with(to_lower(text), "1 otsikko"); }

// Position of a body child among the body's children; -1 when it is none.
long long body_position(DocxDocument& document, const DocxElement& element) {
  // A null element, such as a search without a result, gets the same -1 as an element outside the
  // body, so callers need one check for both.
  if (!element) return -1;
  long long position = 0;
  for (pugi::xml_node child = document.body().first_child(); child; child = child.next_sibling()) {
    if (child == element.node()) return position;
    ++position;
  }
  return -1;
}

// Deletes the template's sample chapters ("1 Otsikko" ...) up to the anchor;
// tables in that stretch stay.
void remove_sample_content(DocxDocument& document, const Paragraph& anchor) {
  Paragraph start = find_body_paragraph(document, is_sample_content_text);
  const long long start_at = body_position(document, start);
  const long long anchor_at = body_position(document, anchor);
  // Removal goes ahead only when both paragraphs are direct body children and the sample starts
  // first. With the start at 12 and the anchor at 40 the paragraphs from 12 to 39 go; with the two
  // reversed, the walk below would miss the anchor and run to the end of the body.
  if (start_at < 0 || anchor_at < 0 || start_at >= anchor_at) return;
  // The nodes are collected first and removed afterwards, because removing one takes it out of the
  // sibling chain that the loop is following.
  std::vector<pugi::xml_node> doomed;
  for (pugi::xml_node node = start.node(); node && node != anchor.node(); node = node.next_sibling()) {
    if (std::string_view(node.name()) == "w:p") doomed.push_back(node);
  }
  for (pugi::xml_node node : doomed) document.remove_node(node);
}

// ".tmp.docx" in place of ".docx" (appended to any other name).
std::string temporary_sibling(const std::string& path) {
  // "run/offer.docx" becomes "run/offer.tmp.docx", while "run/offer" becomes "run/offer.tmp.docx"
  // by appending. The result stays in the same directory, so the final rename does not cross file
  // systems.
  constexpr std::string_view suffix = ".docx";
  if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return path.substr(0, path.size() - suffix.size()) + ".tmp.docx";
  }
  return path + ".tmp.docx";
}

// Copies libzip's message into a string, because the original belongs to the archive and is gone
// once the archive is discarded. A null archive gives the generic text.
std::string zip_error_text(zip_t* archive) {
  const char* text = archive ? zip_strerror(archive) : nullptr;
  return text ? text : "tuntematon virhe";
}

// The package members that hold the document's text.
bool is_word_xml_part(const std::string& name) { return starts_with(name, "word/") && ends_with(name, ".xml"); }

using XmlEntryChange = std::function<std::string(std::string xml)>;

// Copies the package entry by entry (names, time stamps and compression kept)
// into a sibling, changing only the "word/*.xml" entries, and replaces the file
// once the copy is complete. Returns "" or a Finnish error text.
std::string rewrite_docx_package(const std::string& path, const XmlEntryChange& change) {
  int error_code = 0;
  zip_t* source = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
  if (!source) return "DOCX-paketin avaus epäonnistui: " + path;
  const std::string temporary = temporary_sibling(path);
  // ZIP_TRUNCATE drops the content of a temporary file left by an earlier run, so old entries
  // cannot mix with the new ones.
  zip_t* target = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  if (!target) {
    zip_discard(source);
    return "DOCX-paketin kirjoitus epäonnistui: " + temporary;
  }
  // Common exit for errors while both archives are open: drops the pending changes, closes the
  // handles and deletes the partial copy, leaving the original package as it was. Messages are
  // built before the call, while the archives can still be asked for their error text.
  auto fail = [&](const std::string& message) {
    zip_discard(target);
    zip_discard(source);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return message;
  };

  // A deque keeps its elements in place on push_back. In a vector, growth would move the strings,
  // and the pointers already handed to libzip could dangle.
  std::deque<std::string> buffers;  // must outlive zip_close of the target
  const zip_int64_t count = zip_get_num_entries(source, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(source, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return fail("DOCX-paketin luku epäonnistui: " + zip_error_text(source));
    }
    const std::string name = st.name;
    // Each branch below stores the new entry's index here, or leaves a negative value, so one
    // check after the branches covers them all.
    zip_int64_t added = -1;
    // A trailing slash marks a directory entry, which has no data to read or copy.
    if (!name.empty() && name.back() == '/') {
      added = zip_dir_add(target, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else if (is_word_xml_part(name)) {
      zip_file_t* file = zip_fopen_index(source, static_cast<zip_uint64_t>(i), 0);
      if (!file) return fail("DOCX-paketin luku epäonnistui: " + name);
      std::string bytes;
      char chunk[65536];
      zip_int64_t got = 0;
      while ((got = zip_fread(file, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(got));
        // The limit is tested after each chunk, so memory use passes it by at most one chunk
        // whatever size the entry declares.
        if (bytes.size() > MAX_ZIP_MEMBER_BYTES) break;
      }
      zip_fclose(file);
      // After a break at the limit, got is still positive, so the size has to be tested again to
      // tell an oversized entry from a normal end of data, where got is 0.
      if (got < 0 || bytes.size() > MAX_ZIP_MEMBER_BYTES) return fail("DOCX-paketin luku epäonnistui: " + name);
      buffers.push_back(change(utf8_drop_invalid(bytes)));
      const std::string& data = buffers.back();
      // The final 0 tells libzip not to free the memory: the string in buffers remains the owner.
      // The bytes are read only when the target is closed.
      zip_source_t* buffer = zip_source_buffer(target, data.data(), data.size(), 0);
      if (!buffer) return fail("DOCX-paketin kirjoitus epäonnistui: " + zip_error_text(target));
      added = zip_file_add(target, name.c_str(), buffer, ZIP_FL_ENC_UTF_8);
      // A successful zip_file_add takes ownership of the source; after a failed one it still
      // belongs to the caller and must be freed here.
      if (added < 0) {
        zip_source_free(buffer);
      } else {
        const zip_int32_t method =
            (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<zip_int32_t>(st.comp_method) : ZIP_CM_DEFLATE;
        // Keeps the entry's original compression method where libzip can write it; if the call is
        // refused, deflate is used instead.
        if (zip_set_file_compression(target, static_cast<zip_uint64_t>(added), method, 0) != 0) {
          zip_set_file_compression(target, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 0);
        }
      }
    } else {
      // Unchanged entries are copied as they are stored, without recompressing.
      zip_source_t* raw = zip_source_zip(target, source, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED, 0, -1);
      if (!raw) return fail("DOCX-paketin kirjoitus epäonnistui: " + zip_error_text(target));
      added = zip_file_add(target, name.c_str(), raw, ZIP_FL_ENC_UTF_8);
      // Same ownership rule as for the buffer above: free the source only when adding it failed.
      if (added < 0) zip_source_free(raw);
    }
    if (added < 0) return fail("DOCX-paketin kirjoitus epäonnistui: " + zip_error_text(target));
    if (st.valid & ZIP_STAT_MTIME) zip_file_set_mtime(target, static_cast<zip_uint64_t>(added), st.mtime, 0);
  }
  // The actual writing happens here. When zip_close fails the archive stays open, so its error
  // text can still be read and fail must discard it.
  if (zip_close(target) != 0) {
    std::string message = "DOCX-paketin kirjoitus epäonnistui: " + zip_error_text(target);
    return fail(message);
  }
  // Discarded only now, since closing the target still read the raw entries from it; it was opened
  // read-only, so nothing is lost.
  zip_discard(source);
  std::error_code ec;
  // The rename replaces the old package in one step. If it fails, the original stays in place and
  // the copy is deleted.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return "DOCX-paketin korvaus epäonnistui: " + path;
  }
  return "";
}

// A literal for a PCRE2 pattern.
std::string regex_quote(std::string_view text) {
  // Puts a backslash before each character in the list, so "1.5" becomes "1\.5" and the dot
  // matches only a dot. PCRE2 reads a backslash before punctuation as that literal character, so
  // escaping more than strictly needed does no harm.
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}-#/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Finds the label's text element and overwrites the contents of the text elements that follow it,
// leaving the markup between them untouched. For parts "3.11", ".20" and "25" it first tries three
// elements, then two holding "3.11" and ".2025". If neither pattern fits, the XML comes back
// unchanged.
std::string patch_date_label(const std::string& xml, const std::string& label,
                             const std::array<std::string, 3>& parts) {
  const std::string head = "(<w:t>" + regex_quote(xml_escape_text(label)) + "</w:t>)";
  // Lazy gaps: the nearest attribute-less text elements after the label.
  const std::string gap_then_text = "(.*?<w:t>)([^<]*)(</w:t>)";
  // Group 1 is the label; each gap_then_text adds three more: the gap with its opening tag, the
  // old text and the closing tag. The old texts are therefore groups 3, 6 and 9, which the
  // callback leaves out. Adding a group to head would shift all these numbers.
  const Regex three(head + gap_then_text + gap_then_text + gap_then_text, Regex::DOTALL);
  // Counted in the callback because the returned string alone cannot show whether a match
  // occurred: a replacement may produce the same text.
  std::size_t matches = 0;
  std::string patched = three.replace_all(xml, [&](const RegexMatch& m) {
    ++matches;
    return m.str(1) + m.str(2) + xml_escape_text(parts[0]) + m.str(4) + m.str(5) + xml_escape_text(parts[1]) +
           m.str(7) + m.str(8) + xml_escape_text(parts[2]) + m.str(10);
  });
  if (matches > 0) return patched;
  const Regex two(head + gap_then_text + gap_then_text, Regex::DOTALL);
  return two.replace_all(xml, [&](const RegexMatch& m) {
    return m.str(1) + m.str(2) + xml_escape_text(parts[0]) + m.str(4) + m.str(5) +
           xml_escape_text(parts[1] + parts[2]) + m.str(7);
  });
}

// Language codes other than "en" and "sv" get the Finnish sentence. The amount arrives already
// formatted.
std::string language_of_sentence(const std::string& language, const std::string& amount) {
  if (language == "en") return "The total price of the offer is " + amount + ".";
  if (language == "sv") return "Anbudets totalpris ar " + amount + ".";
  return "Tarjouksen kokonaishinta on " + amount + ".";
}

// Lives for one pass over all sections, so a block tied to a heading number is written once even
// when several headings share the prefix, such as "7." and "7.1".
struct WrittenSections {
  bool price_block_written = false;
  bool schedule_table_written = false;
  bool work_package_tables_written = false;
};

// The price chapter's fixed block: introduction, basis, total, cap note,
// budget table and commitment.
void write_price_block(DocxDocument& document, const Json& payload, const Paragraph& anchor,
                       const std::string& body_style) {
  const std::string language = document_language(payload);
  insert_offer_paragraph_before(document, anchor, canonical_price_intro(language), PARAGRAPH_INGRESS, body_style);
  insert_offer_paragraph_before(document, anchor, pricing_basis_sentence(language), PARAGRAPH_BODY, body_style);
  insert_offer_paragraph_before(document, anchor, total_price_sentence(payload), PARAGRAPH_BODY, body_style);
  const std::string cap_note = pricing_cap_note(payload);
  // An empty note means that none applies; skipping it avoids an empty paragraph in the chapter.
  if (!cap_note.empty()) insert_offer_paragraph_before(document, anchor, cap_note, PARAGRAPH_BODY, body_style);
  render_budget_table(document, anchor, payload, body_style);
  insert_offer_paragraph_before(document, anchor, commitment_sentence(language), PARAGRAPH_BODY, body_style);
}

// Walks the sections in payload order. Every insertion goes directly before the same anchor, so
// later text lands after earlier text and the order is kept.
void write_offer_sections(DocxDocument& document, const Json& payload, const Paragraph& anchor,
                          const std::string& body_style, const std::string& heading_style) {
  const std::string language = document_language(payload);
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return;

  // Gathered in advance because the cards are placed after section 2.4, which may come before the
  // work packages in the payload. The pointers refer into the payload, which is const and outlives
  // this call.
  std::vector<const Json*> work_packages;
  for (const Json& section : sections) {
    if (section.is_object() && is_work_package_offer_title(normalized_text_of(json_field(section, "title")))) {
      work_packages.push_back(&section);
    }
  }

  WrittenSections written;
  for (const Json& section : sections) {
    if (!section.is_object()) continue;
    std::string heading = normalized_text_of(json_field(section, "title"));
    // Work packages appear only as their cards.
    if (is_work_package_offer_title(heading)) continue;
    // Set before the heading level is decided, so an untitled section is styled and routed by this
    // default title.
    if (heading.empty()) heading = "Osio";
    const bool top_level = is_top_level_offer_title(heading);
    if (top_level) {
      insert_offer_paragraph_before(document, anchor, heading, PARAGRAPH_DISPLAY_HEADING, body_style);
    } else {
      insert_offer_paragraph_before(document, anchor, heading, PARAGRAPH_SUB_HEADING, heading_style);
    }

    std::vector<std::string> paragraphs = normalized_text_items(json_field(section, "paragraphs"));
    if (starts_with(heading, "7.")) {
      // The price is stated by the export, never by the model, and only once:
      // a subsection such as "7.1" keeps its own text without price talk.
      if (!written.price_block_written) {
        written.price_block_written = true;
        write_price_block(document, payload, anchor, body_style);
      }
      // Runs for every heading starting with "7.", including the one that has just triggered the
      // fixed block, so that chapter's own text follows the block in filtered form.
      paragraphs = filter_price_section_paragraphs(paragraphs);
    } else if (top_level) {
      SectionIngress split = split_section_ingress(paragraphs);
      // With no introduction found, the original paragraphs are kept as they are and the split
      // result is ignored.
      if (!split.ingress.empty()) {
        insert_offer_paragraph_before(document, anchor, split.ingress, PARAGRAPH_INGRESS, body_style);
        paragraphs = std::move(split.paragraphs);
      }
    }

    const bool schedule_section = starts_with(heading, "4.");
    for (const std::string& text : paragraphs) {
      insert_offer_paragraph_before(document, anchor, text, PARAGRAPH_BODY, body_style);
      // The table follows the first paragraph written under a "4." heading. A section without
      // paragraphs leaves the flag unset, so "4.1" can still take the table when "4." has only a
      // title.
      if (schedule_section && !written.schedule_table_written) {
        written.schedule_table_written = true;
        render_gantt_table(document, anchor, payload, body_style);
      }
    }

    // Placed after the paragraph loop, so the cards follow the section's own text.
    if (!written.work_package_tables_written && starts_with(heading, "2.4") && !work_packages.empty()) {
      written.work_package_tables_written = true;
      for (std::size_t index = 0; index < work_packages.size(); ++index) {
        // A copy, because the two extra keys must not end up in the const payload. They give the
        // card the whole offer and its zero-based place among the work packages.
        Json record = *work_packages[index];
        record["_payload"] = payload;
        record["_package_index"] = static_cast<long long>(index);
        render_work_package_table(document, anchor, record, body_style);
      }
    }
  }
}

OfferDocxResult failure(std::string message) { return OfferDocxResult{std::nullopt, std::move(message)}; }

}  // namespace

std::string xml_escape_text(std::string_view text) {
  // Unsupported characters are dropped before escaping. The single pass then looks at each input
  // character once, so the "&" of a new entity is not escaped again: "a<b & c" gives "a&lt;b &amp;
  // c".
  const std::string safe = xml_safe_text(text);
  std::string out;
  out.reserve(safe.size());
  for (char c : safe) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::pair<std::string, std::string> date_value_parts(std::string_view value) {
  // A recognised date is rebuilt from its numbers, so day and month come out without leading
  // zeros.
  if (std::optional<std::chrono::year_month_day> date = parse_finnish_date(value)) {
    return {
        std::to_string(static_cast<unsigned>(date->day())) + "." + std::to_string(static_cast<unsigned>(date->month())),
        "." + std::to_string(static_cast<int>(date->year()))};
  }
  // For values that are not dates: "Q4.2025" splits into "Q4" and ".2025", with the dot kept in
  // the second part. Text without a dot, or ending in one, stays whole.
  const std::size_t dot = value.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == value.size()) return {std::string(value), ""};
  return {std::string(value.substr(0, dot)), std::string(value.substr(dot))};
}

std::array<std::string, 3> date_value_run_parts(std::string_view value) {
  if (std::optional<std::chrono::year_month_day> date = parse_finnish_date(value)) {
    char year[16];
    // Padding to four digits guarantees that both two-character slices below exist: 2025 gives
    // "20" and "25".
    std::snprintf(year, sizeof year, "%04d", static_cast<int>(date->year()));
    const std::string y = year;
    return {
        std::to_string(static_cast<unsigned>(date->day())) + "." + std::to_string(static_cast<unsigned>(date->month())),
        "." + y.substr(0, 2), y.substr(2, 2)};
  }
  auto [before, dotted] = date_value_parts(value);
  if (dotted.empty()) return {before, "", ""};
  const std::string rest = dotted.substr(1);
  // Counts code points rather than bytes, so a letter such as "ä" counts as one and the cut cannot
  // fall inside a character.
  const std::size_t rest_chars = code_point_count(rest);
  // "Q4.2025" arrives as "Q4" and ".2025"; its four-character tail is cut into ".20" and "25", the
  // same shape as a real date.
  if (rest_chars == 4) return {before, "." + utf8_substr(rest, 0, 2), utf8_substr(rest, 2, 2)};
  if (rest_chars == 2) return {before, "", rest};
  // A tail of another length stays whole in the middle piece: "versio 1.5" gives "versio 1", ".5"
  // and an empty third piece.
  return {before, dotted, ""};
}

std::string canonical_price_intro(LanguageArg language) { return localized_fixed_text(language, "price_intro"); }
std::string pricing_basis_sentence(LanguageArg language) { return localized_fixed_text(language, "pricing_basis"); }
std::string commitment_sentence(LanguageArg language) { return localized_fixed_text(language, "commitment"); }

std::string total_price_sentence(const Json& normalized_payload) {
  return language_of_sentence(document_language(normalized_payload),
                              format_euro_amount(effective_total_price_amount(normalized_payload)));
}

// The list serves the export in three ways: without the placeholders on the template's XML, in
// full on the object model, and with the placeholders alone on the saved package. The keys must
// match the template's sample texts literally.
TextReplacements offer_text_replacements(const Json& normalized_payload) {
  auto or_default = [](std::string value, std::string fallback) {
    return value.empty() ? std::string(fallback) : value;
  };
  // A missing date falls back to the same sample text that is searched for, so that replacement
  // changes nothing.
  return {
      {"Tarjouksen otsikko tässä", offer_title(normalized_payload)},
      {PRICE_TOTAL_PLACEHOLDER, ""},
      {PRICE_BREAKDOWN_PLACEHOLDER, ""},
      {COMMERCIAL_TERMS_PLACEHOLDER, ""},
      // An unknown client stays visibly unknown, as on the cover picture.
      {"Asiakkaan nimi", or_default(meta_text(normalized_payload, "client_name"),
                                    client_placeholder(document_language(normalized_payload)))},
      {"15.5.2020", or_default(meta_text(normalized_payload, "document_date"), "15.5.2020")},
      {"15.8.2020", or_default(meta_text(normalized_payload, "valid_until"), "15.8.2020")},
      {"nimi, puhelin email", "Kelvora Group, " + company_profile().email},
  };
}

// Whitespace is normalised before comparing, so stray spaces do not hide a placeholder. The whole
// text must match: a paragraph with other words beside the placeholder is kept.
void remove_placeholder_paragraphs(DocxDocument& document) {
  for (const Paragraph& paragraph : document.paragraphs()) {
    const std::string text = normalize_whitespace(paragraph.text());
    if (text == PRICE_TOTAL_PLACEHOLDER || text == PRICE_BREAKDOWN_PLACEHOLDER ||
        text == COMMERCIAL_TERMS_PLACEHOLDER) {
      delete_paragraph(paragraph);
    }
  }
}

namespace {

using EscapedReplacements = std::vector<std::pair<std::string, std::string>>;
using DateFieldParts = std::vector<std::pair<std::string, std::array<std::string, 3>>>;

// Only the target is escaped. Sources are compared with the raw XML as they stand, so they must be
// spelled as they appear there. Escaping once here saves repeating it for every package entry.
EscapedReplacements escaped_replacements(const TextReplacements& replacements) {
  EscapedReplacements out;
  for (const auto& [source, target] : replacements) {
    if (!source.empty()) out.emplace_back(source, xml_escape_text(target));
  }
  return out;
}

DateFieldParts date_field_parts(const std::vector<std::pair<std::string, std::string>>& label_values) {
  DateFieldParts out;
  for (const auto& [label, value] : label_values) {
    // A label without a value is left out, so the template's text after that label stays as it is.
    if (!label.empty() && !value.empty()) out.emplace_back(label, date_value_run_parts(value));
  }
  return out;
}

std::string apply_replacements(std::string xml, const EscapedReplacements& replacements) {
  // Replacements run one after another, each on the result of the one before, so the order of the
  // list matters.
  for (const auto& [source, target] : replacements) xml = replace_all_literal(std::move(xml), source, target);
  return xml;
}

std::string apply_date_fields(std::string xml, const DateFieldParts& fields) {
  for (const auto& [label, parts] : fields) {
    // A cheap search that spares entries without the label the pattern matching. The label is
    // escaped just as patch_date_label does it, so both look for the same text.
    if (xml.find(xml_escape_text(label)) == std::string::npos) continue;
    xml = patch_date_label(xml, label, parts);
  }
  return xml;
}

// The three placeholders of a replacements map, or everything else in it.
TextReplacements placeholder_replacements(const TextReplacements& replacements, bool placeholders) {
  TextReplacements out;
  for (const auto& entry : replacements) {
    const bool is_placeholder = entry.first == PRICE_TOTAL_PLACEHOLDER || entry.first == PRICE_BREAKDOWN_PLACEHOLDER ||
                                entry.first == COMMERCIAL_TERMS_PLACEHOLDER;
    // Keeps an entry when its kind equals the flag: true selects the three placeholders, false the
    // rest. The original order is preserved in both cases.
    if (is_placeholder == placeholders) out.push_back(entry);
  }
  return out;
}

// Both patches of an export in one rewrite of the package, in their order.
std::string patch_exported_package(const std::string& docx_path, const TextReplacements& replacements,
                                   const std::vector<std::pair<std::string, std::string>>& label_values) {
  // Exceptions from preparing or applying the patches become an error text, so callers have a
  // single way of learning about a failure.
  try {
    const EscapedReplacements escaped = escaped_replacements(replacements);
    const DateFieldParts fields = date_field_parts(label_values);
    return rewrite_docx_package(docx_path, [&](std::string xml) {
      // Replacements come first, so the date fields have the last word on the text elements after
      // their labels.
      return apply_date_fields(apply_replacements(std::move(xml), escaped), fields);
    });
  } catch (const std::exception& e) {
    return std::string("DOCX-paketin päivitys epäonnistui: ") + e.what();
  }
}

}  // namespace

std::string patch_docx_document_xml(const std::string& docx_path, const TextReplacements& replacements) {
  return patch_exported_package(docx_path, replacements, {});
}

std::string patch_docx_cover_date_fields(const std::string& docx_path,
                                         const std::vector<std::pair<std::string, std::string>>& label_values) {
  // Returns before the package is opened when no label has a value, which avoids rewriting the
  // file for nothing.
  if (date_field_parts(label_values).empty()) return "";
  return patch_exported_package(docx_path, {}, label_values);
}

OfferDocxResult generate_offer_docx(const std::filesystem::path& run_dir, const Json& payload,
                                    const OfferExportSettings& settings, OfferExportTimings* timings) {
  const SteadyClock::time_point started = SteadyClock::now();
  double cover_ms = 0;
  double saving_ms = 0;
  try {
    const Json normalized = normalize_offer_payload(payload, "Tarjous");

    const std::string template_path = settings.template_path.string();
    auto [complete, missing] = template_has_required_placeholders(template_path);
    if (!complete) {
      std::string list;
      // The separator goes before every item but the first, giving "a, b" without a trailing
      // comma.
      for (const std::string& item : missing) list += (list.empty() ? "" : ", ") + item;
      return failure("Tarjouspohjasta puuttuu pakollisia placeholder-kenttiä: " + list);
    }
    // The template's own texts (title, client, dates, contact, the cover's date
    // fields, text boxes and headers included) are patched on its XML as it is
    // read, before any offer text is written: a date or label the offer itself
    // contains is never rewritten. The placeholders stay for now: they mark the
    // content anchor.
    const TextReplacements replacements = offer_text_replacements(normalized);
    TextReplacements template_replacements = placeholder_replacements(replacements, false);
    // The running footer's confidentiality mark in the offer's language.
    const std::string language = document_language(normalized);
    // The template carries the Finnish wording, so a Finnish offer needs no replacement here.
    if (language != "fi") {
      template_replacements.emplace_back(localized_fixed_text("fi", "cover_confidential_title"),
                                         localized_fixed_text(language, "cover_confidential_title"));
    }
    const EscapedReplacements template_texts = escaped_replacements(template_replacements);
    const DateFieldParts date_fields = date_field_parts({{DATE_LABEL, meta_text(normalized, "document_date")},
                                                         {VALID_UNTIL_LABEL, meta_text(normalized, "valid_until")}});
    auto patch_template_part = [&](const std::string& name, std::string bytes) {
      if (!is_word_xml_part(name)) return bytes;
      return apply_date_fields(apply_replacements(utf8_drop_invalid(bytes), template_texts), date_fields);
    };
    // The DOCX model is part of this program, so it cannot be missing at run time.
    auto [document, open_error] = DocxDocument::open(template_path, patch_template_part);
    if (!document) return failure("Tarjouspohjan avaus epäonnistui: " + open_error);
    if (!payload_has_content_sections(normalized)) {
      return failure("Tarjoussisalto puuttuu: luonnoksessa ei ole yhtaan tekstikappaletta.");
    }
    DocxDocument& doc = *document;

    // Resolved before the heading style because it is also the fallback passed for headings.
    const std::string body_style = get_style_name(doc, {"Normal", "Body Text", "Body Text (Body Styles)"}, "Normal");
    const std::string heading_style = get_style_name(
        doc, {"Heading 2", "Level 2 Headings (Headings)", "heading 2", "Otsikko 2", "Normal"}, body_style);

    Paragraph anchor = find_body_paragraph(doc, is_content_anchor_text);
    if (anchor) {
      remove_sample_content(doc, anchor);
      // Searched again after the removal and before replace_text_everywhere, which empties the
      // placeholder that the search may depend on.
      anchor = find_body_paragraph(doc, is_content_anchor_text);
    }

    // Placeholders split over runs, which the XML patch cannot see.
    replace_text_everywhere(doc, replacements);

    const SteadyClock::time_point cover_started = SteadyClock::now();
    // Must come before the front matter, which takes the returned cover paragraph as an argument.
    Paragraph cover = rebuild_offer_cover(doc, normalized, run_dir, settings.cover_assets);
    cover_ms = elapsed_ms(cover_started);

    if (anchor) rebuild_offer_front_matter(doc, normalized, anchor, body_style, cover);
    // Without an anchor the null paragraph makes every insertion append to the body.
    write_offer_sections(doc, normalized, anchor, body_style, heading_style);

    const SteadyClock::time_point saving_started = SteadyClock::now();
    // Written and patched under a temporary name, then published under a name no
    // other export holds: two exports in one second never share a file.
    const std::string stem = "tq-roriz_offer_" + local_file_stamp();
    const std::filesystem::path temporary = temporary_export_path(run_dir, stem);
    // Both clean-ups wait until the last section is written, because the anchor is needed for
    // every insertion and may itself be among the paragraphs removed.
    remove_placeholder_paragraphs(doc);
    remove_trailing_empty_body_paragraphs(doc);
    auto [saved, save_error] = doc.save(temporary.string());
    if (!saved) {
      std::error_code ignored;
      // Deletes whatever a failed save left behind; an error from this step is ignored so that the
      // save error is the one reported.
      std::filesystem::remove(temporary, ignored);
      return failure("DOCX tallennus epäonnistui: " + save_error);
    }

    // Placeholders left where the object model does not reach (text boxes):
    // emptied in the saved package. Best effort: the saved file stays valid
    // whatever happens here.
    patch_exported_package(temporary.string(), placeholder_replacements(replacements, true), {});
    std::string output;
    // Handled separately from the outer block so that a publishing failure is reported as a saving
    // error.
    try {
      output = publish_export_file(temporary, stem, ".docx").string();
    } catch (const std::exception& e) {
      return failure(std::string("DOCX tallennus epäonnistui: ") + e.what());
    }
    saving_ms = elapsed_ms(saving_started);
    // Filled only on success and only when the caller passed a struct. Building time is the
    // remainder: 900 ms in total with 200 for the cover and 100 for saving leaves 600.
    if (timings) {
      timings->cover_ms = cover_ms;
      timings->saving_ms = saving_ms;
      timings->building_ms = elapsed_ms(started) - cover_ms - saving_ms;
    }
    return OfferDocxResult{output, std::nullopt};
  } catch (const std::exception& e) {
    return failure(std::string("DOCX-tiedoston muodostus epäonnistui: ") + e.what());
  } catch (...) {
    // Covers thrown objects that do not derive from std::exception and so carry no message to add.
    return failure("DOCX-tiedoston muodostus epäonnistui.");
  }
}

}  // namespace tq
