// The reading score: how the analysis reads seven real Finnish requests (openings
// of published documents as web copies show them) against what a bid manager
// reads off each (rfp-corpus/reading.json). Prints, per field, right / partly /
// wrong / empty, and holds the floor the analysis has reached.
#include "analysis/document_meta.hpp"
#include "analysis/procurement_brief.hpp"
#include "text/dates.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using namespace std::chrono;

const std::filesystem::path CORPUS = std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp-corpus";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The first line names the page the copy was taken from and is no part of the document.
std::string document_text(const std::string& file) {
  std::string text = read_file(CORPUS / file);
  if (starts_with(text, "# source:")) {
    const std::size_t end = text.find('\n');
    text = end == std::string::npos ? std::string() : text.substr(end + 1);
  }
  return text;
}

enum class Grade { Right, Partly, Wrong, Empty };

const char* grade_name(Grade grade) {
  switch (grade) {
    case Grade::Right:
      return "right";
    case Grade::Partly:
      return "partly";
    case Grade::Wrong:
      return "wrong";
    case Grade::Empty:
      return "empty";
  }
  return "?";
}

// Lower case, letters, digits and single spaces only: the comparison is blind to
// case and punctuation, not to words.
std::string comparable(std::string_view text) {
  std::string out;
  const std::string lowered = to_lower(text);
  std::size_t pos = 0;
  bool space = false;
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(lowered, pos);
    if (is_alnum_cp(cp)) {
      if (space && !out.empty()) out += ' ';
      space = false;
      out.append(lowered, start, pos - start);
    } else {
      space = true;
    }
  }
  return out;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A name or title: right when equal, partly when most words agree or one holds the other.
Grade grade_string(const std::string& actual, const Json& expected) {
  const std::string got = comparable(actual);
  if (expected.is_null()) return got.empty() ? Grade::Right : Grade::Wrong;
  std::string want_text = expected.get<std::string>();
  // "(the competition is run by ...)" is the reader's note, not part of the name.
  if (const std::size_t note = want_text.find(" (the "); note != std::string::npos) want_text.resize(note);
  const std::string want = comparable(want_text);
  if (got.empty()) return Grade::Empty;
  if (got == want) return Grade::Right;
  if (contains(got, want) || contains(want, got)) return Grade::Partly;
  const std::vector<std::string> want_words = words_of(want);
  std::size_t shared = 0;
  for (const std::string& word : words_of(got)) {
    if (std::find(want_words.begin(), want_words.end(), word) != want_words.end()) ++shared;
  }
  return shared * 2 >= want_words.size() ? Grade::Partly : Grade::Wrong;
}

// One stem, with alternatives separated by "|", occurs in the text.
bool has_stem(const std::string& lowered, const std::string& stem) {
  std::size_t start = 0;
  while (start <= stem.size()) {
    std::size_t end = stem.find('|', start);
    if (end == std::string::npos) end = stem.size();
    if (contains(lowered, std::string_view(stem).substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// A list of items judged against expected items, each a list of stems that must all
// occur in one actual item: right when every expected item is found, partly when some.
Grade grade_items(const std::vector<std::string>& actual, const Json& expected) {
  if (expected.is_null()) return actual.empty() ? Grade::Right : Grade::Wrong;
  if (actual.empty()) return Grade::Empty;
  std::size_t found = 0;
  for (const Json& item : expected) {
    for (const std::string& got : actual) {
      const std::string lowered = to_lower(got);
      bool all = true;
      for (const Json& stem : item) all = all && has_stem(lowered, stem.get<std::string>());
      if (all) {
        ++found;
        break;
      }
    }
  }
  if (found == expected.size()) return Grade::Right;
  return found > 0 ? Grade::Partly : Grade::Wrong;
}

std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const Json& item : list) out.push_back(text_of(item));
  }
  return out;
}

const char* const FIELDS[] = {"client",   "title",  "object",   "scope",    "requirements",
                              "criteria", "period", "deadline", "price_cap"};

TEST(ReadingScore, SevenRealRequests) {
  const Json reading = Json::parse(read_file(CORPUS / "reading.json"));
  const Json terms = Json::parse(read_file(CORPUS / "reading_terms.json"))["docs"];
  const Clock::time_point today = sys_days{year{2025} / 3 / 5} + hours{12};
  const std::string default_validity = format_finnish_date(year_month_day{sys_days{year{2025} / 3 / 5} + days{90}});

  std::map<std::string, std::map<Grade, int>> totals;
  std::map<std::string, std::map<std::string, Grade>> grades;
  std::printf("%-34s", "text");
  for (const char* field : FIELDS) std::printf(" %-12s", field);
  std::printf("\n");
  for (const Json& doc : reading["docs"]) {
    const std::string file = doc["file"].get<std::string>();
    const std::string text = document_text(file);
    const Json assets = Json::array({Json{{"name", file},
                                          {"path", "/data/inputs/" + file},
                                          {"mime", "text/plain"},
                                          {"extracted_text", text},
                                          {"word_count", count_words(text)}}});
    const Json meta = build_offer_document_meta(assets, today);
    const Json brief = extract_procurement_brief(assets, meta);
    const Json& want = terms[file];

    std::map<std::string, Grade>& row = grades[file];
    row["client"] = grade_string(text_of(meta["client_name"]), doc["client"]);
    row["title"] = grade_string(text_of(meta["procurement_title"]), doc["title"]);
    const std::string object = text_of(brief["procurement_object"]);
    row["object"] =
        grade_items(object.empty() ? std::vector<std::string>{} : std::vector<std::string>{object}, want["object"]);
    row["scope"] = grade_items(strings_of(brief["service_scope_items"]), want["scope"]);
    row["requirements"] = grade_items(strings_of(brief["mandatory_requirements"]), want["requirements"]);
    row["criteria"] = grade_items(strings_of(brief["scored_criteria"]), want["criteria"]);
    row["period"] = grade_items(strings_of(brief["schedule_constraints"]), want["period"]);
    // Neither is stated in any of the seven: anything found is invented.
    row["deadline"] = text_of(meta["valid_until"]) == default_validity ? Grade::Right : Grade::Wrong;
    row["price_cap"] = pricing_sentence_candidates(text).empty() ? Grade::Right : Grade::Wrong;

    std::printf("%-34s", file.c_str());
    for (const char* field : FIELDS) {
      std::printf(" %-12s", grade_name(row[field]));
      ++totals[field][row[field]];
    }
    std::printf("\n    client=\"%s\"\n    title=\"%s\"\n    object=\"%s\"\n", text_of(meta["client_name"]).c_str(),
                text_of(meta["procurement_title"]).c_str(), utf8_prefix(object, 160).c_str());
  }
  std::printf("%-34s", "right / partly / wrong / empty");
  for (const char* field : FIELDS) {
    auto& t = totals[field];
    std::printf(" %d/%d/%d/%-6d", t[Grade::Right], t[Grade::Partly], t[Grade::Wrong], t[Grade::Empty]);
  }
  std::printf("\n");

  // The floor reached: never a wrong client, titles and objects as a reader reads them,
  // nothing invented where the text states nothing.
  EXPECT_EQ(totals["client"][Grade::Wrong], 0);
  EXPECT_GE(totals["client"][Grade::Right], 6);
  EXPECT_GE(totals["title"][Grade::Right], 6);
  EXPECT_EQ(totals["object"][Grade::Right], 7);
  EXPECT_EQ(totals["scope"][Grade::Wrong], 0);
  EXPECT_EQ(totals["deadline"][Grade::Wrong], 0);
  EXPECT_EQ(totals["price_cap"][Grade::Wrong], 0);
  EXPECT_EQ(grades["karvia-katusaneeraus.txt"]["requirements"], Grade::Right);  // no invented requirement
}

}  // namespace
}  // namespace tq
