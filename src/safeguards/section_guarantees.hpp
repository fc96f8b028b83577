// What every final draft must carry whatever the model wrote: the deterministic
// service structure (2.2), methods (2.3) and work package overview (2.4) chapters and
// one section per planned work package; and sections that describe how the work is
// done never describe the tendering process instead.
//
// The guarantees and the sanitiser never change the draft they are given; they work
// on a deep copy as soon as there is something to place.
#pragma once

#include "structure/process_contamination.hpp"
#include "text/json.hpp"
#include "text/language.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// The sections the guarantees place for one brief, plan and language, built once by
// a caller that applies the guarantees several times to drafts of the same run. The
// overloads below that take them place exactly what the plain ones would build.
struct PlanDerivedSections {
  struct Built;
  std::shared_ptr<const Built> built;
};
// An English or Swedish offer without the Finnish sentences that translation
// did not reach: each section paragraph's sentences that read as Finnish
// (several Finnish words and at least as many as words of the offer
// language) are dropped, paragraphs left empty with them. Returns the payload
// and the number of sentences dropped; a Finnish offer is returned as it is.
std::pair<Json, std::size_t> drop_untranslated_finnish_sentences(const Json& offer_payload, LanguageArg language);

PlanDerivedSections build_plan_derived_sections(const Json& procurement_brief, const Json& offer_plan,
                                                LanguageArg language);

Json ensure_service_decomposition_section(const Json& offer_payload, const Json& procurement_brief,
                                          const Json& offer_plan, LanguageArg language);
Json ensure_methods_section(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                            LanguageArg language);
Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language);
Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language,
                                          const Json& procurement_brief);

// The payload and its notes (the list exists for the caller's warnings and stays empty).
std::pair<Json, std::vector<std::string>> ensure_work_package_sections_present(const Json& offer_payload,
                                                                               const Json& offer_plan,
                                                                               LanguageArg language);

// Removes tendering-process paragraphs from the guarded sections, then applies the
// four guarantees with the brief the draft carries. Notes: one per cleaned section.
std::pair<Json, std::vector<std::string>> sanitize_procurement_process_contamination(const Json& offer_payload,
                                                                                     const Json& offer_plan,
                                                                                     LanguageArg language);

// The same guarantees with the sections already built (from the brief the draft
// carries, or an empty one when it carries none, as above).
Json ensure_methods_section(const Json& offer_payload, const PlanDerivedSections& sections);
Json ensure_work_package_overview_section(const Json& offer_payload, const PlanDerivedSections& sections);
std::pair<Json, std::vector<std::string>> ensure_work_package_sections_present(const Json& offer_payload,
                                                                               const Json& offer_plan,
                                                                               const PlanDerivedSections& sections);
std::pair<Json, std::vector<std::string>> sanitize_procurement_process_contamination(
    const Json& offer_payload, const Json& offer_plan, const PlanDerivedSections& sections);

}  // namespace tq
