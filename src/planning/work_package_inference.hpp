// The content of one generic work package inferred from a group of the brief's
// scope items (title, scope bullets, method hints and details, deliverable),
// and the sentence helpers that write a package out as text.
//
// Every output is Finnish whatever the offer language. Cues are substrings of
// the lower-cased, whitespace-normalised text; a group's items are joined with
// single spaces before testing.
#pragma once

#include "text/json.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// A short capitalised title (at most six words) of a scope item;
// "Toteutuskokonaisuus" when nothing is left.
std::string summarize_scope_item_for_title(std::string_view item);

// The package title of a group of scope items; the first cue rule decides.
std::string operational_work_package_title(const std::vector<std::string>& group);

// At most 4 method phrases (a package's `methods`).
std::vector<std::string> infer_method_hints(const std::vector<std::string>& texts);

// At most 5 method sentences (a package's `method_details`).
std::vector<std::string> infer_operational_method_details(const std::vector<std::string>& texts);

// At most 5 bullets, one per item (a package's `scope_bullets`).
std::vector<std::string> infer_operational_scope_bullets(const std::vector<std::string>& group);

// One deliverable sentence for package number `index`, from the group's cues
// or the brief's deliverables.
std::string infer_package_deliverable(const std::vector<std::string>& group,
                                      const std::vector<std::string>& deliverables, long long index);

// The fragment as a sentence ending with ".", "!" or "?"; with a prefix, the
// prefix followed by the fragment with a lower-cased initial.
std::string sentence_from_fragment(std::string_view text, std::string_view prefix = "");

// The texts written into a package's section.
std::string expand_work_package_purpose(const Json& work_package);
std::vector<std::string> expand_work_package_scope_bullets(const Json& work_package);
std::string expand_work_package_deliverable(const Json& work_package);

// Removes the first matching lead-in (case-insensitive) once, then leading
// spaces, colons, commas and hyphens; the normalised text otherwise.
std::string strip_known_prefix(std::string_view text, const std::vector<std::string>& prefixes);
std::string strip_known_prefix(std::string_view text, std::span<const std::string_view> prefixes);
// Repeats strip_known_prefix until the text no longer changes.
std::string strip_known_prefixes(std::string_view text, const std::vector<std::string>& prefixes);
std::string strip_known_prefixes(std::string_view text, std::span<const std::string_view> prefixes);

// Normalised text with its first character lower-cased.
std::string lower_initial(std::string_view text);

}  // namespace tq
