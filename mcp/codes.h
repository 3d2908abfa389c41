#pragma once
// The Owner's recent mail and texts as code messages: Gmail through `gog`, the Mereloft
// corpus and the Messages database through `sqlite3`, and the search that waits for a code.
// Sources never throw: a source that fails is left out, and its label with it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/one_time_code.h"

namespace vesk::mcp::Codes {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::duration<double>;

/// Messages of one gathering pass and the labels of the sources that answered, in source
/// order: "Gmail <account>" each, "Messages", then "Mereloft <address>" sorted.
struct Recent {
  std::vector<agent::CodeMessage> messages;
  std::vector<std::string> labels;
};

/// The corpus's messages and its Gmail addresses (lowercased) synced in the last 120 s.
struct Corpus {
  std::vector<agent::CodeMessage> messages;
  std::vector<std::string> fresh;
};

/// The code settled on and the labels of the last pass (empty: no source answered).
struct Search {
  std::optional<agent::FoundCode> found;
  std::vector<std::string> labels;
};

/// How far back to look and how long to wait.
struct Window {
  Clock::time_point since;
  Seconds wait;
};

/// Reads every source once; the Gmail accounts and Messages are read in parallel.
Recent recent(Clock::time_point since);

/// Absent when the corpus is missing or unreadable.
std::optional<Corpus> mereloftMail(Clock::time_point since);

/// The Gmail accounts `gog` knows, in its order; empty when it fails.
std::vector<std::string> gmailAccounts();

/// The account's mail of the last hour; absent when `gog` fails for it.
std::optional<std::vector<agent::CodeMessage>> gmail(const std::string& account);

/// Texts received at or after `since`; absent when the database can't be read.
std::optional<std::vector<agent::CodeMessage>> texts(Clock::time_point since);

/// Starts a Mereloft sync for each connected Gmail account of the corpus without waiting;
/// each is asked to terminate 30 seconds after its start if it is still running.
void syncMereloft();

/// Asks the sync commands still running to terminate and reaps them (bounded: a command
/// that ignores the request is killed). For a process about to exit.
void stopSyncs();

/// `VESK_MERELOFT_CORPUS` when set, else the corpus under the home folder.
std::string corpusPath();

/// Runs the program named first in `arguments` (found on a fixed search path) with
/// /dev/null as standard input. Its standard output when it exits with status 0 within
/// `timeout` and the output is UTF-8; absent otherwise. Never waits past `timeout`: a
/// command still running then is asked to terminate and reaped in the background.
std::optional<std::string> run(const std::vector<std::string>& arguments, Seconds timeout);

/// Bytes from hexadecimal text (either case); absent for odd length or a non-hex pair.
std::optional<std::string> dataFromHex(std::string_view hex);

/// The look-back and wait from optional seconds: non-finite or absent values give 300 and
/// 45 seconds; the rest is clamped to [0, one week] and [0, one hour].
Window window(std::optional<double> sinceSeconds, std::optional<double> waitSeconds,
              Clock::time_point now = Clock::now());

/// Polls the sources until a code from `host` arrives (any code when no host is given) or
/// `wait` has passed; then the newest code from anywhere. Syncs Mereloft every 15 s.
Search find(const std::optional<std::string>& host, Clock::time_point since, Seconds wait);

}  // namespace vesk::mcp::Codes
