// Anchoring the paragraphs of a draft to the evidence excerpts of the sources,
// so a reviewer can trace each claim back to the tender documents; paragraphs
// that share too little with every excerpt are reported as assumptions and as
// missing information instead.
#pragma once

#include "text/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct ClaimsEvidenceMapping {
  // Evidence map entries {"claim_id", "source_file", "excerpt", "evidence_ref", "score"}
  // in paragraph order. (A vector, so this header needs only the forward
  // declaration of Json; Json(evidence_map) makes the list.)
  std::vector<Json> evidence_map;
  // One note per unanchored paragraph, under its claim id ("S3P2: ...").
  std::vector<std::string> assumptions;
  std::vector<std::string> missing_information;
};

// How many tokens of the text also occur in the evidence item's `tokens`.
int score_overlap(std::string_view text, const Json& evidence_item);

// Every paragraph of the payload's sections (claim id "S<section>P<paragraph>",
// 1-based list positions) mapped to the first evidence item that shares the most
// tokens with it, when that is at least 2. With an empty evidence index nothing
// is anchored and nothing is reported.
ClaimsEvidenceMapping map_claims_to_evidence(const Json& payload, const Json& evidence_index);

}  // namespace tq
