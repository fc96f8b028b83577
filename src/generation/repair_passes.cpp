/*
 * Measures a draft's sections against the planned section specs, and has the chat model fill in
 * what is missing or translate what is in the wrong language. Specs, sections and replies are
 * joined by normalised title, and the selection functions return copies of the specs in question
 * without touching the draft. Both model passes work the same way: select sections, split them
 * into batches, ask several batches at a time, then merge the replies one by one in batch order on
 * the calling side. The batches write only to their own result slot, and the payload copy changes
 * only between concurrent runs. A deadline or an error ends the merging, and the pass returns what
 * was merged so far together with its notes.
 */
#include "generation/repair_passes.hpp"

#include "generation/chunked_generation.hpp"
#include "generation/concurrent_batches.hpp"
#include "generation/json_generation.hpp"
#include "generation/offer_payload.hpp"
#include "generation/prompts.hpp"
#include "planning/offer_plan.hpp"
#include "structure/section_specs.hpp"
#include "text/error_catalogue.hpp"
#include "text/language.hpp"
#include "text/predicates.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tq {
namespace {

// Specs, draft sections and model replies are all compared in this form, so a lookup with a raw
// title could miss a section that differs only in whitespace.
std::string normalized_title(const Json& record) { return normalized_text_of(json_field(record, "title")); }

// A whole number a spec holds under `key`; 0 when absent or not a number.
long long spec_number(const Json& spec, const char* key) {
  const Json& value = json_field(spec, key);
  // A fraction is cut towards zero, so 99.9 gives 99 and 0.5 gives 0, which the callers below
  // treat like an absent value.
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) return static_cast<long long>(value.get<double>());
  return 0;
}

// An explicit 0 cannot switch the word check off: it falls back to 80 just as a missing value
// does.
long long minimum_words_of(const Json& spec) {
  const long long value = spec_number(spec, "minimum_words");
  return value != 0 ? value : 80;
}

// Same fallback as for words: a missing, non-numeric or zero minimum counts as 2 paragraphs.
long long minimum_paragraphs_of(const Json& spec) {
  const long long value = spec_number(spec, "minimum_paragraphs");
  return value != 0 ? value : 2;
}

// The comparison is exact, so the title must already be normalised.
bool is_critical_title(const std::string& title) {
  return std::find(CRITICAL_CONTENT_SECTION_TITLES.begin(), CRITICAL_CONTENT_SECTION_TITLES.end(), title) !=
         CRITICAL_CONTENT_SECTION_TITLES.end();
}

// The draft's sections by normalised title; of repeated titles the later one.
std::unordered_map<std::string, const Json*> index_sections(const Json& payload) {
  // The index holds pointers into the payload, so it is valid only while that payload lives
  // unchanged. Callers build a fresh one for each check.
  std::unordered_map<std::string, const Json*> index;
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return index;
  for (const Json& section : sections) {
    if (!section.is_object()) continue;
    // Untitled sections all land under the empty key. Callers skip specs with an empty title
    // before looking up, so that entry is never matched.
    index[normalized_title(section)] = &section;
  }
  return index;
}

// What one drafted section amounts to, in the units the spec's minimums are given in.
struct SectionMeasure {
  long long paragraphs = 0;
  long long words = 0;
  bool critical = false;
  double coverage = 1.0;  // only read for critical titles
};

// The title passed in is the spec's normalised one, which is also the key the section was found
// under. Paragraphs that are not a list leave the paragraph count at 0.
SectionMeasure measure_section(const Json& section, const Json& spec, const std::string& title) {
  SectionMeasure m;
  std::string joined;
  const Json& paragraphs = json_field(section, "paragraphs");
  if (paragraphs.is_array()) {
    bool first = true;
    for (const Json& paragraph : paragraphs) {
      const std::string text = text_of(paragraph);
      // Blank paragraphs do not count towards the minimum, so a reply padded with empty strings
      // still shows up as short.
      if (!trim_view(text).empty()) ++m.paragraphs;
      if (!first) joined += '\n';
      joined += text;
      first = false;
    }
  }
  m.words = static_cast<long long>(section_word_count(section));
  m.critical = is_critical_title(title);
  // Coverage is worked out from the joined text for critical titles only; for others it stays at
  // 1.0 and is ignored.
  if (m.critical) m.coverage = required_point_coverage_ratio(joined, spec);
  return m;
}

// Truncated product of a fraction and a minimum, as the thresholds are defined.
long long fraction_of(double fraction, long long minimum) {
  // The cut is downwards: 0.85 of 90 words is 76.5, so the threshold is 76 and a section of 76
  // words passes.
  return static_cast<long long>(fraction * static_cast<double>(minimum));
}

// Selects which set of thresholds select_thin_specs applies; the lookup and the measuring are the
// same for both.
enum class Strictness { thin, severe };

// Returns copies of the failing specs in spec order. Specs that are not records or have no title
// are passed over, since no section could be matched to them.
Json select_thin_specs(const Json& payload, const Json& section_specs, Strictness strictness) {
  Json out = Json::array();
  if (!section_specs.is_array()) return out;
  const auto index = index_sections(payload);
  for (const Json& spec : section_specs) {
    if (!spec.is_object()) continue;
    const std::string title = normalized_title(spec);
    if (title.empty()) continue;
    auto found = index.find(title);
    if (found == index.end()) {
      // A section absent from the draft qualifies at either strictness, so the result covers
      // missing sections as well as short ones.
      out.push_back(spec);
      continue;
    }
    const SectionMeasure m = measure_section(*found->second, spec, title);
    const long long min_paragraphs = minimum_paragraphs_of(spec);
    const long long min_words = minimum_words_of(spec);
    bool include = false;
    if (strictness == Strictness::thin) {
      // One failed test is enough. With the default minimums a section needs 2 non-blank
      // paragraphs and 68 words (0.85 of 80); a critical one also needs a coverage of 0.55.
      include =
          m.paragraphs < min_paragraphs || m.words < fraction_of(0.85, min_words) || (m.critical && m.coverage < 0.55);
    } else {
      // With the defaults this asks for 1 paragraph and 56 words (0.7 of 80). The lower bound of 1
      // matters when the spec's minimum is 1: without it the test would be "fewer than 0" and a
      // section with no paragraphs would pass it.
      include = m.paragraphs < std::max(1LL, min_paragraphs - 1) || m.words < fraction_of(0.7, min_words) ||
                (m.critical && m.coverage < 0.4);
    }
    if (include) out.push_back(spec);
  }
  return out;
}

std::string first_notes_joined(const std::vector<std::string>& notes, std::size_t limit) {
  return join_generation_notes(notes, limit);
}

}  // namespace

// Only the presence of the title counts here: a section that exists but has no text is not
// missing, and is left to the thin checks.
Json missing_section_specs(const Json& payload, const Json& section_specs) {
  Json out = Json::array();
  if (!section_specs.is_array()) return out;
  const auto index = index_sections(payload);
  for (const Json& spec : section_specs) {
    if (!spec.is_object()) continue;
    const std::string title = normalized_title(spec);
    if (title.empty() || index.count(title)) continue;
    out.push_back(spec);
  }
  return out;
}

Json thin_section_specs(const Json& payload, const Json& section_specs) {
  return select_thin_specs(payload, section_specs, Strictness::thin);
}

Json severe_thin_section_specs(const Json& payload, const Json& section_specs) {
  return select_thin_specs(payload, section_specs, Strictness::severe);
}

// Ranks by how much is lacking and returns the worst specs first. It is stricter than the thin
// check on length, as the full minimum applies: 79 words of 80 already give a deficit of 1.
Json prioritized_thin_section_specs(const Json& payload, const Json& section_specs, long long limit) {
  struct Scored {
    long long score;
    const Json* spec;
  };
  std::vector<Scored> scored;
  if (section_specs.is_array()) {
    const auto index = index_sections(payload);
    for (const Json& spec : section_specs) {
      if (!spec.is_object()) continue;
      const std::string title = normalized_title(spec);
      if (title.empty()) continue;
      const long long min_words = minimum_words_of(spec);
      const long long min_paragraphs = minimum_paragraphs_of(spec);
      auto found = index.find(title);
      if (found == index.end()) {
        // An absent section scores on its minimums alone: with the defaults 80 + 40 * 2 = 160.
        scored.push_back({min_words + 40 * min_paragraphs, &spec});
        continue;
      }
      const SectionMeasure m = measure_section(*found->second, spec, title);
      const long long word_deficit = std::max(0LL, min_words - m.words);
      const long long paragraph_deficit = std::max(0LL, min_paragraphs - m.paragraphs);
      long long coverage_deficit = 0;
      // Scales the coverage gap to the size of a word deficit: a coverage of 0.5 gives 0.22 * 260
      // = 57.2, cut to 57. A gap too small to reach 1 counts as none.
      if (m.critical && m.coverage < 0.72) coverage_deficit = static_cast<long long>((0.72 - m.coverage) * 260.0);
      // This must come before the bonuses, or a critical or top-level section with nothing lacking
      // would still be listed.
      if (word_deficit == 0 && paragraph_deficit == 0 && coverage_deficit == 0) continue;
      const Json& points = json_field(spec, "required_points");
      const long long point_count = points.is_array() ? static_cast<long long>(points.size()) : 0;
      long long bonus = 0;
      if (is_top_level_offer_title(title)) bonus += 120;
      if (m.critical) bonus += 100;
      // Example: a critical title that is not top-level, with 50 of 80 words, 1 of 2 paragraphs,
      // coverage 0.5 and 3 required points, scores 30 + 90 + 57 + 30 + 100 = 307.
      scored.push_back({word_deficit + 90 * paragraph_deficit + coverage_deficit + 10 * point_count + bonus, &spec});
    }
  }
  // The stable sort keeps specs with equal scores in plan order, so the choice at the cut-off is
  // repeatable.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  // A limit of 0 or below still yields one spec when any qualifies.
  const std::size_t cap = static_cast<std::size_t>(std::max(1LL, limit));
  Json out = Json::array();
  for (std::size_t i = 0; i < scored.size() && i < cap; ++i) out.push_back(*scored[i].spec);
  return out;
}

// Replaces base sections in place and appends updates with new titles at the end, so the order of
// the draft is kept. An update replaces the whole section record, not single fields. A base that
// is not a record gives a new object holding only the sections.
Json merge_payload_sections(const Json& base_payload, const Json& section_updates) {
  Json merged = base_payload.is_object() ? base_payload : Json::object();
  // Updates by title, in the order their titles first appeared; a later update with
  // the same title replaces the earlier one in that place.
  std::vector<std::string> order;
  std::unordered_map<std::string, const Json*> updates;
  if (section_updates.is_array()) {
    for (const Json& update : section_updates) {
      if (!update.is_object()) continue;
      std::string title = normalized_title(update);
      if (title.empty()) continue;
      // The map copies the title, so moving it into the order list afterwards is fine. The stored
      // pointers refer to section_updates, which outlives the map.
      auto [it, inserted] = updates.try_emplace(title, &update);
      if (inserted) {
        order.push_back(std::move(title));
      } else {
        it->second = &update;
      }
    }
  }
  Json sections = Json::array();
  std::unordered_set<std::string> used;
  const Json& base_sections = json_field(base_payload, "sections");
  if (base_sections.is_array()) {
    for (const Json& section : base_sections) {
      if (section.is_object()) {
        const std::string title = normalized_title(section);
        auto found = title.empty() ? updates.end() : updates.find(title);
        if (found != updates.end()) {
          // Every base section with this title gets the update, so a title repeated in the draft
          // stays repeated.
          sections.push_back(*found->second);
          used.insert(title);
          continue;
        }
      }
      sections.push_back(section);
    }
  }
  for (const std::string& title : order) {
    // What the base did not hold is added in order of first appearance, not in the map's
    // unspecified order.
    if (!used.count(title)) sections.push_back(*updates.at(title));
  }
  merged["sections"] = std::move(sections);
  return merged;
}

namespace {

// What one batch of a repair pass came to, kept until the batches are combined in order.
struct RepairBatch {
  bool deadline = false;  // not started: the deadline had passed
  std::vector<std::string> retry_notes;
  Json object;
  std::string error;  // what went wrong outside the model loop
};

// Asks one batch of a repair pass into `result`: nothing is asked once the deadline
// has passed, and what the asking throws is kept as the batch's error. False when
// the batch got no answer.
template <typename Ask>
bool ask_repair_batch(RepairBatch& result, const Deadline& deadline_ts, Ask&& ask) {
  if (deadline_reached(deadline_ts)) {
    result.deadline = true;
    return false;
  }
  try {
    auto [object, retry_notes] = ask();
    result.object = std::move(object);
    result.retry_notes = std::move(retry_notes);
    return true;
  } catch (const std::exception& error) {
    // The failure is kept as text so that the combining loop can report it in batch order, however
    // the batches overlapped in time.
    result.error = error.what();
    return false;
  }
}

}  // namespace

// Writes the planned sections the draft lacks. With none missing it returns the payload unchanged
// and without notes, and no model is asked.
RepairResult recover_missing_sections(const ModelAccess& access, const DraftInputs& inputs,
                                      const Json& current_payload) {
  const Json& section_specs = inputs.section_specs;
  const Deadline deadline_ts = access.deadline_ts;
  const ChatSettings& settings = access.settings;
  std::vector<std::string> notes;
  const Json missing = missing_section_specs(current_payload, section_specs);
  if (missing.empty()) return {current_payload, notes};
  Json payload = current_payload;
  try {
    const Json batches = chunk_section_specs(missing, 2);
    const long long n = static_cast<long long>(batches.size());
    const std::vector<std::string> models = {access.draft_model, FALLBACK_MODEL};
    // Every batch is asked against the payload as the pass found it, so the batches
    // are independent and run several at a time; their sections are merged in
    // batch order below.
    std::vector<RepairBatch> results(batches.size());
    long long finished = 0;
    run_concurrent_batches(
        batches.size(), settings.model_concurrency,
        [&](std::size_t index) {
          return ask_repair_batch(results[index], deadline_ts, [&] {
            const Json& batch = batches[index];
            const PromptMessages prompt = build_targeted_section_expansion_messages(inputs, current_payload, batch);
            // The allowance is the batch's estimate plus 600, at most 4800: an estimate of 3000
            // becomes 3600, and anything above 4200 is capped.
            const int max_tokens = std::min(4800, estimate_chunk_max_tokens(batch) + 600);
            return run_json_generation_with_retries(access.api_key, models, prompt.system_text, prompt.user_text,
                                                    offer_sections_contract(), max_tokens, 0.1, deadline_ts, settings);
          });
        },
        [&](std::size_t index) {
          if (results[index].deadline) return;
          ++finished;
          // The pass moves the progress from 62 to 70: with three batches, integer division gives
          // 64, 67 and 70. Batches skipped for the deadline do not advance it.
          notify_progress(access.progress_callback, "section_recover", static_cast<int>(62 + finished * 8 / n),
                          "Palautetaan puuttuvia osioita (" + std::to_string(finished) + "/" + std::to_string(n) + ")");
        });

    // The first batch that was skipped or failed ends the loop, so later batches are not merged
    // even if they were answered. An empty reply only leaves a note and the loop goes on.
    for (std::size_t index = 0; index < results.size(); ++index) {
      const RepairBatch& result = results[index];
      const std::string k = std::to_string(index + 1);
      if (result.deadline) {
        notes.emplace_back(warning_texts::RECOVERY_BUDGET);
        break;
      }
      if (!result.error.empty()) {
        notes.push_back(fill_template(warning_texts::RECOVERY_STOPPED, {{"reason", result.error}}));
        break;
      }
      if (!result.retry_notes.empty()) {
        notes.push_back(fill_template(warning_texts::RECOVERY_BATCH_NOTES,
                                      {{"batch", k}, {"notes", first_notes_joined(result.retry_notes, 3)}}));
      }
      const Json& sections = json_field(result.object, "sections");
      if (sections.is_array() && !sections.empty()) {
        payload = merge_payload_sections(payload, sections);
        // Counted again on the merged payload against all specs, because a reply may lack a
        // section that was asked for or title it differently.
        const std::size_t left = missing_section_specs(payload, section_specs).size();
        notes.push_back(
            fill_template(warning_texts::RECOVERY_BATCH_RECOVERED, {{"batch", k}, {"left", std::to_string(left)}}));
      } else {
        notes.push_back(fill_template(warning_texts::RECOVERY_BATCH_EMPTY, {{"batch", k}}));
      }
    }
  } catch (const std::exception& error) {
    // A malformed record deep in a reply must not end the run: keep what was merged.
    notes.push_back(fill_template(warning_texts::RECOVERY_STOPPED, {{"reason", error.what()}}));
  }
  return {payload, notes};
}

// Selects the sections that need translation, sends them in batches and merges the replies over
// the originals. Finnish as the target, or nothing to translate, returns the payload as it came,
// without notes.
RepairResult translate_mixed_language_sections(const ModelAccess& access, const Json& payload,
                                               const std::string& language) {
  const Deadline deadline_ts = access.deadline_ts;
  const ChatSettings& settings = access.settings;
  std::vector<std::string> notes;
  const std::string code = normalize_language_code(language);
  if (code == "fi") return {payload, notes};
  Json selected = Json::array();
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (section.is_object() && section_needs_translation(section, code)) selected.push_back(section);
    }
  }
  const bool summary_needed = summary_needs_translation(payload, code);
  if (selected.empty() && !summary_needed) return {payload, notes};

  Json translated = payload;
  try {
    // Every selected section is sent, untitled ones included; only the summary: one empty batch.
    Json batches = Json::array();
    // Groups of three: seven selected sections become batches of 3, 3 and 1.
    for (std::size_t start = 0; start < selected.size(); start += 3) {
      Json batch = Json::array();
      for (std::size_t j = start; j < selected.size() && j < start + 3; ++j) batch.push_back(selected[j]);
      batches.push_back(std::move(batch));
    }
    if (batches.empty()) batches.push_back(Json::array());
    const std::vector<std::string> models = {access.polish_model, FALLBACK_MODEL};
    std::vector<RepairBatch> results(batches.size());

    // Runs batches [first, last) several at a time against the payload as it stands.
    auto translate_batches = [&](std::size_t first, std::size_t last) {
      run_concurrent_batches(last - first, settings.model_concurrency, [&](std::size_t offset) {
        const std::size_t index = first + offset;
        return ask_repair_batch(results[index], deadline_ts, [&] {
          // The summary travels with the first batch only, so adopt reads it from that reply
          // alone.
          const bool with_summary = summary_needed && index == 0;
          const PromptMessages prompt =
              build_language_translation_messages(translated, code, batches[index], with_summary);
          return run_json_generation_with_retries(access.api_key, models, prompt.system_text, prompt.user_text,
                                                  translation_json_contract(), 3200, 0.0, deadline_ts, settings);
        });
      });
    };
    // Merges batch `index` into the copy; false when the pass stops there.
    auto adopt = [&](std::size_t index) {
      const RepairBatch& result = results[index];
      if (result.deadline) {
        notes.emplace_back(warning_texts::TRANSLATION_BUDGET);
        return false;
      }
      if (!result.error.empty()) {
        notes.push_back(fill_template(warning_texts::TRANSLATION_STOPPED, {{"reason", result.error}}));
        return false;
      }
      if (!result.retry_notes.empty()) {
        notes.push_back(
            fill_template(warning_texts::TRANSLATION_NOTES, {{"notes", first_notes_joined(result.retry_notes, 2)}}));
      }
      const Json& object = result.object;
      // A reply without usable content is no reason to stop: the original text stays and the next
      // batch is taken.
      if (!object.is_object()) return true;
      if (summary_needed && index == 0) {
        std::string summary = normalized_text_of(json_field(object, "summary"));
        // A blank summary in the reply leaves the existing one in place.
        if (!summary.empty()) translated["summary"] = std::move(summary);
      }
      const Json& reply_sections = json_field(object, "sections");
      if (!reply_sections.is_array() || reply_sections.empty()) return true;
      const Json& batch = batches[index];
      Json taken = Json::array();
      for (std::size_t p = 0; p < reply_sections.size(); ++p) {
        const Json& reply = reply_sections[p];
        if (!reply.is_object()) continue;
        // Replies are paired with the asked sections by position, since a translated title would
        // no longer match. A skipped entry still uses up its position, so the ones after it keep
        // their partners.
        if (p < batch.size()) {
          // Titles are identifiers that specs and the export match on: keep the asked one.
          Json section = reply;
          section["title"] = normalized_title(batch[p]);
          taken.push_back(std::move(section));
        } else if (!normalized_title(reply).empty()) {
          // Sections beyond those asked for have no partner, so they go in under their own title,
          // and without one they are dropped.
          taken.push_back(reply);
        }
      }
      translated = merge_payload_sections(translated, taken);
      return true;
    };

    // Every prompt quotes the summary as it stands, so the batch that translates it
    // goes first and the others follow together.
    const std::size_t leading = summary_needed ? 1 : 0;
    bool go_on = true;
    if (leading > 0) {
      translate_batches(0, leading);
      // The translated summary must be in the copy before the remaining prompts are built from it.
      // If this batch stops the pass, the others are not asked at all.
      go_on = adopt(0);
    }
    if (go_on && leading < batches.size()) {
      translate_batches(leading, batches.size());
      // The merging happens in the loop condition, which is why the body is empty; the first adopt
      // that returns false ends it.
      for (std::size_t index = leading; index < batches.size() && adopt(index); ++index) {
      }
    }
  } catch (const std::exception& error) {
    notes.push_back(fill_template(warning_texts::TRANSLATION_STOPPED, {{"reason", error.what()}}));
  }
  notes.emplace_back(warning_texts::TRANSLATION_DONE);
  return {translated, notes};
}

}  // namespace tq
