#include "host/address.h"

#include <cctype>

namespace vesk::host {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// The cast to unsigned char keeps bytes at or above 0x80 from reaching the <cctype> functions as
// negative values.
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool hasAuthorityScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return false;
  std::size_t i = 1;
  while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return text.substr(i, 3) == "://";
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Needs exactly four dot-separated parts, each one to three digits and no greater than 255. An
// empty part, as in "1..2.3" or after a trailing dot, fails at allDigits before std::stoi is
// reached.
bool isIPv4(std::string_view host) {
  int parts = 0;
  while (true) {
    std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (!allDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// A dotted name whose last label is a word of letters, like "example.com".
bool isDomain(std::string_view host) {
  // For example, "a.b-c.org" passes. ".com" fails on its leading dot, "a.c" on its one-letter top
  // label, and "a..com" on its empty label.
  std::size_t lastDot = host.rfind('.');
  if (lastDot == std::string_view::npos || lastDot == 0) return false;
  std::string_view top = host.substr(lastDot + 1);
  if (top.size() < 2) return false;
  for (char c : top) {
    if (!isAlpha(c)) return false;
  }
  std::size_t labelLength = 0;
  for (char c : host) {
    if (c == '.') {
      if (labelLength == 0) return false;
      labelLength = 0;
    } else if (isAlpha(c) || isDigit(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80) {
      ++labelLength;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Keeps unreserved characters and percent-encodes every other byte in upper-case hex, so "a b"
// becomes "a%20b" (a space is 0x20).
std::string searchAddress(std::string_view words) {
  static const char* hex = "0123456789ABCDEF";
  std::string address = "https://www.google.com/search?q=";
  for (char c : words) {
    auto byte = static_cast<unsigned char>(c);
    if (isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      address.push_back(c);
    } else {
      address.push_back('%');
      address.push_back(hex[byte >> 4]);
      address.push_back(hex[byte & 15]);
    }
  }
  return address;
}

std::string addressFor(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return "about:blank";
  if (hasAuthorityScheme(text)) return std::string(text);
  for (char c : text) {
    if (isSpace(c)) return searchAddress(text);
  }
  // Twelve characters are enough to hold the longest prefix tested, "view-source:".
  std::string start = lower(text.substr(0, 12));
  for (std::string_view scheme : {"about:", "data:", "file:", "chrome:", "view-source:"}) {
    if (start.starts_with(scheme)) return std::string(text);
  }

  std::string_view hostPort = text.substr(0, text.find_first_of("/?#"));
  std::string_view host = hostPort;
  if (std::size_t colon = hostPort.rfind(':');
      colon != std::string_view::npos && hostPort.find(']') == std::string_view::npos) {
    if (!allDigits(hostPort.substr(colon + 1))) return searchAddress(text);
    host = hostPort.substr(0, colon);
  }
  std::string name = lower(host);
  bool local = name == "localhost" || isIPv4(name) ||
               (name.size() > 2 && name.front() == '[' && hostPort.find(']') != std::string::npos);
  if (local) return "http://" + std::string(text);
  if (isDomain(name)) return "https://" + std::string(text);
  return searchAddress(text);
}

}  // namespace vesk::host
