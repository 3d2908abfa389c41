// `vesk-core call` requests for the browser-support types.

#include "tools/vesk-core/calls.h"

namespace vesk::tool {

const std::vector<Call>& supportCalls() {
  static const std::vector<Call> calls;
  return calls;
}

}  // namespace vesk::tool
