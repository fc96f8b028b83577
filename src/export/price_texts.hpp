// The price as the offer prints it: budget rows and the resources row of a work
// package table with their figures formatted, the sentence that the pricing
// follows the tender's cap, and the filter that keeps the model's own price talk
// out of the price chapter. The arithmetic is structure/pricing.hpp.
#pragma once

#include "structure/pricing.hpp"
#include "text/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tq {

// A budget row as printed: person-days as "12,5" and the price as "11 875 €".
struct FormattedBudgetRow {
  std::string title;
  std::string htp;
  std::string price;
};

// The resources row of the package's table: "12,3 htp." followed by whatever
// the value says besides its own person-day figure.
std::string normalized_work_package_resources(std::string_view value, const Json& payload, long long index);

// A whole number when within 0.0001 of one, else one decimal with ",".
std::string format_htp_amount(double htp);

// The capped rows as printed.
std::vector<FormattedBudgetRow> budget_rows_for_payload(const Json& payload);

// The sentence, in the payload's language, that the pricing follows the
// tender's cap; "" without a cap.
std::string pricing_cap_note(const Json& payload);

// The paragraphs, whitespace-normalised, without tendering-process text and
// without any talk of prices, rates, person-days or euros.
std::vector<std::string> filter_price_section_paragraphs(const std::vector<std::string>& paragraphs);
std::vector<std::string> filter_price_section_paragraphs(const Json& paragraphs);

}  // namespace tq
