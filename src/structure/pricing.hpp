// The offer's price: person-days ("htp") estimated per work package from the
// package's own text, priced at the flat average day rate and scaled down under
// the procurement's maximum price or budget when there is one, as budget rows and
// totals. The orchestrator reads the cap before any export exists; the export
// prints the rows (export/price_texts.hpp).
#pragma once

#include "structure/work_package_fields.hpp"
#include "text/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Nine flags, each 0 or 1, in this order: "kickoff", "survey", "interviews",
// "sampling", "analysis", "workshop", "reporting", "recommendations",
// "multi_group"; set when a token of the marker occurs in the text.
Json work_package_effort_markers(std::string_view text);

// A work package section of the payload: its whitespace-normalised title and
// its fields in the payload's language.
struct WorkPackageSectionContext {
  std::string title;
  WorkPackageFields fields;
};

// The index-th (0-based) work package section; an empty title and no fields
// when there is none.
WorkPackageSectionContext infer_work_package_section_context(const Json& payload, long long index);

// Whole person-days of the package: the number a value such as "18 htp, ..."
// states (at least 1), else the scoring rule over the package's title, fields,
// months and position, 6 to 32. An empty title or empty fields are taken from
// the package's section.
long long estimate_work_package_htp(std::string_view value, const Json& payload, long long index,
                                    std::string_view title = {}, const WorkPackageFields& fields = {});

// One row of the budget: the package title, its person-days and their price in euros.
struct BudgetRow {
  std::string title;
  double htp = 0.0;
  double price = 0.0;
};

// Person-days of the package's budget row (the row titled like the package's
// section, else the row at the index); absent without rows. An empty title is
// taken from the package's section.
std::optional<double> scaled_work_package_htp(const Json& payload, long long index, std::string_view title = {});

// The whole person-days (truncated, at least 0) times the average day rate.
double compute_price_from_htp(double htp);

// The first amount stated in the pricing placeholders, the price chapter or the
// brief's submission requirements.
std::optional<double> extract_total_price_amount(const Json& payload);
// The procurement's price cap: the payload's or its meta's own value, else the
// smallest maximum price of the brief, else its first budget estimate.
std::optional<double> extract_pricing_cap_amount(const Json& payload);
// The sum of the unscaled row prices; without rows the stated total.
std::optional<double> calculated_total_price_amount(const Json& payload);
// The figure the offer states: the sum of the rows after the cap; without rows
// the stated total, the cap, or the smaller of the two.
std::optional<double> effective_total_price_amount(const Json& payload);

// One row per work package section, before the cap.
std::vector<BudgetRow> raw_budget_rows_for_payload(const Json& payload);
// The rows with their person-days scaled in tenths of a day under the cap.
std::vector<BudgetRow> budget_row_values_for_payload(const Json& payload);
}  // namespace tq
