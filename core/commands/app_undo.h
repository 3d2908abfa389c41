#pragma once
// The `vesk` command lines that undo the browser's changes to extension buttons, downloads
// and site engines.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::commands::AppUndo {

std::string pinExtension(const std::string& extension, std::int64_t index);
std::string unpinExtension(const std::string& extension);
std::string cancelDownload(std::int64_t download);
std::string removeDownloads(const std::vector<std::int64_t>& downloads);
std::string restoreDownloads(const std::vector<std::int64_t>& downloads);
/// `engine` is "chromium" or "webkit".
std::string setEngine(const std::string& site, const std::string& engine);
std::string removeEngine(const std::string& site);

}  // namespace vesk::commands::AppUndo
