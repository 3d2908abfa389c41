// One gathering pass of the code sources against fixtures: each source alone, and all three
// together. The sources are read in parallel, so the pass should cost about its slowest one;
// the last line gives the ratio of their medians.
// Fixtures: a temporary HOME with a Messages database and a Mereloft corpus (built with the
// sqlite3 shell) and a stub `gog` on PATH answering one Gmail account.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mcp/codes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::mcp::Codes::Clock;

// Temporary folder made by makeFixtures; it serves as HOME for the sources and is removed at the
// end of main.
fs::path home;

std::int64_t millis(Clock::time_point point) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

// Runs the sqlite3 shell with a 10 s limit. It creates the database's folder first so sqlite3 can
// open the file there. A failure throws, and since main does not catch it, the program ends before
// any benchmark runs.
void sql(const fs::path& database, const std::string& statements) {
  fs::create_directories(database.parent_path());
  if (!vesk::mcp::Codes::run({"sqlite3", database.string(), statements}, 10s)) {
    throw std::runtime_error("sqlite3 failed: " + statements);
  }
}

void makeFixtures() {
  std::string pattern = (fs::temp_directory_path() / "vesk-codes-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why it is given the string's own writable
  // buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  home = pattern;
  fs::create_directories(home / "bin");
  {
    // The stub answers "auth" with one tab-separated account line and "gmail" with the contents of
    // $HOME/gmail.json. The inner block closes the file before chmod.
    std::ofstream gog(home / "bin/gog");
    gog << "#!/bin/sh\ncase \"$1\" in\n"
           "auth) printf 'me@gmail.com\\tdefault\\tgmail\\n' ;;\n"
           "gmail) cat \"$HOME/gmail.json\" ;;\nesac\n";
  }
  chmod((home / "bin/gog").c_str(), 0755);
  std::string messages;
  // Ten messages, each with a code built as "4829" plus 10+i, giving 482910 through 482919.
  for (int i = 0; i < 10; ++i) {
    if (i) messages += ",";
    messages += R"({"date": "2024-03-05 10:1)" + std::to_string(i) +
                R"(", "from": "Example <codes@example.com>", "subject": "Your code",)"
                R"( "body": "<html><body><p>Your verification code is </p><p>4829)" +
                std::to_string(10 + i) + R"(</p></body></html>"})";
  }
  std::ofstream(home / "gmail.json") << R"({"messages": [)" << messages << "]}";

  const std::int64_t now = millis(Clock::now());
  std::string mail;
  // Forty rows whose sent_at is 1000 ms apart going back from now, so the oldest is 39 s old. The
  // codes run from 654310 to 654349.
  for (int i = 0; i < 40; ++i) {
    if (i) mail += ",";
    mail += "('A1', " + std::to_string(now - 1000 * i) + ", 'Your code', 'Code 6543" +
            std::to_string(10 + i) +
            "', '{\"from\": [{\"name\": \"Example\", \"email\": \"codes@example.com\"}]}', 0, "
            "'inbox')";
  }
  sql(home / "Library/Application Support/Mereloft/corpus.db",
      "create table email_accounts(account_id text, email text, provider text, connected int,"
      " coverage text);"
      "create table email_messages(account_id text, sent_at int, subject text, text text,"
      " evidence text, from_owner int, state text);"
      "insert into email_accounts values ('A1', 'corpus@gmail.com', 'gmail', 1,"
      " '{\"lastSuccessAtMs\": " +
          std::to_string(now + 3'600'000) + "}');insert into email_messages values " + mail + ";");

  // Now in milliseconds is cut to whole seconds, shifted back by the fixed offset and scaled to
  // nanoseconds. Each of the twenty texts below is then one nanosecond older than the one before.
  const std::int64_t nanos = (now / 1000 - 978307200) * 1'000'000'000;
  std::string texts;
  for (int i = 0; i < 20; ++i) {
    if (i) texts += ",";
    // Each row has ROWID i+1, a null attributedBody, handle 1 and is_from_me 0; the codes run from
    // 135710 to 135729.
    texts += "(" + std::to_string(i + 1) + ", " + std::to_string(nanos - i) +
             ", 'Your code is 1357" + std::to_string(10 + i) + "', null, 1, 0)";
  }
  sql(home / "Library/Messages/chat.db",
      "create table handle(ROWID integer primary key, id text);"
      "create table message(ROWID integer primary key, date integer, text text,"
      " attributedBody blob, handle_id integer, is_from_me integer);"
      "insert into handle values (1, '+15550100'); insert into message values " +
          texts + ";");

  setenv("HOME", home.c_str(), 1);
  // The stub's folder comes first on PATH, so the sources find this gog; /usr/bin and /bin stay on
  // PATH after it.
  setenv("PATH", ((home / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  unsetenv("VESK_MERELOFT_CORPUS");
}

// Every source is asked for messages from the last 300 s.
Clock::time_point since() { return Clock::now() - 300s; }

// The counts for waited-for children only ever grow, so a caller takes a difference between two
// readings. User and system time are added together in milliseconds.
double childCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The processor time the source's commands used, per pass: on a machine with few cores the
// parallel pass cannot finish faster than this divided by the cores.
struct ChildCpu {
  benchmark::State& state;
  // Read when the struct is built, before the loop. The destructor runs after the loop and divides
  // the growth by the iteration count.
  double start = childCpuMs();
  ~ChildCpu() {
    state.counters["child_cpu_ms"] =
        benchmark::Counter((childCpuMs() - start) / static_cast<double>(state.iterations()));
  }
};

void BM_GmailSource(benchmark::State& state) {
  ChildCpu cpu{state};
  for (auto _ : state) {
    auto accounts = vesk::mcp::Codes::gmailAccounts();
    if (accounts.size() != 1) state.SkipWithError("gog stub gave no account");
    auto messages = vesk::mcp::Codes::gmail(accounts.at(0));
    if (!messages || messages->size() != 10) state.SkipWithError("gog stub gave no mail");
  }
}

void BM_MessagesSource(benchmark::State& state) {
  ChildCpu cpu{state};
  for (auto _ : state) {
    auto messages = vesk::mcp::Codes::texts(since());
    if (!messages || messages->size() != 20) state.SkipWithError("chat.db gave no texts");
  }
}

void BM_MereloftSource(benchmark::State& state) {
  ChildCpu cpu{state};
  for (auto _ : state) {
    auto corpus = vesk::mcp::Codes::mereloftMail(since());
    if (!corpus || corpus->messages.size() != 40) state.SkipWithError("corpus gave no mail");
  }
}

void BM_GatheringPass(benchmark::State& state) {
  ChildCpu cpu{state};
  for (auto _ : state) {
    auto gathered = vesk::mcp::Codes::recent(since());
    // Three labels, one per source, and 70 messages, which is 10 from Gmail, 20 texts and 40 from
    // the corpus.
    if (gathered.labels.size() != 3 || gathered.messages.size() != 70) {
      state.SkipWithError("a source did not answer");
    }
  }
}

// Fifteen repetitions with aggregates only, so the report holds rows such as the median that
// RatioReporter reads.
constexpr int kRepetitions = 15;
BENCHMARK(BM_GmailSource)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(BM_MessagesSource)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(BM_MereloftSource)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(BM_GatheringPass)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();

// Prints the pass's median against the slowest single source's median after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only when stdout is a terminal.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Keeps each benchmark's median real time, keyed by function name, for Finalize.
      if (run.aggregate_name == "median")
        medians_[run.run_name.function_name] = run.real_accumulated_time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Takes the largest of the three single-source medians. If any of them is missing, nothing is
    // printed. For example, medians of 12, 8 and 20 ms with a pass of 22 ms print 1.10x.
    double slowest = 0;
    for (const char* name : {"BM_GmailSource", "BM_MessagesSource", "BM_MereloftSource"}) {
      if (!medians_.count(name)) return;
      slowest = std::max(slowest, medians_[name]);
    }
    if (!medians_.count("BM_GatheringPass") || slowest <= 0) return;
    std::printf("pass / slowest single source (medians): %.2fx\n",
                medians_["BM_GatheringPass"] / slowest);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the four benchmarks run in a shuffled order, so that a change in the
  // machine's load during the run weighs on the pass and the single sources alike.
  std::vector<char*> arguments(argv, argv + argc);
  // Initialize takes non-const char pointers, so the flag is held in a writable array and inserted
  // right after the program name.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  // The count is passed by pointer because Initialize may change it as it consumes flags.
  benchmark::Initialize(&count, arguments.data());
  makeFixtures();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(home, error);
  return 0;
}
