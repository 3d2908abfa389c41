// Mail and text messages from outside, through the code search: the HTML body's text, the
// code in it and whether it comes from a site.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/one_time_code.h"

namespace OneTimeCode = vesk::agent::OneTimeCode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Fields split at NUL bytes: host, sender, subject, HTML body.
  std::vector<std::string> fields(4);
  std::size_t field = 0;
  for (char c : input) {
    if (c == '\0' && field + 1 < fields.size()) {
      ++field;
    } else {
      fields[field].push_back(c);
    }
  }
  vesk::agent::CodeMessage message;
  message.source = "Messages";
  message.sender = fields[1];
  message.subject = fields[2];
  message.text = OneTimeCode::plainText(fields[3]);
  message.date = std::chrono::system_clock::time_point{};
  OneTimeCode::extract(fields[3]);
  OneTimeCode::siteNames(fields[0]);
  OneTimeCode::from(message, fields[0]);
  OneTimeCode::pick({message}, fields[0], std::chrono::system_clock::time_point{});
  return 0;
}
