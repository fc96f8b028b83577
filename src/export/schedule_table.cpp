/*
 * Builds the data for a month chart from the payload and draws it as a Word table.
 * render_gantt_table asks build_gantt_spec for months and rows, and that function collects months
 * from the sections, settles the column list and then fills in rows that need a preset window. The
 * column list must be final before the rows are adjusted, because the preset windows are cut from
 * it. Column width and header size then follow from the page's text width and the number of
 * months. Month keys are plain "2025-09" strings, whose alphabetical order is also calendar order.
 */
#include "export/schedule_table.hpp"

#include "export/docx_template.hpp"
#include "export/typography.hpp"
#include "structure/work_package_fields.hpp"
#include "text/dates.hpp"
#include "text/language.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace tq {

namespace {

// std::tm counts years from 1900 and months from 0, hence both corrections.
std::string local_month_key() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return month_key(parts.tm_year + 1900, parts.tm_mon + 1);
}

// std::unique removes adjacent duplicates only, so the sort has to come first.
std::vector<std::string> sorted_unique(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// "2025-09" → "9/25"; a key that is not of that shape is shown as it is.
std::string month_column_label(const std::string& key) {
  if (key.size() != 7 || key[4] != '-') return key;
  const std::string year = key.substr(0, 4);
  std::string month = key.substr(5, 2);
  auto digits = [](const std::string& part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(year) || !digits(month)) return key;
  // The column is narrow, so the leading zero goes: "09" becomes "9", while "10" stays.
  if (month[0] == '0') month.erase(0, 1);
  return month + "/" + year.substr(2, 2);
}

}  // namespace

// Starts from the schedule section's months and adds those the work packages name, so a month
// known from a single package still gets a column.
GanttSpec build_gantt_spec(const Json& payload) {
  GanttSpec spec;
  std::vector<std::string> months = schedule_section_months(payload);
  const std::string language = document_language(payload);
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    long long index = 0;
    for (const Json& section : sections) {
      if (!section.is_object()) continue;
      std::string title = normalized_text_of(json_field(section, "title"));
      if (!is_work_package_offer_title(title)) continue;
      // The index counts accepted work package sections, not all sections, so that it lines up
      // with the plan's packages. Sections skipped above must not advance it.
      std::string source = planned_work_package_value(payload, index, "schedule");
      if (source.empty()) {
        WorkPackageFields fields = extract_work_package_fields(json_field(section, "paragraphs"), language);
        // Without a planned schedule, the fourth extracted field is taken as the schedule text.
        // The size check guards the access, and with fewer fields the row simply starts without
        // months.
        if (fields.size() >= 4) source = fields[3].second;
      }
      GanttRow row;
      row.title = std::move(title);
      for (std::string& key : parse_month_ranges(source)) {
        // The key is copied into the column list before the next line moves it into the row.
        // Swapping the two would add an emptied string as a month.
        if (std::find(months.begin(), months.end(), key) == months.end()) months.push_back(key);
        row.months.insert(std::move(key));
      }
      spec.rows.push_back(std::move(row));
      ++index;
    }
  }
  std::sort(months.begin(), months.end());
  spec.months = ensure_minimum_gantt_months(months, spec.rows);
  spec.rows = normalize_gantt_row_activity(spec.months, spec.rows);
  return spec;
}

// Stops at the first stage that yields four months. The rows' months are merged in here because a
// caller may pass keys that do not include them.
std::vector<std::string> ensure_minimum_gantt_months(const std::vector<std::string>& month_keys,
                                                     const std::vector<GanttRow>& rows,
                                                     std::optional<std::string> current_month) {
  std::vector<std::string> keys = sorted_unique(month_keys);
  if (keys.size() >= 4) return keys;
  for (const GanttRow& row : rows) keys.insert(keys.end(), row.months.begin(), row.months.end());
  keys = sorted_unique(std::move(keys));
  if (keys.size() >= 4) return keys;
  // Too few months for a useful chart: draw a fixed window instead.
  const long long span = std::max<long long>(6, static_cast<long long>(rows.size()) + 2);
  const std::string start = !keys.empty() ? keys.front() : current_month.value_or(local_month_key());
  // A start key that cannot be expanded throws, and the window is then tried from the current
  // month. If that fails too, the short list is returned, which may be empty.
  try {
    return expand_month_window(start, span);
  } catch (const std::exception&) {
    try {
      return expand_month_window(local_month_key(), span);
    } catch (const std::exception&) {
      return keys;
    }
  }
}

// Keeps the number and order of the rows, because a row's position decides which preset window it
// gets. An empty month list leaves the rows as they are.
std::vector<GanttRow> normalize_gantt_row_activity(const std::vector<std::string>& month_keys,
                                                   const std::vector<GanttRow>& rows) {
  if (month_keys.empty()) return rows;
  const std::size_t n = month_keys.size();
  const std::set<std::string> whole_span(month_keys.begin(), month_keys.end());
  std::vector<GanttRow> out = rows;
  for (std::size_t i = 0; i < out.size(); ++i) {
    GanttRow& row = out[i];
    // A package that claims the whole project among several says nothing about
    // its own phase, so it is drawn like one that names no months.
    const bool claims_everything = row.months == whole_span && n >= 4 && out.size() > 1;
    if (!row.months.empty() && !claims_everything) continue;
    // The first row gets the opening two months and the last row the closing two, with the rows
    // between inferred from their position. A lone row counts as the first. The minimum keeps the
    // iterators in range when there is one month.
    if (i == 0) {
      row.months = std::set<std::string>(month_keys.begin(), month_keys.begin() + std::min<std::size_t>(2, n));
    } else if (i + 1 == out.size()) {
      row.months = std::set<std::string>(month_keys.end() - std::min<std::size_t>(2, n), month_keys.end());
    } else {
      row.months = infer_work_package_months(static_cast<long long>(i), month_keys);
    }
  }
  return out;
}

double document_text_width_inches(DocxDocument& document) {
  std::vector<Section> sections = document.sections();
  if (sections.empty()) return 6.25;
  const Section& last = sections.back();
  std::optional<long long> width = last.page_width();
  std::optional<long long> left = last.margin("left");
  std::optional<long long> right = last.margin("right");
  if (!width || !left || !right) return 6.25;
  // A page 12240 twips wide with margins of 1440 on both sides gives 9360 / 1440 = 6.5 inches.
  const double inches = static_cast<double>(*width - *left - *right) / static_cast<double>(TWIPS_PER_INCH);
  return std::max(5.5, inches);
}

std::string gantt_row_label(std::string_view title) {
  static const Regex package_prefix_re(R"(^ty[öo]paketti\s+(\d+)\s*:\s*)", Regex::ICASE);
  std::optional<RegexMatch> match = package_prefix_re.find(title);
  if (!match) return std::string(title);
  // The rest of the title starts after the colon and its spaces, so the label adds its own single
  // space.
  return "TP" + match->str(1) + ": " + std::string(title.substr(match->end()));
}

namespace {

// Month header cells get narrow side margins, so that "10/25" has the column's
// width to itself rather than what the table's default margins leave of it.
constexpr long long MONTH_CELL_SIDE_MARGIN_TWIPS = 14;

// Width of the widest month label ("10/25": four digits and a slash) in ems of
// the widest face it may be drawn with: the brand font is often missing, and
// its stand-in (DejaVu Sans Bold) has digits 0.70 em and a slash 0.37 em wide.
constexpr double MONTH_LABEL_WIDTH_EM = 4 * 0.70 + 0.37;

}  // namespace

double month_header_size(std::size_t month_count, double month_width_inches) {
  const double wanted = month_count <= 9 ? 8 : 7;
  // Inches become points at 72 to the inch, and the two side margins become points at 20 twips
  // each. A 0.22 inch column leaves 15.84 - 1.4 = 14.44 pt, which at 3.17 em fits 4.5 pt after
  // rounding down.
  const double usable_pt = month_width_inches * 72.0 - 2.0 * MONTH_CELL_SIDE_MARGIN_TWIPS / 20.0;
  // Half points are what Word stores; round down so the label never wraps.
  const double fitting = std::floor(2.0 * usable_pt / MONTH_LABEL_WIDTH_EM) / 2.0;
  return std::clamp(std::min(wanted, fitting), 4.0, wanted);
}

Table render_gantt_table(DocxDocument& document, const DocxElement& anchor, const Json& payload,
                         std::string_view style_name) {
  const GanttSpec spec = build_gantt_spec(payload);
  // Checked before the table is inserted, so an empty chart leaves the document untouched.
  if (spec.months.empty() || spec.rows.empty()) return Table();
  const std::size_t month_count = spec.months.size();

  // The extra row is the header and the extra column holds the package labels, so month m is in
  // cell m + 1 and package r in row r + 1.
  Table table =
      insert_table_before(document, anchor, static_cast<int>(spec.rows.size() + 1), static_cast<int>(month_count + 1));
  // Autofit would let Word resize columns to their content and undo the widths set below.
  table.set_autofit(false);
  set_table_borders(table, GANTT_BORDER_COLOR, GANTT_BORDER_SIZE);

  const double text_width = document_text_width_inches(document);
  const double first_width = month_count <= 8 ? 1.65 : 1.45;
  // With 6.5 inches of text width and 18 months, (6.5 - 1.45) / 18 gives about 0.28 inch, and the
  // header size comes out at 5.5 pt. Few months stop at 0.38 inch instead of stretching across the
  // page.
  const double month_width = std::clamp((text_width - first_width) / static_cast<double>(month_count), 0.22, 0.38);
  const double header_size = month_header_size(month_count, month_width);

  const std::vector<Row> rows = table.rows();
  {
    std::vector<Cell> cells = rows[0].cells();
    set_cell_text(cells[0], localized_fixed_text(document_language(payload), "gantt_phase"), OFFER_FONT_MEDIUM, 9,
                  true);
    set_cell_shading(cells[0], GANTT_HEADER_FILL);
    set_cell_width(cells[0], first_width);
    for (std::size_t m = 0; m < month_count; ++m) {
      Cell cell = cells[m + 1];
      set_cell_text(cell, month_column_label(spec.months[m]), OFFER_FONT_MEDIUM, header_size, true);
      set_cell_margins(cell, std::nullopt, MONTH_CELL_SIDE_MARGIN_TWIPS, std::nullopt, MONTH_CELL_SIDE_MARGIN_TWIPS);
      docx_ordered_child(cell.properties(), "w:noWrap");
      cell.paragraphs()[0].set_alignment("center");
      set_cell_shading(cell, GANTT_HEADER_FILL);
      set_cell_width(cell, month_width);
    }
  }
  for (std::size_t r = 0; r < spec.rows.size(); ++r) {
    const GanttRow& gantt_row = spec.rows[r];
    std::vector<Cell> cells = rows[r + 1].cells();
    set_cell_text(cells[0], gantt_row_label(gantt_row.title), OFFER_FONT, 9);
    set_cell_width(cells[0], first_width);
    for (std::size_t m = 0; m < month_count; ++m) {
      Cell cell = cells[m + 1];
      // Month cells hold no text but still go through set_cell_text, so they get the same
      // paragraph spacing as the label cells. The shading alone marks an active month.
      set_cell_text(cell, "", OFFER_FONT, 8);
      if (gantt_row.months.count(spec.months[m])) set_cell_shading(cell, GANTT_ACTIVE_FILL);
      set_cell_width(cell, month_width);
    }
  }
  return table;
}

}  // namespace tq
