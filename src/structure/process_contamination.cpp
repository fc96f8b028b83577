// Which sections must not describe the tendering process, and where they do.
#include "structure/process_contamination.hpp"

#include "text/predicates.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// Word stems, compared with a lower-cased title, so inflected forms match too: "menetelm" is found
// in "2.3 Menetelmät".
constexpr std::string_view METHODS_TITLE_CUES[] = {"menetelm", "methods", "metoder", "toteutustapa", "toteutusmalli"};
// Must stay in lower case, because the titles are lowered before the comparison.
constexpr std::string_view OVERVIEW_TITLE_CUES[] = {"työpakettien kokonaisuus", "work package chain",
                                                    "arbetspaketshelhet"};

std::string lowered_title(std::string_view title) { return to_lower(normalize_whitespace(title)); }

// One text per paragraph, in order. Anything but a list gives no texts, so a section without
// paragraphs passes as having nothing to report.
Strings paragraph_texts(const Json& section) {
  Strings texts;
  const Json& paragraphs = json_field(section, "paragraphs");
  if (paragraphs.is_array()) {
    for (const Json& paragraph : paragraphs) texts.push_back(text_of(paragraph));
  }
  return texts;
}

}  // namespace

bool is_process_guarded_section_title(std::string_view title) {
  return is_methods_section_title(title) || is_work_package_overview_title(title) || is_work_package_offer_title(title);
}

// The chapter number decides first, so a section numbered 2.3 counts whatever its wording or
// language; the cues catch methods titles without that number.
bool is_methods_section_title(std::string_view title) {
  const std::string clean = lowered_title(title);
  if (clean.empty()) return false;
  return starts_with(clean, "2.3") || contains_any(clean, METHODS_TITLE_CUES);
}

bool is_work_package_overview_title(std::string_view title) {
  const std::string clean = lowered_title(title);
  if (clean.empty()) return false;
  return starts_with(clean, "2.4") || contains_any(clean, OVERVIEW_TITLE_CUES);
}

// Walks the draft once. A section enters the report only if its title is guarded and at least one
// paragraph is a process item; clean paragraphs of a listed section are left out.
Json procurement_process_contamination_report(const Json& offer_payload) {
  Json sections = Json::array();
  Json work_packages = Json::array();
  Json paragraphs = Json::array();
  long long work_package_count = 0;
  const Json& draft_sections = json_field(offer_payload, "sections");
  if (draft_sections.is_array()) {
    for (const Json& section : draft_sections) {
      if (!section.is_object()) continue;
      const std::string title = normalized_text_of(json_field(section, "title"));
      if (!is_process_guarded_section_title(title)) continue;
      Json offending = Json::array();
      for (const std::string& paragraph : paragraph_texts(section)) {
        if (is_procurement_process_item(paragraph)) offending.push_back(normalize_whitespace(paragraph));
      }
      if (offending.empty()) continue;
      // The flat list across all sections is filled here, before the section's own list is moved
      // into its entry below.
      for (const Json& paragraph : offending) paragraphs.push_back(paragraph);
      // Methods and overview sections count as sections only. One offending methods section and
      // two offending work packages give a section_count of 3 and a work_package_count of 2.
      if (is_work_package_offer_title(title)) {
        ++work_package_count;
        work_packages.push_back(title);
      }
      Json entry = Json::object();
      entry["title"] = title;
      entry["paragraphs"] = std::move(offending);
      sections.push_back(std::move(entry));
    }
  }
  Json report = Json::object();
  // The count has to be read before the list is moved into the report two lines down.
  report["section_count"] = static_cast<long long>(sections.size());
  report["work_package_count"] = work_package_count;
  report["sections"] = std::move(sections);
  report["work_packages"] = std::move(work_packages);
  report["paragraphs"] = std::move(paragraphs);
  return report;
}

}  // namespace tq
