#include "mcp/code_command.h"

#include <cstdio>

namespace vesk::mcp::CodeCommand {

int run(const std::vector<std::string>&) {
  std::fputs("{\"error\":\"code is not built yet in this version of vesk-mcp\"}\n", stdout);
  return 1;
}

}  // namespace vesk::mcp::CodeCommand
