// Page furniture and boilerplate removed from extracted source text before
// rule-based analysis reads it line by line.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tq {

// Bare web domain of the recurring client whose footer line repeats on every page.
inline constexpr std::string_view RECURRING_CLIENT_WEB_DOMAIN = "tampere.fi";

// Page numbers ("3 (12)"), bare dates, reference codes ("ABC-123-2025"), short
// digit-and-separator lines ("12 / 2026") and a header that is only "Tarjouspyyntö".
bool is_noise_line(std::string_view line);

// Whitespace-normalised lines that recur on at least two form-feed separated
// pages and are known letterhead or footer lines (the tender's running header
// with a "|", "Finland", the client's domain and address).
std::unordered_set<std::string> repeated_page_noise_lines(std::string_view full_text);

// The text's lines, whitespace-normalised, without empty lines, repeated page
// lines and noise lines, in order.
std::vector<std::string> cleaned_signal_lines(std::string_view full_text);

// At least 6 letters of A-Z, Å, Ä, Ö (either case) and at least 85 % of them capitals.
bool is_upper_heading_text(std::string_view text);

}  // namespace tq
