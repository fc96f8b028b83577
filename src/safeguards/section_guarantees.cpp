// Deterministic sections put into the draft, and tendering-process text taken out.
#include "safeguards/section_guarantees.hpp"

#include "generation/work_package_fields.hpp"
#include "planning/plan_sections.hpp"
#include "planning/work_package_overview.hpp"
#include "structure/process_contamination.hpp"
#include "safeguards/methods_section.hpp"
#include "text/predicates.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// The empty-field mark of a parsed work package field.
constexpr std::string_view EMPTY_FIELD = "-";

std::string lowered_title(std::string_view title) { return to_lower(normalize_whitespace(title)); }

// A deep copy (a JSON value copies all it holds); anything but a record counts as an
// empty one. Copying the value instead of writing and reading its text keeps strings
// with invalid UTF-8 from throwing.
Json deep_copy(const Json& payload) {
  if (!payload.is_object()) return Json::object();
  return payload;
}

// The section records of a payload, in order.
Json section_records(const Json& payload) {
  Json records = Json::array();
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (section.is_object()) records.push_back(section);
    }
  }
  return records;
}

Strings paragraph_texts(const Json& section) {
  Strings texts;
  const Json& paragraphs = json_field(section, "paragraphs");
  if (paragraphs.is_array()) {
    for (const Json& paragraph : paragraphs) texts.push_back(text_of(paragraph));
  }
  return texts;
}

// Puts the builder's section in place of the first section whose title passes the
// test, or at the end; without a section the draft comes back as it was.
Json replace_or_append(const Json& payload, const std::optional<Json>& built,
                       const std::function<bool(const std::string&)>& title_test) {
  if (!built) return payload;
  Json copy = deep_copy(payload);
  Json sections = section_records(copy);
  bool replaced = false;
  for (Json& section : sections) {
    if (title_test(normalized_text_of(json_field(section, "title")))) {
      section = *built;
      replaced = true;
      break;
    }
  }
  if (!replaced) sections.push_back(*built);
  copy["sections"] = std::move(sections);
  return copy;
}

}  // namespace

Json ensure_service_decomposition_section(const Json& offer_payload, const Json& procurement_brief,
                                          const Json& offer_plan, LanguageArg language) {
  return replace_or_append(offer_payload,
                           build_service_decomposition_section_from_plan(procurement_brief, offer_plan, language),
                           [](const std::string& title) { return is_decomposition_section_title(title); });
}

Json ensure_methods_section(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                            LanguageArg language) {
  return replace_or_append(offer_payload, build_methods_section_from_plan(procurement_brief, offer_plan, language),
                           [](const std::string& title) { return starts_with(title, "2.3"); });
}

Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language) {
  return replace_or_append(offer_payload, build_work_package_overview_section_from_plan(offer_plan, language),
                           [](const std::string& title) { return starts_with(title, "2.4"); });
}

Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language,
                                          const Json& procurement_brief) {
  return replace_or_append(offer_payload,
                           build_work_package_overview_section_from_plan(offer_plan, language, procurement_brief),
                           [](const std::string& title) { return starts_with(title, "2.4"); });
}

std::pair<Json, Strings> ensure_work_package_sections_present(const Json& offer_payload, const Json& offer_plan,
                                                              LanguageArg language) {
  std::vector<const Json*> planned;
  const Json& packages = json_field(offer_plan, "operational_work_packages");
  if (packages.is_array()) {
    for (const Json& package : packages) {
      if (package.is_object()) planned.push_back(&package);
    }
  }
  if (planned.empty()) return {offer_payload, {}};

  Json copy = deep_copy(offer_payload);
  Json sections = section_records(copy);
  std::map<long long, std::size_t> by_number;
  for (std::size_t index = 0; index < sections.size(); ++index) {
    if (auto number = work_package_number_from_title(normalized_text_of(json_field(sections[index], "title")))) {
      by_number.emplace(*number, index);
    }
  }
  for (const Json* package : planned) {
    const auto number = work_package_number_from_title(normalized_text_of(json_field(*package, "title")));
    if (!number) continue;
    Json built = build_work_package_section_from_plan(*package, language);
    auto found = by_number.find(*number);
    if (found == by_number.end()) {
      by_number.emplace(*number, sections.size());
      sections.push_back(std::move(built));
      continue;
    }
    Json& existing = sections[found->second];
    bool incomplete = false;
    for (const auto& [label, value] : extract_work_package_fields(json_field(existing, "paragraphs"), language)) {
      if (normalize_whitespace(value) == EMPTY_FIELD) {
        incomplete = true;
        break;
      }
    }
    if (incomplete) existing = std::move(built);
  }
  copy["sections"] = std::move(sections);
  return {std::move(copy), {}};
}

std::pair<Json, Strings> sanitize_procurement_process_contamination(const Json& offer_payload, const Json& offer_plan,
                                                                    LanguageArg language) {
  Json copy = deep_copy(offer_payload);
  Json sections = section_records(copy);
  Strings notes;
  bool removed_any = false;
  for (Json& section : sections) {
    const std::string title = normalized_text_of(json_field(section, "title"));
    if (!is_process_guarded_section_title(title)) continue;
    std::size_t non_empty = 0;
    Json cleaned = Json::array();
    for (const std::string& paragraph : paragraph_texts(section)) {
      std::string clean = normalize_whitespace(paragraph);
      if (clean.empty()) continue;
      ++non_empty;
      if (!is_procurement_process_item(clean)) cleaned.push_back(std::move(clean));
    }
    if (cleaned.size() == non_empty) continue;
    section["paragraphs"] = std::move(cleaned);
    notes.push_back("Procurement process -teksti poistettiin osiosta " + title + ".");
    removed_any = true;
  }
  if (removed_any) copy["sections"] = std::move(sections);

  const Json& carried_brief = json_field(copy, "procurement_brief");
  const Json brief = carried_brief.is_object() ? carried_brief : Json::object();
  Json result = ensure_service_decomposition_section(copy, brief, offer_plan, language);
  result = ensure_methods_section(result, brief, offer_plan, language);
  result = ensure_work_package_overview_section(result, offer_plan, language, brief);
  auto [with_packages, package_notes] = ensure_work_package_sections_present(result, offer_plan, language);
  notes.insert(notes.end(), package_notes.begin(), package_notes.end());
  return {std::move(with_packages), std::move(notes)};
}

}  // namespace tq
