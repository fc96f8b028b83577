// Staffing, calendar and localisation of the offer's work packages, and the
// points the decomposition and methods chapters must cover.
//
// Role names, role sentences and schedule texts stay Finnish in every offer
// language; only work package titles are translated.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// A Finnish work package title (the part after "Työpaketti N: ") with its
// English and Swedish titles. Swedish is written without å, ä and ö.
struct KnownWorkPackageTitleTranslation {
  std::string_view fi;
  std::string_view en;
  std::string_view sv;
};

extern const std::array<KnownWorkPackageTitleTranslation, 15> KNOWN_WORK_PACKAGE_TITLE_TRANSLATIONS;

// At most 4 Finnish role names read from the brief's supplier requirements,
// mandatory requirements and scored criteria; the three default roles when
// none of them applies.
std::vector<std::string> infer_resource_roles(const Json& procurement_brief);

// One Finnish sentence about the role's task.
std::string resource_role_detail(std::string_view role);

// The package's resources text followed by the descriptions of its first two
// roles; "-" for an empty resources text. `work_package` is not consulted.
std::string expand_work_package_resources(const Json& work_package, std::string_view resources);

// The first schedule constraint of the brief whose lower-cased form contains
// any keyword; else the one at `fallback_index` (clipped, negative counts from
// the end); "" when the brief has none.
std::string select_schedule_constraint(const Json& procurement_brief, const std::vector<std::string>& keywords,
                                       long long fallback_index = 0);

// max(1, months) consecutive month keys ending with `end_key`, ascending.
// Throws std::invalid_argument when the key's year or month is not a number.
std::vector<std::string> expand_month_window_backwards(std::string_view end_key, long long months);

// The months of package `index` (1-based, clamped) out of `package_count`.
// Throws std::invalid_argument when a key that must be read is not a month key.
std::vector<std::string> package_month_window(long long index, long long package_count,
                                              const std::vector<std::string>& month_keys);

// A month range label, a schedule sentence of the request that fits the
// package's position, or a fixed Finnish sentence.
std::string schedule_text_for_package(long long index, long long package_count, const Json& procurement_brief);

// "Työpaketti 2: Otsikko" in the offer language. `index` is not consulted;
// `total_packages` (absent or 0: unknown) marks the last package.
std::string localized_work_package_title(std::string_view title, long long index, LanguageArg language,
                                         std::optional<long long> total_packages = std::nullopt);

// "N) description" per service decomposition record, de-duplicated, at most
// max(1, limit).
std::vector<std::string> service_decomposition_required_points(const Json& service_decomposition, long long limit = 6);

// Decomposition points, expected deliverables and the first goals,
// de-duplicated, at most max(1, limit).
std::vector<std::string> decomposition_required_points(const Json& procurement_brief, const Json& offer_plan,
                                                       long long limit = 8);

// Brief items and source texts that name a method, the packages' first method
// details and the deliverables to produce; de-duplicated, at most 8.
std::vector<std::string> methods_required_points(const Json& procurement_brief, const Json& offer_plan);

}  // namespace tq
