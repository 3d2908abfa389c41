/*
 * Builds the `vesk` command lines that undo changes to extension buttons, downloads and site
 * engines, each as one string made from its arguments: text arguments go through
 * SidebarUndo::quote and integers are written in decimal. The functions share no state, and each
 * returns a single line.
 */
#include "core/commands/app_undo.h"

#include "core/commands/sidebar_undo.h"

namespace vesk::commands::AppUndo {
namespace {

using SidebarUndo::quote;

// Puts a space before each value so the list can follow a verb directly: {3, 7} gives " 3 7", and
// an empty list gives "".
std::string numbers(const std::vector<std::int64_t>& values) {
  std::string text;
  for (std::int64_t value : values) text += " " + std::to_string(value);
  return text;
}

}  // namespace

std::string pinExtension(const std::string& extension, std::int64_t index) {
  return "vesk extension pin " + quote(extension) + " --index " + std::to_string(index);
}

std::string unpinExtension(const std::string& extension) {
  return "vesk extension unpin " + quote(extension);
}

std::string cancelDownload(std::int64_t download) {
  return "vesk download cancel " + std::to_string(download);
}

std::string removeDownloads(const std::vector<std::int64_t>& downloads) {
  return "vesk download remove" + numbers(downloads);
}

std::string restoreDownloads(const std::vector<std::int64_t>& downloads) {
  return "vesk download restore" + numbers(downloads);
}

std::string setEngine(const std::string& site, const std::string& engine) {
  return "vesk engine set " + quote(site) + " " + quote(engine);
}

std::string removeEngine(const std::string& site) { return "vesk engine remove " + quote(site); }

}  // namespace vesk::commands::AppUndo
