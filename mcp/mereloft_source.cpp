// The Mereloft mail corpus, read with the `sqlite3` shell, and the syncs that keep it current.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/base/child_process.h"
#include "core/base/home_folder.h"
#include "core/base/json.h"
#include "core/base/split.h"
#include "mcp/code_sources.h"

namespace vesk::mcp::Codes {
namespace {

namespace ChildProcess = base::ChildProcess;
using namespace std::chrono_literals;

// Each sync child is handed to endAfter with this limit in seconds.
constexpr double kSyncSeconds = 30;
// An account counts as fresh when its last successful sync ended within this span.
constexpr auto kFreshness = 120s;

// A number of milliseconds since 1970, exact for integers; absent outside the clock's range.
std::optional<Clock::time_point> fromMilliseconds(const boost::json::value& value) {
  // INT64_MAX / 1e6 is about 9.22e12 milliseconds, roughly 292 years either side of 1970. Inside
  // that range, milliseconds times 1e6 still fits in int64 nanoseconds.
  constexpr std::int64_t limit = INT64_MAX / 1'000'000;
  if (auto whole = base::integralValue(value)) {
    if (*whole > limit || *whole < -limit) return std::nullopt;
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(*whole * 1'000'000)));
  }
  // A fractional value is rounded to the nearest nanosecond; a value that is not a number gives
  // nullopt.
  if (!value.is_double()) return std::nullopt;
  double milliseconds = value.get_double();
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= static_cast<double>(limit)) {
    return std::nullopt;
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(std::llround(milliseconds * 1e6))));
}

std::int64_t millisecondsSince1970(Clock::time_point point) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

}  // namespace

// VESK_MERELOFT_CORPUS, when set, replaces the default path under the home folder.
std::string corpusPath() {
  if (const char* path = std::getenv("VESK_MERELOFT_CORPUS")) return path;
  return base::homeFolder(base::currentEnvironment()) +
         "/Library/Application Support/Mereloft/corpus.db";
}

// Returns nullopt when the file is missing or the query fails, and an empty list when no connected
// Gmail account synced recently. A missing lastSuccessAtMs counts as 0 and is never fresh.
// Addresses come back lowercased, the form recent compares against. With now at 1,700,000,120,000
// ms, the cutoff is 1,700,000,000,000.
std::optional<std::vector<std::string>> freshAccounts(const std::string& corpus) {
  std::error_code error;
  if (!std::filesystem::exists(corpus, error)) return std::nullopt;
  const std::int64_t cutoff = millisecondsSince1970(Clock::now() - kFreshness);
  auto rows =
      query(corpus,
            "select lower(email) as email from email_accounts\nwhere provider = 'gmail' and "
            "connected = 1\n  and coalesce(json_extract(coverage, '$.lastSuccessAtMs'), 0) >= " +
                std::to_string(cutoff),
            5s);
  if (!rows) return std::nullopt;
  std::vector<std::string> fresh;
  for (const auto& row : *rows) {
    if (auto email = base::stringAt(row, "email")) fresh.push_back(std::move(*email));
  }
  return fresh;
}

std::optional<std::vector<agent::CodeMessage>> corpusMessages(const std::string& corpus,
                                                              Clock::time_point since) {
  // The cutoff reaches one minute before since: since at 1,700,000,000,000 ms takes mail sent from
  // 1,699,999,940,000 on.
  const std::int64_t cutoff = millisecondsSince1970(since) - 60'000;
  // Takes the newest 40 messages of every account, fresh or not, leaving out mail marked
  // from_owner and trash.
  auto rows =
      query(corpus,
            "select a.email as account, m.sent_at as sent, m.subject as subject, m.text as text,\n"
            "       coalesce(json_extract(m.evidence, '$.from[0].name'), '') as name,\n"
            "       coalesce(json_extract(m.evidence, '$.from[0].email'), '') as address\n"
            "from email_messages m join email_accounts a on a.account_id = m.account_id\n"
            "where m.sent_at >= " +
                std::to_string(cutoff) +
                " and m.from_owner = 0 and m.state != 'trash'\norder by m.sent_at desc limit 40",
            5s);
  if (!rows) return std::nullopt;
  std::vector<agent::CodeMessage> messages;
  for (const auto& row : *rows) {
    // Rows with no sent value, or one outside the clock's range, are skipped.
    const boost::json::value* sent = base::memberAt(row, "sent");
    if (!sent) continue;
    auto date = fromMilliseconds(*sent);
    if (!date) continue;
    std::string name = base::stringOr(row, "name");
    std::string address = base::stringOr(row, "address");
    // The label keeps the account's address as stored, unlike the lowercased fresh list. The
    // sender is "name <address>", or the bare address when no name is recorded.
    messages.push_back(agent::CodeMessage{"Mereloft " + base::stringOr(row, "account"),
                                          name.empty() ? address : name + " <" + address + ">",
                                          base::stringOr(row, "subject"),
                                          base::stringOr(row, "text"), *date});
  }
  return messages;
}

// Runs freshAccounts and then corpusMessages in sequence, as recent does across threads. With no
// fresh account, it skips the mail query and returns an empty Corpus.
std::optional<Corpus> mereloftMail(Clock::time_point since) {
  const std::string path = corpusPath();
  auto fresh = freshAccounts(path);
  if (!fresh) return std::nullopt;
  if (fresh->empty()) return Corpus{};
  auto messages = corpusMessages(path, since);
  if (!messages) return std::nullopt;
  return Corpus{std::move(*messages), std::move(*fresh)};
}

// Starts one background "mereloft app email sync" per connected Gmail account id, using the
// command built with ~/.local/bin passed along. With no corpus, or when listing the ids fails, it
// starts nothing.
void syncMereloft() {
  const std::string path = corpusPath();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  auto output = run({"sqlite3", "-readonly", path,
                     "select account_id from email_accounts where provider = 'gmail' and "
                     "connected = 1"},
                    5s);
  if (!output) return;
  // Syncs are bounded by this process's life too: at exit, the ones still running are asked
  // to terminate instead of being left behind without their timer.
  static const bool stopAtExit = std::atexit([] { stopSyncs(); }) == 0;
  (void)stopAtExit;
  const std::string local = base::homeFolder(base::currentEnvironment()) + "/.local/bin";
  for (std::string_view account : base::splitFields(*output, '\n')) {
    auto sync = command({"mereloft", "app", "email", "sync", std::string(account)}, local);
    std::optional<pid_t> child = sync ? ChildProcess::start(*sync) : std::nullopt;
    // The first command that cannot be built or started ends the call, so later accounts get no
    // sync this time.
    if (!child) return;
    ChildProcess::endAfter(*child, kSyncSeconds);
  }
}

void stopSyncs() { ChildProcess::endBackgroundChildren(); }

}  // namespace vesk::mcp::Codes
