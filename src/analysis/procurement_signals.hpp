// The procurement signals (the offer structure that the request prescribes and
// the scope that the service must cover) and the fixed mappings from a
// requirement to the offer chapter that answers it and from a scoring criterion
// to the way the offer answers it.
#pragma once

#include "text/json.hpp"

#include <string>
#include <string_view>

namespace tq {

// {"offer_structure": at most 8 part names, "scope_requirements": at most 14
// scope items} from a procurement brief.
Json derive_procurement_signals_from_brief(const Json& procurement_brief);

// The offer chapter reference that answers the requirement: "Luvut 2-2.4",
// "Luvut 3 ja 7", "Luku 4", "Luku 5 / Liitteet", "Luku 7", "Luku 6" or "Luvut 1-7".
std::string response_location_for_requirement(std::string_view requirement);

// A one-sentence Finnish strategy for answering the scoring criterion.
std::string response_strategy_for_criterion(std::string_view criterion);

}  // namespace tq
