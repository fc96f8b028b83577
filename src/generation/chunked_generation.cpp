/*
 * Writes an offer draft in batches and joins them into one payload. generate_chunked_offer_payload
 * settles the brief and plan, cuts the titled specs into batches and hands each to draft_batch,
 * which gets an outline, drafts the sections as JSON and asks again for those left out. Batches
 * run concurrently, each filling its own slot, and coordinate through an atomic index of the
 * earliest batch that stopped, so that later ones can end early. The slots are joined in batch
 * order only after the run, and one failed or timed-out batch drops the whole draft. Normalised
 * titles tie specs to outline lines.
 */
#include "generation/chunked_generation.hpp"

#include "analysis/procurement_brief.hpp"
#include "generation/concurrent_batches.hpp"
#include "generation/json_generation.hpp"
#include "generation/offer_payload.hpp"
#include "generation/prompts.hpp"
#include "generation/repair_passes.hpp"
#include "planning/offer_plan.hpp"
#include "text/error_catalogue.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tq {
namespace {

// The form of a title that filtering, chapter prefix tests and outline matching work on; comparing
// a raw title instead would miss matches that differ only in spacing.
std::string normalized_title(const Json& record) { return normalized_text_of(json_field(record, "title")); }

bool has_title(const Json& spec) { return spec.is_object() && !normalized_title(spec).empty(); }

// Keeps the order of the specs. Anything but a list gives an empty list, which the batch builders
// turn into no batches at all.
Json titled_specs(const Json& section_specs) {
  Json out = Json::array();
  if (!section_specs.is_array()) return out;
  for (const Json& spec : section_specs) {
    if (has_title(spec)) out.push_back(spec);
  }
  return out;
}

// The spec's number under `key`; `missing` when absent or not a number.
long long spec_number(const Json& spec, const char* key, long long missing) {
  const Json& value = json_field(spec, key);
  if (value.is_number_integer()) return value.get<long long>();
  // A fractional number is cut toward zero: 320.7 counts as 320.
  if (value.is_number()) return static_cast<long long>(value.get<double>());
  return missing;
}

// An asset without a numeric word count adds 0, and a value that is not a list gives 0, which puts
// build_generation_batches in its lowest tier.
long long source_word_total(const Json& source_assets) {
  long long total = 0;
  if (!source_assets.is_array()) return total;
  for (const Json& asset : source_assets) total += spec_number(asset, "word_count", 0);
  return total;
}

// Weighted batching of specs already known to have titles.
void append_weighted_batches(Json& batches, const Json& specs, long long max_words, long long max_items) {
  // Batches are appended to what `batches` already holds, so build_generation_batches can call
  // this repeatedly on one list. An empty `specs` adds nothing.
  max_words = std::max(1LL, max_words);
  max_items = std::max(1LL, max_items);
  Json current = Json::array();
  long long weight = 0;
  for (const Json& spec : specs) {
    const long long spec_weight = std::max(80LL, spec_number(spec, "minimum_words", 0));
    // Tested before the spec is added, and only on a batch that holds something, so an overweight
    // spec is still placed and no empty batch is ever emitted. With limits 760 and 3, weights 300,
    // 300 and 200 reach 600, then 800 > 760, so the third spec opens a new batch; a sum of exactly
    // 760 would still fit.
    if (!current.empty() && (static_cast<long long>(current.size()) >= max_items || weight + spec_weight > max_words)) {
      batches.push_back(std::move(current));
      // Moving from the list leaves it without its contents, so it is made a fresh list before the
      // next spec goes in.
      current = Json::array();
      weight = 0;
    }
    current.push_back(spec);
    weight += spec_weight;
  }
  if (!current.empty()) batches.push_back(std::move(current));
}

// Decides by plain text prefix: "1." takes "1.2 ..." but not "10. ...". The space in "2. " limits
// that rule to the chapter heading itself, so "2.5 ..." is not foundational however long it is. A
// "3." section of 250 words stands alone when the sources hold 1700 words, but not at 1699.
bool is_foundational_spec(const Json& spec, long long source_words) {
  const std::string title = normalized_title(spec);
  for (const char* prefix : {"1.", "2.1", "2.2", "2.3", "2.4"}) {
    if (starts_with(title, prefix)) return true;
  }
  const long long words = spec_number(spec, "minimum_words", 0);
  if (starts_with(title, "2. ") && words >= 320) return true;
  return starts_with(title, "3.") && words >= 220 && source_words >= 1700;
}

// Leaves out untitled specs, so the length of the list is the number of sections a complete
// outline must cover.
std::vector<std::string> batch_titles(const Json& batch) {
  std::vector<std::string> titles;
  if (!batch.is_array()) return titles;
  for (const Json& spec : batch) {
    std::string title = normalized_title(spec);
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

// Splits on ";;" and drops blank pieces, so doubled or trailing separators do no harm: "a ;; b;;"
// gives "a" and "b".
std::vector<std::string> outline_points_of(std::string_view remainder) {
  std::vector<std::string> points;
  std::size_t start = 0;
  while (start <= remainder.size()) {
    const std::size_t cut = remainder.find(";;", start);
    const std::string_view part =
        remainder.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    std::string point = normalize_whitespace(part);
    if (!point.empty()) points.push_back(std::move(point));
    // The last piece has no separator after it. Without this exit, npos + 2 would wrap round to 1
    // and the scan would start over without end.
    if (cut == std::string_view::npos) break;
    start = cut + 2;
  }
  return points;
}

// The points after the first "||" of a line (none when it has no "||").
std::vector<std::string> line_points(const std::string& line) {
  const std::size_t bar = line.find("||");
  if (bar == std::string::npos) return {};
  return outline_points_of(std::string_view(line).substr(bar + 2));
}

// Surplus points are dropped from the end, so the earliest ones survive. The fallback outline
// passes a limit of 4, the parsed one 5.
Json outline_record(const std::string& title, std::vector<std::string> points, std::size_t max_points) {
  if (points.size() > max_points) points.resize(max_points);
  Json record = Json::object();
  record["title"] = title;
  record["key_points"] = points;
  return record;
}

std::string joined_notes(const std::vector<std::string>& notes, std::size_t limit) {
  return join_generation_notes(notes, limit);
}

// Gives every required pricing key a value from the start, so the combined draft has the full set
// even when the first batch returns no usable prices.
Json default_pricing_placeholders() {
  Json placeholders = Json::object();
  for (const auto& key : REQUIRED_PRICING_KEYS) placeholders[std::string(key.key)] = std::string(key.placeholder);
  return placeholders;
}

// Puts the reply's items after those already collected and dedupes the whole, so an assumption
// repeated by several batches is not listed once per batch. A missing, empty or non-list field
// leaves the collected list untouched.
void merge_string_list(Json& combined, const char* key, const Json& reply) {
  const Json& items = json_field(reply, key);
  if (!items.is_array() || items.empty()) return;
  std::vector<std::string> texts;
  for (const Json& item : combined[key]) texts.push_back(text_of(item));
  for (const Json& item : items) texts.push_back(text_of(item));
  combined[key] = _dedupe_strings(texts);
}

}  // namespace

Json chunk_section_specs_by_weight(const Json& section_specs, long long max_words, long long max_items) {
  Json batches = Json::array();
  append_weighted_batches(batches, titled_specs(section_specs), max_words, max_items);
  return batches;
}

Json chunk_section_specs(const Json& section_specs, long long chunk_size) {
  // Raised to 1 before the cast, since a negative size would become a huge unsigned one and put
  // everything in a single batch. Seven specs with size 3 give batches of 3, 3 and 1.
  const std::size_t size = static_cast<std::size_t>(std::max(1LL, chunk_size));
  Json batches = Json::array();
  Json current = Json::array();
  for (const Json& spec : titled_specs(section_specs)) {
    current.push_back(spec);
    if (current.size() >= size) {
      batches.push_back(std::move(current));
      current = Json::array();
    }
  }
  if (!current.empty()) batches.push_back(std::move(current));
  return batches;
}

Json build_generation_batches(const Json& section_specs, const Json& source_assets) {
  const Json specs = titled_specs(section_specs);
  const long long words = source_word_total(source_assets);
  Json batches = Json::array();
  if (words >= 1200) {
    // Opening and scope chapters carry the offer: each gets a call of its own.
    Json pending = Json::array();
    for (const Json& spec : specs) {
      if (is_foundational_spec(spec, words)) {
        // The ordinary specs gathered so far are batched before the foundational one, which keeps
        // the batches in spec order; the section order of the combined draft follows from it.
        append_weighted_batches(batches, pending, 760, 3);
        // The call above only reads the list, so without this reset the same specs would be
        // batched again at the next flush.
        pending = Json::array();
        batches.push_back(Json::array({spec}));
      } else {
        pending.push_back(spec);
      }
    }
    // Takes the ordinary specs that follow the last foundational one, or all of them when none is
    // foundational.
    append_weighted_batches(batches, pending, 760, 3);
  } else if (words >= 900) {
    append_weighted_batches(batches, specs, 600, 2);
  } else {
    append_weighted_batches(batches, specs, 680, 3);
  }
  return batches;
}

// Spares a model call for a lone section of these chapters, whose outline then comes straight from
// its spec. The same section batched with others is still outlined by the model.
bool should_call_model_outline(const Json& batch) {
  if (!batch.is_array() || batch.size() != 1) return true;
  const std::string title = normalized_title(batch[0]);
  return !(starts_with(title, "1.") || starts_with(title, "2.4"));
}

Json fallback_outline_sections(const Json& batch) {
  Json outline = Json::array();
  if (!batch.is_array()) return outline;
  for (const Json& spec : batch) {
    const std::string title = normalized_title(spec);
    if (title.empty()) continue;
    std::vector<std::string> points = normalized_text_items(json_field(spec, "required_points"));
    if (points.empty()) {
      std::string focus = normalized_text_of(json_field(spec, "focus"));
      // Every titled spec thus gets at least one point, so the drafting prompt never receives a
      // section with an empty outline.
      points.push_back(focus.empty() ? std::string("Toteutuksen kuvaus") : std::move(focus));
    }
    outline.push_back(outline_record(title, std::move(points), 4));
  }
  return outline;
}

// Works in two passes. The first goes by required title and keeps their order; the second goes by
// line and appends what the first missed, so a title found late stands after the others. Only
// titles with at least one point are recorded, each once, and callers judge completeness by the
// number of records.
Json parse_outline_text(std::string_view raw_text, const std::vector<std::string>& required_titles) {
  // The line breaks a reader of lines splits on.
  static const Regex line_break(R"(\r\n|[\n\r\x{0B}\x{0C}\x{1C}\x{1D}\x{1E}\x{85}\x{2028}\x{2029}])");
  std::vector<std::string> lines;
  for (const std::string& raw : line_break.split(raw_text)) {
    // Collapsing the spacing here, and in the titles below, is what lets the exact prefix test
    // work on a line such as "2.1   Tavoitteet  || a".
    std::string line = normalize_whitespace(raw);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  Json outline = Json::array();
  if (lines.empty()) return outline;

  std::vector<std::string> titles;
  for (const std::string& title : required_titles) {
    std::string clean = normalize_whitespace(title);
    if (!clean.empty()) titles.push_back(std::move(clean));
  }
  // A set, so a title required twice counts once when the passes check whether everything is
  // outlined.
  const std::unordered_set<std::string> required(titles.begin(), titles.end());
  std::unordered_set<std::string> outlined;

  for (const std::string& title : titles) {
    if (outlined.count(title)) continue;
    const std::string head = title + " ||";
    for (const std::string& line : lines) {
      if (!starts_with(line, head) && line != title) continue;
      std::vector<std::string> points = line_points(line);
      if (!points.empty()) {
        outline.push_back(outline_record(title, std::move(points), 5));
        outlined.insert(title);
      }
      // Only the first matching line is tried for a title, even when it has no points. If "2.1 X
      // ||" comes before "2.1 X || a", the second pass picks up the later line.
      break;
    }
  }
  if (outlined.size() == required.size()) return outline;

  // A title written straight against its "||" or with other spacing.
  for (const std::string& line : lines) {
    const std::size_t bar = line.find("||");
    if (bar == std::string::npos) continue;
    const std::string title = normalize_whitespace(std::string_view(line).substr(0, bar));
    // Lines with an unknown heading are ignored, and a title already outlined keeps its first
    // points.
    if (title.empty() || outlined.count(title) || !required.count(title)) continue;
    std::vector<std::string> points = line_points(line);
    if (points.empty()) continue;
    outline.push_back(outline_record(title, std::move(points), 5));
    outlined.insert(title);
  }
  return outline;
}

Json parse_outline_text(std::string_view raw_text, const Json& required_titles) {
  return parse_outline_text(raw_text, normalized_text_items(required_titles));
}

// One section gives 260, raised to 450; three give 780; five give 1300, cut to 1200.
int estimate_outline_max_tokens(const Json& batch) {
  const long long count = std::max<long long>(1, batch.is_array() ? static_cast<long long>(batch.size()) : 0);
  return static_cast<int>(std::clamp(260 * count, 450LL, 1200LL));
}

// Example: an opening section of 350 words and another of 360 make 710 x 2.15 = 1526.5, cut to
// 1526; two sections add 300 and the opening 180, so 2006. An empty list comes to 150 and is
// raised to 1800.
int estimate_chunk_max_tokens(const Json& specs) {
  long long words = 0;
  long long count = 0;
  bool methods = false;
  bool opening = false;
  if (specs.is_array()) {
    for (const Json& spec : specs) {
      if (!spec.is_object()) continue;
      ++count;
      // A spec without a minimum counts as 120 words here, though it weighs only 80 when batches
      // are cut.
      words += spec_number(spec, "minimum_words", 120);
      const std::string title = normalized_title(spec);
      const std::string lower = to_lower(title);
      // The stems are Finnish: other languages earn the opening bonus through "1." only.
      if (contains(lower, "menetel")) methods = true;
      if (starts_with(title, "1.") || contains(lower, "yhteenveto")) opening = true;
    }
  }
  long long total = static_cast<long long>(static_cast<double>(words) * 2.15);
  total += 150 * std::max(1LL, count);
  if (methods) total += 220;
  if (opening) total += 180;
  return static_cast<int>(std::clamp(total, 1800LL, 4200LL));
}

OutlineResult generate_chunk_outline(const ModelAccess& access, const DraftInputs& inputs, const Json& batch) {
  const Deadline deadline_ts = access.deadline_ts;
  std::vector<std::string> notes;
  // Returns with no notes, so draft_batch reports no outline trouble for a batch that never needed
  // the model.
  if (!should_call_model_outline(batch)) return {fallback_outline_sections(batch), notes};
  try {
    const PromptMessages prompt = build_chunk_outline_messages(inputs, batch);
    const std::vector<std::string> titles = batch_titles(batch);
    // When the draft model is itself the fallback model, this leaves one attempt instead of asking
    // the same model twice.
    const std::vector<std::string> models = dedupe_models({access.draft_model, FALLBACK_MODEL});
    const int max_tokens = estimate_outline_max_tokens(batch);
    for (std::size_t i = 0; i < models.size(); ++i) {
      const std::string& model = models[i];
      const std::string attempt = std::to_string(i + 1);
      if (deadline_reached(deadline_ts)) {
        notes.emplace_back("Outline-vaiheen aikabudjetti täyttyi.");
        break;
      }
      const ChatResult result =
          call_openai_chat(access.api_key, model, prompt.system_text, prompt.user_text, 0.0, max_tokens, false,
                           "outline_generation:" + model + ":attempt_" + attempt, access.settings);
      const std::string prefix = "outline " + model + " yritys " + attempt + ": ";
      if (!result.reply) {
        notes.push_back(prefix + result.error.value_or(""));
        // Waiting out a rate limit only pays when another model is left to ask; after the last one
        // the fallback outline follows at once.
        if (i + 1 < models.size()) {
          if (auto note = wait_after_rate_limit(result, prefix, deadline_ts)) notes.push_back(std::move(*note));
        }
        continue;
      }
      Json outline = parse_outline_text(*result.reply, titles);
      // A partial outline is discarded rather than filled up: with 2 of 3 titles parsed, the count
      // goes into the notes and the next model is asked.
      if (outline.size() == titles.size()) return {std::move(outline), notes};
      notes.push_back(prefix + std::to_string(outline.size()) + "/" + std::to_string(titles.size()) +
                      " osiota jäsentyi");
    }
  } catch (const std::exception& error) {
    notes.push_back(std::string("outline: ") + error.what());
  }
  // Reached when no model gave a full outline, when time ran out and after an exception, so the
  // caller gets an outline in each case.
  notes.emplace_back("outline fallback käytössä");
  return {fallback_outline_sections(batch), notes};
}

namespace {

// What one batch of the draft came to, kept until the batches are combined in order.
struct BatchDraft {
  // `not_started` is also what a batch leaves when it gives up between steps because an earlier
  // one stopped. Combining ends at that earlier batch, so the abandoned one's notes are not read.
  enum class Outcome { not_started, deadline, failed, drafted };
  Outcome outcome = Outcome::not_started;
  // The batch's notes, worded as the one-after-another loop writes them.
  std::vector<std::string> notes;
  // Filled only for a drafted batch; null for the other outcomes.
  Json reply;
};

// Batch k of n: its outline, its drafting and the in-batch request for the
// sections it left out. Depends on nothing another batch writes. `abandoned`
// tells between the steps whether an earlier batch has failed, which makes this
// one's draft unused: it then ends without further calls.
BatchDraft draft_batch(const ModelAccess& access, const DraftInputs& in, const Json& batch, long long k, long long n,
                       const std::function<bool()>& abandoned) {
  BatchDraft out;
  std::vector<std::string>& notes = out.notes;
  const std::string number = std::to_string(k);
  try {
    // This outcome arises only here, before any request for the batch. Time running out later
    // shows up as a failed draft or a skipped recovery instead.
    if (deadline_reached(access.deadline_ts)) {
      out.outcome = BatchDraft::Outcome::deadline;
      return out;
    }
    if (abandoned()) return out;
    const std::vector<std::string> models = {access.draft_model, FALLBACK_MODEL};
    auto [outline, outline_notes] = generate_chunk_outline(access, in, batch);
    if (!outline_notes.empty())
      notes.push_back(fill_template(warning_texts::BATCH_OUTLINE_NOTES,
                                    {{"batch", number}, {"notes", joined_notes(outline_notes, 3)}}));
    if (abandoned()) return out;

    // Only batch 1 is flagged as the first, in step with append_batch, which takes the title,
    // summary and prices from that batch alone.
    const DraftPromptMessages prompt = build_chunked_draft_messages(in, batch, outline, k, n, k == 1);
    auto [reply, draft_notes] = run_json_generation_with_retries(
        access.api_key, models, prompt.system_text, prompt.user_text, prompt.contract(),
        estimate_chunk_max_tokens(batch), 0.1, access.deadline_ts, access.settings);
    if (!draft_notes.empty()) {
      notes.push_back(
          fill_template(warning_texts::BATCH_NOTES, {{"batch", number}, {"notes", joined_notes(draft_notes, 4)}}));
    }
    if (!reply.is_object()) {
      notes.push_back(fill_template(warning_texts::BATCH_FAILED, {{"batch", number}}));
      out.outcome = BatchDraft::Outcome::failed;
      return out;
    }
    // Sections that are not a list count as none from here on.
    if (!json_field(reply, "sections").is_array()) reply["sections"] = Json::array();

    Json missing = missing_section_specs(reply, batch);
    if (abandoned()) return out;
    // With the deadline passed, the batch keeps the sections it has and still counts as drafted;
    // only the recovery request is skipped.
    if (!missing.empty() && !deadline_reached(access.deadline_ts)) {
      const PromptMessages expansion = build_targeted_section_expansion_messages(in, reply, missing);
      // Sized for the missing sections alone plus 400, at most 3600. One missing section of 120
      // words, neither opening nor methods, is estimated at 408, raised to 1800, and so gets 2200.
      const int max_tokens = std::min(3600, estimate_chunk_max_tokens(missing) + 400);
      auto [recovered, recovery_notes] = run_json_generation_with_retries(
          access.api_key, models, expansion.system_text, expansion.user_text, offer_sections_contract(), max_tokens,
          0.1, access.deadline_ts, access.settings);
      if (!recovery_notes.empty()) {
        notes.push_back(fill_template(warning_texts::BATCH_RECOVERY_NOTES,
                                      {{"batch", number}, {"notes", joined_notes(recovery_notes, 3)}}));
      }
      const Json& sections = json_field(recovered, "sections");
      // A recovery that brought no sections leaves the draft as it was. Sections still missing
      // after it cost a note, not the batch.
      if (sections.is_array() && !sections.empty()) reply = merge_payload_sections(reply, sections);
      missing = missing_section_specs(reply, batch);
      if (!missing.empty()) {
        notes.push_back(fill_template(warning_texts::BATCH_SECTIONS_STILL_MISSING,
                                      {{"batch", number}, {"count", std::to_string(missing.size())}}));
      }
    }
    out.reply = std::move(reply);
    out.outcome = BatchDraft::Outcome::drafted;
  } catch (const std::exception&) {
    // A reply of a shape nothing here expected: the batch counts as failed, like
    // one the model never delivered.
    notes.push_back(fill_template(warning_texts::BATCH_FAILED, {{"batch", number}}));
    out.outcome = BatchDraft::Outcome::failed;
  }
  return out;
}

// Adds a drafted batch to the combined draft; the first batch also gives the
// envelope (title, summary, pricing placeholders).
void append_batch(Json& combined, const Json& reply, bool first) {
  if (first) {
    std::string title = normalized_text_of(json_field(reply, "title"));
    // A blank title or summary does not overwrite the value the combined draft started with.
    if (!title.empty()) combined["title"] = std::move(title);
    std::string summary = normalized_text_of(json_field(reply, "summary"));
    if (!summary.empty()) combined["summary"] = std::move(summary);
    const Json& placeholders = json_field(reply, "pricing_placeholders");
    if (placeholders.is_object()) {
      // Goes by the required keys rather than the reply's, so extra keys from the model are
      // dropped and a blank value falls back to its placeholder.
      for (const auto& key : REQUIRED_PRICING_KEYS) {
        std::string value = text_of(json_field(placeholders, key.key));
        combined["pricing_placeholders"][std::string(key.key)] =
            trim_view(value).empty() ? std::string(key.placeholder) : std::move(value);
      }
    }
  }
  for (const Json& section : json_field(reply, "sections")) combined["sections"].push_back(section);
  merge_string_list(combined, "assumptions", reply);
  merge_string_list(combined, "missing_information", reply);
}

}  // namespace

ChunkedDraftResult generate_chunked_offer_payload(const ModelAccess& access, const DraftInputs& given) {
  std::vector<std::string> notes;
  const Json& source_assets = given.sources.assets();
  const bool brief_given = given.procurement_brief.is_object() && !given.procurement_brief.empty();
  const Json brief = brief_given ? given.procurement_brief : extract_procurement_brief(source_assets);
  const bool plan_given = given.offer_plan.is_object() && !given.offer_plan.empty();
  // Built from the settled brief, so the brief must come first. Both are worked out once here and
  // shared by every batch.
  const Json plan = plan_given ? given.offer_plan : build_offer_plan(brief, source_assets, given.language);

  const Json batches = build_generation_batches(given.section_specs, source_assets);
  if (batches.empty()) {
    notes.emplace_back(warning_texts::NO_SECTION_SPECS);
    return {Json(), notes};
  }

  // The batches are written independently, several at a time, and combined in
  // batch order below, so the draft and its notes are those of a plain loop.
  const long long n = static_cast<long long>(batches.size());
  const DraftInputs inputs{given.sources, given.evidence_index,      given.instruction,   given.language,    brief,
                           plan,          given.procurement_signals, given.section_specs, given.target_words};
  // Sized before the run, so each batch writes its own element and the vector never reallocates
  // under a concurrent writer.
  std::vector<BatchDraft> drafts(batches.size());
  // The first batch that failed or met the deadline: what comes after it is dropped.
  std::atomic<std::size_t> first_stopped{batches.size()};
  // A plain integer, so the finish callback below must not run on two threads at once.
  long long finished = 0;
  run_concurrent_batches(
      batches.size(), access.settings.model_concurrency,
      [&](std::size_t index) {
        const long long k = static_cast<long long>(index) + 1;
        // The comparison is strict: a batch gives up only for an earlier one. Those before the
        // stopped batch must finish, since their notes still come first in the result.
        drafts[index] = draft_batch(access, inputs, batches[index], k, n,
                                    [&first_stopped, index] { return first_stopped.load() < index; });
        if (drafts[index].outcome == BatchDraft::Outcome::drafted) return true;
        std::size_t seen = first_stopped.load();
        // Lowers the shared index to the smallest one stopped. If batch index 3 stops first and
        // then 1, it goes from 3 to 1; a later stop at 4 changes nothing. A failed exchange
        // reloads `seen`, so the loop ends once the value is stored or a smaller one is already
        // there.
        while (index < seen && !first_stopped.compare_exchange_weak(seen, index)) {
        }
        return false;
      },
      [&](std::size_t index) {
        // Failed batches do count as finished; those that met the deadline or gave up report no
        // progress.
        if (drafts[index].outcome == BatchDraft::Outcome::deadline ||
            drafts[index].outcome == BatchDraft::Outcome::not_started) {
          return;
        }
        // Forward only, by the number of batches finished, whatever their order.
        ++finished;
        // With four batches the values are 24, 28, 33 and 37, so this step stays below 42.
        notify_progress(
            access.progress_callback, "draft_model", static_cast<int>(24 + (finished - 1) * 18 / n),
            "Generoidaan tarjousluonnosta osioissa (" + std::to_string(finished) + "/" + std::to_string(n) + ")");
      });

  // These defaults stand wherever the first batch's envelope leaves a field blank, and the empty
  // lists are what append_batch adds to.
  Json combined = Json::object();
  combined["title"] = "Tarjousluonnos";
  combined["summary"] = "";
  combined["sections"] = Json::array();
  combined["pricing_placeholders"] = default_pricing_placeholders();
  combined["assumptions"] = Json::array();
  combined["missing_information"] = Json::array();

  for (std::size_t index = 0; index < drafts.size(); ++index) {
    BatchDraft& draft = drafts[index];
    if (draft.outcome == BatchDraft::Outcome::deadline) {
      notes.emplace_back(warning_texts::BUDGET_BEFORE_NEXT_BATCH);
      return {Json(), notes};
    }
    if (draft.outcome == BatchDraft::Outcome::not_started) {
      // Batches start in order and stop only after a failed one, so this is one
      // whose work ended in something other than an outcome.
      notes.push_back(fill_template(warning_texts::BATCH_FAILED, {{"batch", std::to_string(index + 1)}}));
      return {Json(), notes};
    }
    // Moved over before the failure check, so the notes explaining why a batch failed reach the
    // caller along with the null draft.
    for (std::string& note : draft.notes) notes.push_back(std::move(note));
    if (draft.outcome == BatchDraft::Outcome::failed) return {Json(), notes};
    try {
      // A reply whose fields have an unexpected shape can still throw while being joined; that
      // counts as a failed batch and drops the half-built draft.
      append_batch(combined, draft.reply, index == 0);
    } catch (const std::exception&) {
      notes.push_back(fill_template(warning_texts::BATCH_FAILED, {{"batch", std::to_string(index + 1)}}));
      return {Json(), notes};
    }
  }

  // The first batch may have given no summary; the draft then gets a fixed sentence instead of an
  // empty one.
  if (text_of(combined["summary"]).empty()) {
    combined["summary"] = "Tarjousluonnos muodostettu tarjouspyynnon rakenteen mukaisesti.";
  }
  return {combined, notes};
}

}  // namespace tq
