/*
 * Decides on each poll whether a handed-over tab comes forward, keeps waiting or gives up, and
 * builds its plain one-line notice.
 */
#include "core/agent/agent_front.h"

#include "core/agent/agent_caption.h"

namespace vesk::agent::AgentFront {

Step step(double sinceKey, double sinceClick, double elapsed) {
  // A pause wins over patience: at elapsed 700 with both hands quiet long enough, the tab still
  // rises.
  if (sinceClick >= clickQuiet && sinceKey >= keyQuiet) return Step::raise;
  if (elapsed >= patience) return Step::giveUp;
  return Step::wait;
}

std::string notice(const std::optional<std::string>& caption) {
  if (!caption || caption->empty()) return "An agent handed you this tab";
  std::string text;
  for (const AgentCaption::Run& run : AgentCaption::runs(*caption)) text += run.text;
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace vesk::agent::AgentFront
