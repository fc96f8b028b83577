#include "structure/work_package_fields.hpp"

#include "text/dates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace tq {

namespace {

// Labels are matched without case and without the Finnish and Swedish letters,
// so "Sisalto", "SISÄLTÖ" and "innehåll" all find their field.
std::string fold_label(std::string_view text) { return fold_nordic_letters(to_lower(normalize_whitespace(text))); }

// Folded label or alias → position of the field (0 to 4).
std::unordered_map<std::string, std::size_t> alias_positions(const WorkPackageAliasMap& aliases) {
  std::unordered_map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    positions.emplace(fold_label(aliases[i].label), i);
    for (const std::string& alias : aliases[i].aliases) positions.emplace(fold_label(alias), i);
  }
  return positions;
}

// The raw label, the label without its parenthesised parts, then the text of each
// parenthesised part: "Resurssit (htp)" is found through "Resurssit".
std::optional<std::size_t> recognised_label(const std::string& raw_label,
                                            const std::unordered_map<std::string, std::size_t>& positions) {
  static const Regex parenthesised_re(R"(\([^)]*\))");
  static const Regex inside_re(R"(\(([^)]*)\))");
  auto lookup = [&](std::string_view candidate) -> std::optional<std::size_t> {
    auto it = positions.find(fold_label(candidate));
    if (it == positions.end()) return std::nullopt;
    return it->second;
  };
  if (auto found = lookup(raw_label)) return found;
  if (auto found = lookup(parenthesised_re.replace_all(raw_label, ""))) return found;
  for (const RegexMatch& match : inside_re.find_all(raw_label)) {
    if (auto found = lookup(match.view(1))) return found;
  }
  return std::nullopt;
}

bool is_bullet_item(std::string_view item) {
  return starts_with(item, "- ") || starts_with(item, "• ") || starts_with(item, "* ");
}

std::string field_value(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  bool bullets = std::any_of(items.begin(), items.end(), [](const std::string& item) { return is_bullet_item(item); });
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += bullets ? "\n" : " ";
    out += item;
  }
  return out;
}

// The work package records of the payload's plan, in order.
std::vector<const Json*> planned_packages(const Json& payload) {
  std::vector<const Json*> packages;
  const Json& list = json_field(json_field(payload, "offer_plan"), "operational_work_packages");
  if (!list.is_array()) return packages;
  for (const Json& package : list) {
    if (package.is_object()) packages.push_back(&package);
  }
  return packages;
}

}  // namespace

WorkPackageFields extract_work_package_fields(const std::vector<std::string>& paragraphs, LanguageArg language) {
  static const Regex colon_label_re(R"(^([^:]{2,60})\s*:\s*(.*)$)");
  static const Regex bare_label_re(R"(^\*{0,2}([^*:\-]{2,60})\*{0,2}\s+(.*)$)");

  const WorkPackageAliasMap& aliases = localized_work_package_alias_map(language);
  const auto positions = alias_positions(aliases);
  std::vector<std::vector<std::string>> items(aliases.size());
  std::optional<std::size_t> current;

  for (const std::string& raw : paragraphs) {
    std::string paragraph = normalize_whitespace(raw);
    if (paragraph.empty()) continue;
    std::optional<RegexMatch> match = colon_label_re.find(paragraph);
    if (!match) match = bare_label_re.find(paragraph);
    std::optional<std::size_t> label;
    if (match) label = recognised_label(trim(match->view(1)), positions);
    if (label) {
      current = label;
      std::string rest = normalize_whitespace(match->view(2));
      if (!rest.empty()) items[*current].push_back(std::move(rest));
    } else if (current) {
      items[*current].push_back(std::move(paragraph));
    }
  }

  WorkPackageFields fields;
  fields.reserve(aliases.size());
  for (std::size_t i = 0; i < aliases.size(); ++i) fields.emplace_back(aliases[i].label, field_value(items[i]));
  return fields;
}

WorkPackageFields extract_work_package_fields(const Json& paragraphs, LanguageArg language) {
  std::vector<std::string> texts;
  if (paragraphs.is_array()) {
    texts.reserve(paragraphs.size());
    for (const Json& paragraph : paragraphs) texts.push_back(text_of(paragraph));
  }
  return extract_work_package_fields(texts, language);
}

std::string planned_work_package_value(const Json& payload, long long index, std::string_view key) {
  if (index < 0) return "";
  std::vector<const Json*> packages = planned_packages(payload);
  if (static_cast<unsigned long long>(index) >= packages.size()) return "";
  return normalize_whitespace(
      text_of(json_field(*packages[static_cast<std::size_t>(index)], std::string(key).c_str())));
}

std::vector<std::string> schedule_section_months(const Json& payload) {
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return {};
  for (const Json& section : sections) {
    if (!section.is_object()) continue;
    if (!starts_with(normalize_whitespace(text_of(json_field(section, "title"))), "4.")) continue;
    std::set<std::string> months;
    const Json& paragraphs = json_field(section, "paragraphs");
    if (paragraphs.is_array()) {
      for (const Json& paragraph : paragraphs) {
        for (std::string& key : parse_month_ranges(text_of(paragraph))) months.insert(std::move(key));
      }
    }
    return {months.begin(), months.end()};
  }
  return {};
}

std::set<std::string> infer_work_package_months(long long index, const std::vector<std::string>& timeline) {
  long long n = static_cast<long long>(timeline.size());
  if (n == 0) return {};
  long long begin = 0;
  long long end = n;
  switch (index) {
    case 0:
      begin = 0;
      end = std::min(2LL, n);
      break;
    case 1:
      begin = 1;
      end = std::min(4LL, n);
      break;
    case 2:
      begin = std::min(3LL, n - 1);
      end = std::min(5LL, n);
      break;
    case 3:
      begin = std::min(4LL, n - 1);
      end = n;
      break;
    default:
      begin = std::max(0LL, n - 2);
      end = n;
  }
  std::set<std::string> months;
  for (long long i = begin; i < end; ++i) months.insert(timeline[static_cast<std::size_t>(i)]);
  return months;
}

long long work_package_duration_months(std::string_view schedule_text, const Json& payload, long long index) {
  std::size_t named = parse_month_ranges(schedule_text).size();
  if (named > 0) return static_cast<long long>(named);
  std::size_t preset = infer_work_package_months(index, schedule_section_months(payload)).size();
  return std::max<long long>(1, static_cast<long long>(preset));
}

std::string normalized_work_package_schedule(std::string_view schedule_value, const Json& payload, long long index) {
  // The plan's months are authoritative: the section's own wording (weeks,
  // phases) would contradict the schedule table otherwise.
  std::vector<std::string> planned = parse_month_ranges(planned_work_package_value(payload, index, "schedule"));
  if (!planned.empty()) {
    std::set<std::string> unique(planned.begin(), planned.end());
    return format_month_range_label({unique.begin(), unique.end()}, document_language(payload));
  }

  std::vector<std::string> months = parse_month_ranges(schedule_value);
  if (months.empty()) {
    std::set<std::string> preset = infer_work_package_months(index, schedule_section_months(payload));
    months.assign(preset.begin(), preset.end());
  }
  std::string label = format_month_range_label(months, document_language(payload));
  std::string value = normalize_whitespace(schedule_value);
  if (value.empty() || value == "-") return label.empty() ? std::string("-") : label;
  if (label.empty()) return value;
  if (starts_with(to_lower(value), to_lower(label))) return value;
  return label + ". " + value;
}

}  // namespace tq
