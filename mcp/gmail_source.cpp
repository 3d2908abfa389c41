// The Owner's Gmail accounts, read through the `gog` command.
#include <algorithm>
#include <ctime>

#include "core/base/json.h"
#include "core/base/split.h"
#include "mcp/code_sources.h"

namespace vesk::mcp::Codes {
namespace {

using namespace std::chrono_literals;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "yyyy-MM-dd HH:mm" as a local time, whole and strict.
std::optional<Clock::time_point> localMinute(std::string_view text) {
  // Only the exact 16-character form passes; a trailing ":00" for seconds makes it 19 characters
  // long, and it is rejected.
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') {
    return std::nullopt;
  }
  // Reads a fixed-width run of ASCII digits, so no sign is accepted and four digits cannot
  // overflow an int.
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
       minute = number(14, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *day < 1) return std::nullopt;
  // February has 29 days in a leap year, so day 30 of it is still rejected.
  int days = kDays[*month - 1] + (*month == 2 && isLeap(*year) ? 1 : 0);
  if (*day > days) return std::nullopt;

  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  // A negative tm_isdst lets mktime decide whether daylight saving applies at that local time.
  fields.tm_isdst = -1;
  std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::from_time_t(seconds);
}

}  // namespace

// Lists accounts from gog's plain auth listing, one per line with tab-separated fields. An account
// is kept when its third field, a comma list, names gmail. A failed or timed-out command gives no
// accounts.
std::vector<std::string> gmailAccounts() {
  auto output = run({"gog", "auth", "list", "--plain"}, 10s);
  if (!output) return {};
  std::vector<std::string> accounts;
  for (std::string_view line : base::splitFields(*output, '\n')) {
    std::vector<std::string_view> parts = base::splitFields(line, '\t');
    if (parts.size() <= 2) continue;
    std::vector<std::string_view> services = base::splitFields(parts[2], ',');
    if (std::find(services.begin(), services.end(), "gmail") != services.end()) {
      accounts.emplace_back(parts[0]);
    }
  }
  return accounts;
}

// Searches the last hour of received mail, at most ten messages, with bodies. A failed command or
// non-object JSON gives nullopt. An object without a messages array gives an empty list, so the
// source still counts as answered.
std::optional<std::vector<agent::CodeMessage>> gmail(const std::string& account) {
  auto output =
      run({"gog", "gmail", "messages", "search", "--account", account, "--json", "--include-body",
           "--no-input", "--max", "10", "newer_than:1h -in:drafts -in:sent -in:chats"},
          20s);
  if (!output) return std::nullopt;
  auto value = base::parseJson(*output);
  if (!value || !value->is_object()) return std::nullopt;

  std::vector<agent::CodeMessage> messages;
  const boost::json::array* list = base::arrayAt(value->get_object(), "messages");
  if (!list) return messages;
  const auto now = Clock::now();
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    const auto& object = element.get_object();
    auto minute = localMinute(base::stringOr(object, "date"));
    if (!minute) continue;
    std::string body = base::stringOr(object, "body");
    // A body holding '<' is taken as markup and run through plainText.
    if (body.find('<') != std::string::npos) body = agent::OneTimeCode::plainText(body);
    // The minute's last second stands in for the unknown seconds, capped at now. A message at
    // 10:15 read at 10:15:20 is dated 10:15:20; read later, it is dated 10:15:59.
    messages.push_back(agent::CodeMessage{"Gmail " + account, base::stringOr(object, "from"),
                                          base::stringOr(object, "subject"), std::move(body),
                                          std::min(*minute + 59s, now)});
  }
  return messages;
}

}  // namespace vesk::mcp::Codes
