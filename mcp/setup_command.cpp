#include "mcp/setup_command.h"

#include <cstdio>

namespace vesk::mcp::Setup {

int run(const std::vector<std::string>&) {
  std::fputs("{\"error\":\"setup is not built yet in this version of vesk-mcp\"}\n", stdout);
  return 1;
}

}  // namespace vesk::mcp::Setup
