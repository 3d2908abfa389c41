#pragma once
// Where the Owner's recent mail and texts come from: Gmail through `gog`, the Mereloft corpus
// and the Messages database through `sqlite3`, each read by an outside command. Sources never
// throw: a source that fails gives nothing, and the search leaves it out.

#include <boost/json/object.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/one_time_code.h"
#include "core/base/child_process.h"

namespace vesk::mcp::Codes {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::duration<double>;

// --- Outside commands (source_command.cpp)

/// The command for `arguments`, the program named first found along `front` (colon-separated
/// folders), the usual install places and then `PATH`, absolute entries only; it gets that
/// search path as its `PATH`. Absent when the program is not found.
std::optional<base::ChildProcess::Command> command(const std::vector<std::string>& arguments,
                                                   std::string_view front = {});

/// Runs the program named first in `arguments` (found on a fixed search path) with
/// /dev/null as standard input. Its standard output when it exits with status 0 within
/// `timeout` and the output is UTF-8; absent otherwise. Never waits past `timeout`: a
/// command still running then is asked to terminate and reaped in the background.
std::optional<std::string> run(const std::vector<std::string>& arguments, Seconds timeout);

/// The rows of a read-only `sqlite3 -json` query of the database at `path`; absent when the
/// command fails or its output is not an array of objects.
std::optional<std::vector<boost::json::object>> query(const std::string& path,
                                                      const std::string& statement,
                                                      Seconds timeout);

// --- Gmail through `gog` (gmail_source.cpp)

/// The Gmail accounts `gog` knows, in its order; empty when it fails.
std::vector<std::string> gmailAccounts();

/// The account's mail of the last hour; absent when `gog` fails for it.
std::optional<std::vector<agent::CodeMessage>> gmail(const std::string& account);

// --- The Mereloft corpus (mereloft_source.cpp)

/// The corpus's messages and its Gmail addresses (lowercased) synced in the last 120 s.
struct Corpus {
  std::vector<agent::CodeMessage> messages;
  std::vector<std::string> fresh;
};

/// `VESK_MERELOFT_CORPUS` when set, else the corpus under the home folder.
std::string corpusPath();

/// Absent when the corpus is missing or unreadable.
std::optional<Corpus> mereloftMail(Clock::time_point since);

/// The two halves of `mereloftMail`, for a caller that needs the first one early: the
/// corpus's Gmail addresses synced in the last 120 s (absent when it can't be read), and its
/// mail sent since a minute before `since` (absent when that can't be read).
std::optional<std::vector<std::string>> freshAccounts(const std::string& corpus);
std::optional<std::vector<agent::CodeMessage>> corpusMessages(const std::string& corpus,
                                                              Clock::time_point since);

/// Starts a Mereloft sync for each connected Gmail account of the corpus without waiting;
/// each is asked to terminate 30 seconds after its start if it is still running.
void syncMereloft();

/// Asks the sync commands still running to terminate and reaps them (bounded: a command
/// that ignores the request is killed). For a process about to exit.
void stopSyncs();

// --- Messages (messages_source.cpp)

/// Texts received at or after `since`; absent when the database can't be read.
std::optional<std::vector<agent::CodeMessage>> texts(Clock::time_point since);

/// Bytes from hexadecimal text (either case); absent for odd length or a non-hex pair.
std::optional<std::string> dataFromHex(std::string_view hex);

}  // namespace vesk::mcp::Codes
