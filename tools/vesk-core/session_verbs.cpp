// `vesk-core session <file>`: the session store on a real file.

#include <iostream>

#include "core/model/json_file.h"
#include "core/model/session.h"
#include "tools/vesk-core/verbs.h"

namespace vesk::tool {

namespace {
constexpr double delay = 0.5;
constexpr double retryDelay = 5;
}  // namespace

int session(base::Scheduler& scheduler, const std::vector<std::string>& args) {
  model::JSONFile<model::Session> store(args[0], model::Session{}, delay, retryDelay, scheduler);
  bool written = store.flush();
  std::cout << model::JsonCoding<model::Session>::encode(store.value) << "\n";
  return written ? 0 : 1;
}

}  // namespace vesk::tool
