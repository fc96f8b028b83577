// The command line of build/tq-roriz besides serving HTTP:
//   analyze FILE...                 the rule-based view of a request for proposal
//   draft FILE... --out DIR         the generation a run makes, into DIR/result.json
//   export PAYLOAD.json --out F     an approved payload into a Word file
//   demo [--out DIR]                the bundled sample end to end against the fake model
// No argument, or "serve", starts the service. Exit codes: 0 done, 1 refused or
// failed (one line on standard error), 2 usage.
#pragma once

#include "text/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tq {

inline constexpr int CLI_EXIT_OK = 0;
inline constexpr int CLI_EXIT_FAILED = 1;
inline constexpr int CLI_EXIT_USAGE = 2;

// Runs the subcommand named by argv[1]. nullopt means "serve": the caller starts
// the HTTP service as it always has. Never throws.
std::optional<int> run_cli(int argc, char** argv);

// The object `analyze` prints: source_assets (extracted_text only when asked),
// document_meta, procurement_brief, procurement_signals, offer_plan,
// section_specs and evidence_index ({id, source_file, excerpt} per item).
Json analyze_source_assets(const Json& source_assets, const std::string& language, bool with_text);

// Source asset records of files given on the command line, in order. An
// unreadable file or an unsupported extension sets `error` (one line naming the
// file) and gives no assets.
Json load_cli_sources(const std::vector<std::string>& paths, std::string& error);

}  // namespace tq
