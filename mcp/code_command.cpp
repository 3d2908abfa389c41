/*
 * Runs the command-line lookup of a one-time code. It reads "--since", "--wait" and "--site"
 * options, turns the two numbers into a search window and passes the site's host to `Codes::find`.
 * It then prints one JSON object listing the labels searched, followed by either the code with its
 * message details or an error. It stops any syncs the search started before returning 0 when a
 * code was found and 1 otherwise.
 */
#include "mcp/code_command.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "mcp/codes.h"
#include "mcp/session.h"

namespace vesk::mcp::CodeCommand {
namespace {

// "--key value" pairs, left to right; anything else is skipped on its own.
std::map<std::string, std::string> options(const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < arguments.size();) {
    // A "--key" given as the last word has no value and is skipped; a repeated key keeps its last
    // value. With "--site --wait 5", "--site" takes "--wait" as its value and the lone "5" is
    // skipped.
    if (arguments[i].rfind("--", 0) == 0 && i + 1 < arguments.size()) {
      found[arguments[i].substr(2)] = arguments[i + 1];
      i += 2;
    } else {
      ++i;
    }
  }
  return found;
}

// A decimal number, whole text only; infinities and NaN are read here and refused later.
std::optional<double> number(const std::map<std::string, std::string>& found,
                             const std::string& key) {
  auto it = found.find(key);
  if (it == found.end() || it->second.empty()) return std::nullopt;
  const std::string& text = it->second;
  // `strtod` would skip leading whitespace by itself, so " 5" is refused here instead of being
  // read as 5.
  if (text.front() == ' ' || text.front() == '\t' || text.front() == '\n') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "12" gives 12, while "12x" or "5s" gives nothing; "inf" and
  // "nan" pass this check.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> host(const std::map<std::string, std::string>& found) {
  auto it = found.find("site");
  if (it == found.end()) return std::nullopt;
  const std::string& site = it->second;
  if (site.find("://") == std::string::npos) return site;
  auto url = boost::urls::parse_uri(site);
  if (!url || !url->has_authority()) return site;
  std::string name = url->host_address();
  return name.empty() ? site : name;
}

std::string internetTime(Codes::Clock::time_point date) {
  std::time_t seconds = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count());
  std::tm fields{};
  char text[64] = "";
  // A time that can't be broken down yields the empty string, so "received" is then "".
  if (gmtime_r(&seconds, &fields) == nullptr) return text;
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
  auto found = options(arguments);
  Codes::Window window = Codes::window(number(found, "since"), number(found, "wait"));
  Codes::Search search = Codes::find(host(found), window.since, window.wait);

  boost::json::object out;
  boost::json::array searched;
  for (const auto& label : search.labels) searched.emplace_back(label);
  out["searched"] = std::move(searched);
  // "searched" is written in both branches, so the output always lists the sources that were
  // tried.
  if (!search.found) {
    out["error"] = "no code arrived";
  } else {
    const auto& message = search.found->message;
    out["code"] = search.found->code;
    out["fromSite"] = search.found->fromSite;
    out["source"] = message.source;
    out["sender"] = message.sender;
    out["subject"] = message.subject;
    out["received"] = internetTime(message.date);
  }
  send(out);
  // The process ends here; syncs it started must not outlive it unbounded.
  Codes::stopSyncs();
  return search.found ? 0 : 1;
}

}  // namespace vesk::mcp::CodeCommand
