// Document meta of an offer (contracting authority, offer date, validity date,
// procurement title) read by rule off the source assets, and the reader of
// numbered items that follow a trigger line.
#pragma once

#include <optional>

#include "text/dates.hpp"
#include "text/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// {"client_name", "document_date", "valid_until", "procurement_title"}.
// Dates are day.month.year; `now` gives today's local date (tests inject it).
Json build_offer_document_meta(const Json& source_assets, Clock::time_point now = Clock::now());

// The offer deadline that the request states, in any of the forms requests use;
// absent when it states none.
std::optional<std::chrono::year_month_day> procurement_submission_date(const Json& source_assets);

// The procurement title, sentence-cased; "" when nothing qualifies. `signal_lines`
// are the already cleaned lines of the joined source text, used when non-empty.
std::string extract_procurement_title(const Json& source_assets, const std::vector<std::string>& signal_lines = {});

// Score of a title candidate; -10000 for a rejected one.
int procurement_title_candidate_score(std::string_view text);
// False for addresses, amounts, record numbers, annex and process headings and
// the like; true otherwise.
bool looks_like_procurement_title_candidate(std::string_view text);

// The asset preferred for a file-name title: by role content, general, scoring,
// notice, then by name. Null when there are no assets.
Json preferred_source_asset(const Json& source_assets);
// The preferred asset's file name without extension, "_" and "-" as spaces, and
// the words "tarjouspyyntö", "pienhankinta", "final", "toimeksianto" removed.
std::string filename_title_candidate(const Json& source_assets);

// The numbered or bulleted items after the first line (lower-cased) containing one
// of `triggers` that is followed by such items; wrapped lines are rejoined.
std::vector<std::string> extract_numbered_items_after_trigger(std::string_view full_text,
                                                              const std::vector<std::string>& triggers,
                                                              std::size_t max_items = 12);
// The same over the text's cleaned signal lines (cleaned_signal_lines) and their
// lower-cased forms, for a caller that looks for several triggers in one text.
std::vector<std::string> extract_numbered_items_after_trigger(const std::vector<std::string>& lines,
                                                              const std::vector<std::string>& lowered_lines,
                                                              const std::vector<std::string>& triggers,
                                                              std::size_t max_items = 12);

// Lower-cased street name of our own postal address (company profile street address
// without house number, placeholder when unset). Such a line is never a title.
const std::string& company_street_name();

}  // namespace tq
