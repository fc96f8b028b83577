// The guarantees given sections built once place what the plain guarantees build,
// and fall back to building when the draft's brief or the plan is another one.
#include "safeguards/section_guarantees.hpp"

#include "planning/offer_plan.hpp"
#include "safeguard_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

using test::empty_brief;
using test::J;
using test::study_brief;
using Strings = std::vector<std::string>;

Json section(const std::string& title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}};
}

// Drafts that exercise every placement: sections to replace, to append, an incomplete
// work package, tendering text in guarded sections, no sections at all.
std::vector<Json> drafts(const Json& brief) {
  return {
      Json{{"title", "Tarjous"}, {"procurement_brief", brief}, {"sections", Json::array()}},
      Json{{"title", "Tarjous"},
           {"procurement_brief", brief},
           {"sections",
            Json::array(
                {section("2.2 Palvelun jäsennys", {"Malli."}),
                 section("2.3 Menetelmät", {"Haastattelemme.", "Tarjoukset jätetään Hilmassa 12.3.2026."}),
                 section("Työpaketti 1: Oma", {"Tavoite: -", "Sisältö: Kartoitus."}),
                 section("Työpaketti 3: Oma", {"Tavoite: Kartoittaa.", "Sisältö: Haastattelut.", "Tuotos: Muistio.",
                                               "Aikataulu: Syyskuu 2025", "Resurssit: Analyytikko"}),
                 section("2.4 Kokonaisuus", {"Vanha."}),
                 section("Toteutustapa", {"Tarjousvertailu tehdään hinnan perusteella."})})}},
  };
}

TEST(PrebuiltSections, PlaceWhatThePlainGuaranteesBuild) {
  struct Case {
    const char* name;
    Json brief;
    const char* language;
  } cases[] = {{"study fi", study_brief(), "fi"}, {"study en", study_brief(), "en"}, {"empty sv", empty_brief(), "sv"}};
  for (const auto& c : cases) {
    const Json plan = build_offer_plan(c.brief, Json::array(), c.language);
    const PlanDerivedSections built = build_plan_derived_sections(c.brief, plan, c.language);
    for (const Json& draft : drafts(c.brief)) {
      EXPECT_EQ(ensure_methods_section(draft, built), ensure_methods_section(draft, c.brief, plan, c.language))
          << c.name;
      EXPECT_EQ(ensure_work_package_overview_section(draft, built),
                ensure_work_package_overview_section(draft, plan, c.language, c.brief))
          << c.name;
      EXPECT_EQ(ensure_work_package_sections_present(draft, plan, built),
                ensure_work_package_sections_present(draft, plan, c.language))
          << c.name;
      EXPECT_EQ(sanitize_procurement_process_contamination(draft, plan, built),
                sanitize_procurement_process_contamination(draft, plan, c.language))
          << c.name;
    }
  }
}

TEST(PrebuiltSections, AnotherBriefOrPlanIsBuiltAfresh) {
  const Json brief = study_brief();
  const Json plan = build_offer_plan(brief, Json::array(), "fi");
  const Json other_plan = build_offer_plan(empty_brief(), Json::array(), "fi");
  const PlanDerivedSections built = build_plan_derived_sections(brief, plan, "fi");
  for (const Json& draft : drafts(empty_brief())) {
    // The draft carries the empty brief, the sections were built from the study brief.
    EXPECT_EQ(sanitize_procurement_process_contamination(draft, plan, built),
              sanitize_procurement_process_contamination(draft, plan, "fi"));
  }
  for (const Json& draft : drafts(brief)) {
    EXPECT_EQ(sanitize_procurement_process_contamination(draft, other_plan, built),
              sanitize_procurement_process_contamination(draft, other_plan, "fi"));
    EXPECT_EQ(ensure_work_package_sections_present(draft, other_plan, built),
              ensure_work_package_sections_present(draft, other_plan, "fi"));
  }
  // A draft without a brief is sanitised with an empty one.
  const Json bare = J(R"({"sections": [{"title": "2.3 Menetelmät", "paragraphs": ["Hilmassa."]}]})");
  const PlanDerivedSections for_empty = build_plan_derived_sections(Json::object(), plan, "fi");
  EXPECT_EQ(sanitize_procurement_process_contamination(bare, plan, for_empty),
            sanitize_procurement_process_contamination(bare, plan, "fi"));
}

}  // namespace
}  // namespace tq
