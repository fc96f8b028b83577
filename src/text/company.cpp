/*
 * Fills the company profile from environment variables, each with its own fallback, and hands out
 * one shared copy.
 */
#include "text/company.hpp"

#include <cstdlib>

namespace tq {

namespace {

// A variable that is set but empty counts as unset, so a blank setting cannot erase a fallback.
std::string setting_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

CompanyProfile load_company_profile_from_env() {
  CompanyProfile profile;
  profile.street_address = setting_or("TQ_RORIZ_COMPANY_STREET_ADDRESS", "Esimerkkikatu 1");
  profile.postal_code_city = setting_or("TQ_RORIZ_COMPANY_POSTAL_CODE_CITY", "00100 Helsinki");
  profile.email = setting_or("TQ_RORIZ_COMPANY_EMAIL", "tarjoukset@example.com");
  profile.web_address = setting_or("TQ_RORIZ_COMPANY_WEB_ADDRESS", "www.example.com");
  profile.business_id = setting_or("TQ_RORIZ_COMPANY_BUSINESS_ID", "1234567-8");
  profile.release_feed_url =
      setting_or("TQ_RORIZ_COMPANY_RELEASE_FEED_URL", "https://downloads.example.com/tq-roriz/latest-mac.yml");
  return profile;
}

// The environment is read at the first call only; later changes to it do not show here, while
// `load_company_profile_from_env` reads it afresh.
const CompanyProfile& company_profile() {
  static const CompanyProfile profile = load_company_profile_from_env();
  return profile;
}

}  // namespace tq
