// Our own company's printed details and the release feed address: settings, so the
// cover, the introduction, the template patching and the integration manifest never
// carry them as literals.
#pragma once

#include <string>

namespace tq {

struct CompanyProfile {
  std::string street_address;    // TQ_RORIZ_COMPANY_STREET_ADDRESS
  std::string postal_code_city;  // TQ_RORIZ_COMPANY_POSTAL_CODE_CITY
  std::string email;             // TQ_RORIZ_COMPANY_EMAIL
  std::string web_address;       // TQ_RORIZ_COMPANY_WEB_ADDRESS
  std::string business_id;       // TQ_RORIZ_COMPANY_BUSINESS_ID
  std::string release_feed_url;  // TQ_RORIZ_COMPANY_RELEASE_FEED_URL
};

// Neutral placeholders stand in for every value that is unset or empty.
CompanyProfile load_company_profile_from_env();

// Read from the environment once, on first use.
const CompanyProfile& company_profile();

}  // namespace tq
