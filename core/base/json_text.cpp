#include "core/base/json_text.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "core/base/escapes.h"

namespace vesk::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length of
// the maximal invalid subpart to replace with one U+FFFD.
std::size_t sequenceLength(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char c = byte(i + k);
    unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (c < low || c > high) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 1;
    std::size_t length = sequenceLength(text, i, bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

void appendJsonString(std::string& out, std::string_view text, bool escapeSlash) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t bad = 1;
      std::size_t length = sequenceLength(text, i, bad);
      if (length == 0) {
        out += kReplacement;
        i += bad;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += escapeSlash ? "\\/" : "/";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendJsonString(std::string& out, std::string_view text) {
  appendJsonString(out, text, /*escapeSlash=*/true);
}

namespace {

// The code unit of a "\uXXXX" escape at `i` (which holds the backslash), if there is one.
std::optional<unsigned> unicodeEscape(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int digit = hexDigit(text[k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

std::optional<boost::json::value> parseStrict(std::string_view text) {
  boost::json::parse_options options;
  // Outside input may nest deeply; the parser itself does not recurse, and the
  // limit keeps the recursive encoder and destructor within the stack.
  options.max_depth = 1000;
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return value;
}

}  // namespace

std::string replaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    std::optional<unsigned> unit = unicodeEscape(text, i);
    if (!unit) {
      // Any other escape is two characters; keeping them together stops "\\u" from
      // being read as the start of an escape.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      std::optional<unsigned> next = unicodeEscape(text, i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "d<digits>e<exponent>" with the digits free of leading and trailing zeros: one spelling
// per decimal value. Exponents saturate far beyond any double's range.
std::string decimalForm(std::string_view number) {
  bool negative = !number.empty() && number.front() == '-';
  if (negative || (!number.empty() && number.front() == '+')) number.remove_prefix(1);
  std::string digits;
  long long exponent = 0;
  std::size_t i = 0;
  for (; i < number.size() && isDigit(number[i]); ++i) digits += number[i];
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && isDigit(number[i]); ++i) {
      digits += number[i];
      --exponent;
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negativeExponent = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    long long written = 0;
    for (; i < number.size() && isDigit(number[i]); ++i) {
      written = std::min(written * 10 + (number[i] - '0'), 1'000'000'000'000LL);
    }
    exponent += negativeExponent ? -written : written;
  }
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<long long>(digits.size() - 1 - last);
  digits = digits.substr(first, last - first + 1);
  return std::string(negative ? "-" : "") + "d" + digits + "e" + std::to_string(exponent);
}

}  // namespace

std::vector<std::string> decimalNumbers(std::string_view text) {
  std::vector<std::string> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || isDigit(c)) {
      std::size_t start = i;
      while (i < text.size() && (isDigit(text[i]) || std::string_view("+-.eE").find(text[i]) !=
                                                         std::string_view::npos)) {
        ++i;
      }
      numbers.push_back(decimalForm(text.substr(start, i - start)));
    } else {
      ++i;
    }
  }
  return numbers;
}

std::optional<boost::json::value> parseJson(std::string_view text) {
  if (auto value = parseStrict(text)) return value;
  // A lone surrogate escape is the one flaw that JSON producers make routinely (cutting a
  // UTF-16 string in half); reading it as U+FFFD keeps the rest of the message.
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string repaired = replaceLoneSurrogates(text);
  if (repaired == text) return std::nullopt;
  return parseStrict(repaired);
}

}  // namespace vesk::base
