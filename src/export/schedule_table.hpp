// The Gantt-style schedule table of the offer: one row per work package, one
// narrow column per calendar month, shaded cells for the months in which the
// package runs. Months come from the plan, the packages' schedule fields and
// the schedule section; packages that name none, or that claim the whole
// project, are drawn on preset windows so the chart stays readable.
#pragma once

#include "export/docx_document.hpp"
#include "text/json.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Table colours and border size (eighths of a point).
inline constexpr const char* GANTT_BORDER_COLOR = "D9D9D9";
inline constexpr const char* GANTT_BORDER_SIZE = "6";
inline constexpr const char* GANTT_HEADER_FILL = "F5F5F5";
inline constexpr const char* GANTT_ACTIVE_FILL = "FFCCBC";

// One work package of the chart: its title and the month keys ("2025-09") it is active in.
struct GanttRow {
  std::string title;
  std::set<std::string> months;
};

// The sorted month keys to draw and the rows.
struct GanttSpec {
  std::vector<std::string> months;
  std::vector<GanttRow> rows;
};

// Months and rows from the payload's schedule section, plan and work package sections.
GanttSpec build_gantt_spec(const Json& payload);

// The months to draw: the keys when there are at least four, else together with
// the rows' months, else a window of max(6, rows + 2) months from the earliest
// known month (or from `current_month`, the current local month when absent).
std::vector<std::string> ensure_minimum_gantt_months(const std::vector<std::string>& month_keys,
                                                     const std::vector<GanttRow>& rows,
                                                     std::optional<std::string> current_month = std::nullopt);

// Rows without months, and rows that claim the whole span of four or more
// months among several rows, get preset windows; other rows keep their months.
std::vector<GanttRow> normalize_gantt_row_activity(const std::vector<std::string>& month_keys,
                                                   const std::vector<GanttRow>& rows);

// The last section's page width minus its left and right margins, at least
// 5.5 inches; 6.25 when the section does not state them.
double document_text_width_inches(DocxDocument& document);

// "Työpaketti 2: Tiedonkeruu" → "TP2: Tiedonkeruu"; other titles unchanged.
std::string gantt_row_label(std::string_view title);

// Header size of the month columns: 8 pt up to nine months, else 7 pt, and
// smaller still when the widest label would not fit the column on one line.
double month_header_size(std::size_t month_count, double month_width_inches);

// Inserts the schedule table before the anchor and returns it; a null table
// (nothing inserted) without months or without work package sections. The
// style name is not applied to the cells.
Table render_gantt_table(DocxDocument& document, const DocxElement& anchor, const Json& payload,
                         std::string_view style_name);

}  // namespace tq
