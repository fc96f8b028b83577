// The offer payload: the one document record that generation produces, clients
// review and edit, and the export turns into a DOCX file. Every producer and
// consumer passes it through normalize_offer_payload, which gives any JSON value
// the fixed shape. Also here: section order, the emptiness test before export,
// and the helpers that decide which generation notes users see and whether a
// draft holds fallback text.
#pragma once

#include "text/json.hpp"

#include <array>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// A pricing placeholder key with the template text that stands for it until
// the export prices the offer. The DOCX template must contain every placeholder.
struct RequiredPricingKey {
  std::string_view key;
  std::string_view placeholder;
};

// total, breakdown, terms, in the order the payload writes them.
extern const std::array<RequiredPricingKey, 3> REQUIRED_PRICING_KEYS;

// Where a section goes in the offer: numbered subsections by their numbers,
// main sections by theirs, unnumbered work package sections between 2.3 and
// 2.4 in package order, everything else last; the lower-cased title breaks ties.
struct SectionSortKey {
  long long major = 0;
  long long minor = 0;
  long long package = 0;
  std::string title;
  auto operator<=>(const SectionSortKey&) const = default;
};

// The payload in its fixed shape. `payload` may be any JSON value; it is not
// modified. `fallback_title` is used when the payload has no title of its own.
// Never throws on the shape of the input.
Json normalize_offer_payload(const Json& payload, std::string_view fallback_title);

SectionSortKey section_sort_key(std::string_view title);

// The map elements of `sections` (a list; anything else gives an empty list),
// stably sorted by the key of their title.
Json sort_offer_sections(const Json& sections);

// The plan with every work package schedule recomputed from the brief, by the
// package's position among the plan's packages. Not a map: an empty map; no
// package record, or a brief that is not a map: the plan unchanged.
Json refresh_offer_plan_schedule_fields(const Json& offer_plan, const Json& procurement_brief);

// True when some section holds a paragraph with text.
bool payload_has_content_sections(const Json& payload);

// Why the draft is (partly) deterministic substitute text: the warnings that
// say so, and a note when the summary speaks of fallback. Empty for a model draft.
std::vector<std::string> detect_fallback_reasons(const std::vector<std::string>& warnings, const Json& draft_payload);
std::vector<std::string> detect_fallback_reasons(const Json& warnings, const Json& draft_payload);

// Notes about repaired JSON, outline fallbacks, partly parsed outlines and
// retries that succeeded: nothing a user needs to act on.
bool is_benign_generation_note(std::string_view note);

// The notes that are not benign, whitespace-normalised, in order.
std::vector<std::string> user_visible_generation_notes(const std::vector<std::string>& notes);
std::vector<std::string> user_visible_generation_notes(const Json& notes);

// The warnings whitespace-normalised, empty ones dropped; when the quality
// report is ok, the warning that enrichment gave nothing is dropped too.
std::vector<std::string> prune_non_actionable_generation_warnings(const std::vector<std::string>& warnings,
                                                                  const Json& quality_report_v2);
std::vector<std::string> prune_non_actionable_generation_warnings(const Json& warnings, const Json& quality_report_v2);

// The first `limit` notes joined by " | ": the form in which the notes of a
// generation stage are carried in one warning ("Draft-vaiheen huomioita: " + ...).
std::string join_generation_notes(const std::vector<std::string>& notes, std::size_t limit);

}  // namespace tq
