// Small briefs and plans built in code for the safeguard tests.
#pragma once

#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <vector>

namespace tq::test {

// Parses a literal with the throwing form of the parser, so malformed JSON stops the test with an
// exception instead of passing on as an empty value.
inline Json J(const char* text) { return Json::parse(text); }

// A work package record with the fields the detail searches read.
inline Json make_package(const std::string& title, std::vector<std::string> method_details,
                         std::vector<std::string> scope_bullets = {}, std::vector<std::string> methods = {}) {
  // Only the title and the three lists vary; a list left out becomes an empty JSON array, not
  // null. The fixed texts below do not appear in the pools that the detail tests compare in full.
  Json package = Json::object();
  package["title"] = title;
  package["purpose"] = "";
  package["scope_bullets"] = scope_bullets;
  package["methods"] = methods;
  package["method_details"] = method_details;
  package["deliverable"] = "Raportti.";
  package["schedule"] = "Syyskuu 2025";
  package["resources"] = "Projektipäällikkö";
  package["dependencies"] = Json::array();
  package["service_components"] = Json::array();
  return package;
}

// Builds a plan whose packages keep the order of the argument list, which the tests rely on when
// they index packages or expect details in sequence.
inline Json plan_with(std::initializer_list<Json> packages, Json decomposition = Json::array()) {
  Json plan = Json::object();
  plan["service_decomposition"] = std::move(decomposition);
  // Set before the loop so that a plan without packages still has the key, holding an empty array.
  plan["operational_work_packages"] = Json::array();
  // The elements of an initializer list are const, so each package is copied and shared constants
  // can go into several plans.
  for (const Json& package : packages) plan["operational_work_packages"].push_back(package);
  return plan;
}

// Returns a new object on each call, with every text field blank and every list empty, so a test
// fills in only the fields it is about.
inline Json empty_brief() {
  return J(R"({"background": "", "procurement_object": "", "service_scope_items": [], "client_goals": [],
               "mandatory_requirements": [], "scored_criteria": [], "deliverables": [],
               "schedule_constraints": [], "supplier_requirements": [], "offer_submission_requirements": [],
               "attachments_and_references": [], "source_map": [], "client_name": "", "procurement_title": ""})");
}

// A brief of an ordinary municipal study with scope items, goals and deliverables.
inline Json study_brief() {
  Json brief = empty_brief();
  brief["procurement_object"] = "Selvitys kuntien ilmastotoimien rahoitusmalleista ja niiden vaikuttavuudesta.";
  brief["background"] = "Kunnat rahoittavat ilmastotoimia eri tavoin. Ministeriö tarvitsee kokonaiskuvan.";
  // The wording matters: the English section test expects the interview item back inside a
  // sentence, and "vertailu" here, like "vaikuttavuudesta" above, is a word that puts that section
  // in assessment mode.
  brief["service_scope_items"] = J(R"([
      "Rahoitusmallien nykytilan kartoitus dokumenttiaineiston avulla",
      "Kuntien ja sidosryhmien haastattelut rahoituksen käytännöistä",
      "Rahoitusmallien vaikuttavuuden vertailu ja vaihtoehtojen arviointi",
      "Suositusten laatiminen valtion ja kuntien yhteistyöhön"])");
  brief["client_goals"] = J(R"(["Tuottaa kokonaiskuva kuntien ilmastotoimien rahoituksesta"])");
  brief["deliverables"] = J(R"(["Loppuraportti johtopäätöksineen ja suosituksineen"])");
  return brief;
}

// The church-administration assessment case.
inline Json church_brief() {
  // Only the procurement object is filled, so the choice of the church variant and its
  // five-package plan rests on that one text.
  Json brief = empty_brief();
  brief["procurement_object"] =
      "Arviointi kirkon keskushallinnon ja palvelukeskustoiminnan tehtävistä, taloushallinnon järjestämisestä "
      "ja seurakuntien tarpeista kirkolliskokouksen päätöksenteon tueksi.";
  return brief;
}

}  // namespace tq::test
