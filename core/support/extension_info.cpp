/*
 * Reads an unpacked extension folder the way Chromium does, starting with a manifest.json that may
 * carry a byte-order mark and comments. The name is resolved through the _locales message files,
 * and an icon is chosen from the action's icons or the manifest's and kept inside the folder. A
 * 32-letter id is hashed from the manifest key or from the folder's real path. read drives the
 * helpers in the anonymous namespace, while toolbarOrder and pinning work afterwards on lists of
 * results; the name collator, built once, is the only shared state.
 */
#include "core/support/extension_info.h"

#include <openssl/evp.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/base/json.h"
#include "core/base/regular_file.h"
#include "core/support/base64.h"

namespace vesk::support {
namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
  // Manifests and message catalogues are small; a larger file is not one of them.
  constexpr std::size_t kLargestFile = 8 << 20;
  // 8 << 20 is 8,388,608 bytes, passed as RegularFile::read's limit; callers treat absent bytes as
  // a file they cannot use.
  return base::RegularFile::read(path, kLargestFile).bytes;
}

// Lower-cases through ICU with the root locale, so message keys fold the same whatever the user's
// locale: "APPNAME" and "appName" both become "appname".
std::string lowerCased(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Only letters, digits, "_" and "-" pass, so a default locale cannot add "/" or ".." to the
// _locales path; "../../x" fails.
bool isLocaleName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// "-123" and "+48" are whole numbers; anything else, or one past 64 bits, is not a size.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::string_view digits = text;
  // The sign is set aside only for the digit check; strtoll still reads the whole text, so "-5"
  // gives -5 and "048" gives 48.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // strtoll reports overflow only through errno, so errno is cleared first; "99999999999999999999"
  // sets ERANGE and is refused. The copy supplies the terminating zero that a string_view lacks.
  errno = 0;
  const std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (errno == ERANGE || end != copy.c_str() + copy.size()) {
    return std::nullopt;
  }
  return value;
}

// The icon name as a path inside the folder: a leading "/" is the folder's root, and a name
// whose ".." components climb out of the folder gives nothing.
std::optional<std::string> insideFolder(std::string_view name) {
  // Every leading "/" goes, so "/icons/32.png" becomes "icons/32.png"; a name made only of slashes
  // ends up empty and is refused.
  while (!name.empty() && name.front() == '/') {
    name.remove_prefix(1);
  }
  if (name.empty()) {
    return std::nullopt;
  }
  // depth counts the components entered: "a/../../x" goes 1, 0, -1 and is refused, while "a/../b"
  // ends at 1 and is returned unchanged, ".." included. Empty and "." pieces neither enter nor
  // leave.
  int depth = 0;
  for (const std::filesystem::path& part : std::filesystem::path(name)) {
    const std::string piece = part.string();
    if (piece == "..") {
      if (--depth < 0) {
        return std::nullopt;
      }
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
  }
  return std::string(name);
}

// The bytes of a "key": bare strict Base64, or the same inside PEM armour, whose line breaks
// Chromium removes before it looks for the markers.
std::optional<std::string> keyBytes(std::string_view key) {
  constexpr std::string_view kBegin = "-----BEGIN";
  constexpr std::string_view kInfoEnd = "KEY-----";
  constexpr std::string_view kEnd = "-----END";
  // Text not starting with "-----BEGIN" is decoded as it stands, whitespace included.
  if (key.substr(0, kBegin.size()) != kBegin) {
    return base64Decode(key);
  }
  // Whitespace runs that hold a line break vanish, and runs of only spaces or tabs become one
  // space unless they open or close the text. So "KEY-----\nMIIB\r\nAB\n" becomes
  // "KEY-----MIIBAB", while "BEGIN PUBLIC KEY" keeps its single spaces.
  std::string collapsed;
  for (std::size_t i = 0; i < key.size();) {
    if (key[i] != ' ' && key[i] != '\t' && key[i] != '\n' && key[i] != '\r') {
      collapsed += key[i++];
      continue;
    }
    bool lineBreak = false;
    std::size_t j = i;
    for (; j < key.size() && (key[j] == ' ' || key[j] == '\t' || key[j] == '\n' || key[j] == '\r');
         ++j) {
      lineBreak = lineBreak || key[j] == '\n' || key[j] == '\r';
    }
    if (!lineBreak && i > 0 && j < key.size()) {
      collapsed += ' ';
    }
    i = j;
  }
  // The header end is sought after "-----BEGIN" and the footer from the back, so the body runs
  // from the first "KEY-----" to the last "-----END". An empty body, as in "-----BEGIN PUBLIC
  // KEY----------END PUBLIC KEY-----", gives nothing.
  const std::size_t header = collapsed.find(kInfoEnd, kBegin.size());
  const std::size_t footer = collapsed.rfind(kEnd);
  if (header == std::string::npos || footer == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t start = header + kInfoEnd.size();
  if (start >= footer) {
    return std::nullopt;
  }
  return base64Decode(std::string_view(collapsed).substr(start, footer - start));
}

// Secondary strength ignores case but not accents. The POSIX collation that ICU picks for
// LANG=C is case-sensitive ("apple" after "Banana"), so the root one stands in for it.
const icu::Collator* nameCollator() {
  // Built once, on first call, as a function-local static whose initialisation is thread-safe. If
  // the default locale's collator fails, the root one is tried; a null result makes sortKey fall
  // back to lower-casing.
  static const std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") {
      locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !made) {
      status = U_ZERO_ERROR;
      made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (made) {
      // At this strength "apple" and "Apple" tie, but "eclair" still sorts before "Éclair".
      made->setStrength(icu::Collator::SECONDARY);
    }
    return made;
  }();
  return collator.get();
}

// ICU sort keys are bytes whose order is the collation order. A 64-byte buffer is tried first;
// getSortKey returns the length it needs, so a longer key is fetched again at that size, and the
// result is cut to the real length. std::string compares its chars as unsigned, which is the byte
// order these keys need.
std::string sortKey(const icu::Collator* collator, const std::string& name) {
  if (!collator) {
    return lowerCased(name);
  }
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  std::string key(64, '\0');
  int32_t length = collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()),
                                        static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(length));
    length = collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
  }
  key.resize(static_cast<std::size_t>(std::max(length, 0)));
  return key;
}

}  // namespace

// Only one byte-order mark is skipped, so a second one makes the text fail as JSON. Trailing
// commas stay refused because the options never enable them.
std::optional<boost::json::value> parseExtensionJson(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  boost::json::parse_options options;
  options.allow_comments = true;
  // Chromium's own nesting limit; Boost's default of 32 would refuse what Chromium loads.
  options.max_depth = 200;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(text, error, {}, options);
  if (error) {
    return std::nullopt;
  }
  return value;
}

const std::set<std::string>& ExtensionInfo::allowedInPrivate() {
  static const std::set<std::string> ids{"aeblfdkhhhdcdjpifhhbdiojplfjncoa",
                                         "bgnkhhnnamicmpeenaelnjfhikgbkllg"};
  return ids;
}

// The candidates, in order, are the default locale when its name passes, then en_US, then en. The
// first file that reads and parses as an object wins, even if none of its entries holds a message.
ExtensionInfo::Messages ExtensionInfo::messages(const std::string& folder,
                                                const std::optional<std::string>& defaultLocale) {
  std::vector<std::string> candidates;
  if (defaultLocale && isLocaleName(*defaultLocale)) {
    candidates.push_back(*defaultLocale);
  }
  candidates.emplace_back("en_US");
  candidates.emplace_back("en");
  for (const std::string& locale : candidates) {
    const std::optional<std::string> text =
        readFile(std::filesystem::path(folder) / "_locales" / locale / "messages.json");
    if (!text) {
      continue;
    }
    const std::optional<boost::json::value> parsed = parseExtensionJson(*text);
    if (!parsed || !parsed->is_object()) {
      continue;
    }
    Messages map;
    for (const auto& [key, entry] : parsed->get_object()) {
      const boost::json::object* object = entry.if_object();
      if (!object) {
        continue;
      }
      if (std::optional<std::string> message = base::stringAt(*object, "message")) {
        // Two names that differ only in case: the first in the file stands.
        map.try_emplace(lowerCased(key), std::move(*message));
      }
    }
    return map;
  }
  return {};
}

std::string ExtensionInfo::localize(std::string_view text, const Messages& messages) {
  constexpr std::string_view kPrefix = "__MSG_";
  constexpr std::string_view kSuffix = "__";
  // The text must be longer than the 8 characters of "__MSG_" and "__" together: "__MSG___" is
  // returned as it is, while "__MSG____" looks up the name "_".
  if (text.size() <= kPrefix.size() + kSuffix.size() || text.substr(0, kPrefix.size()) != kPrefix ||
      text.substr(text.size() - kSuffix.size()) != kSuffix) {
    return std::string(text);
  }
  const std::string key =
      lowerCased(text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size()));
  const auto found = messages.find(key);
  return found == messages.end() ? std::string(text) : found->second;
}

std::optional<std::string> ExtensionInfo::icon(const boost::json::value& value) {
  if (const boost::json::string* name = value.if_string()) {
    if (name->empty()) {
      return std::nullopt;
    }
    return std::string(*name);
  }
  const boost::json::object* sizes = value.if_object();
  if (!sizes) {
    return std::nullopt;
  }
  // Keys that are not whole numbers, and values that are not strings, are skipped. For example,
  // {"128":"c","16":"a","32":"b"} sorts to 16, 32, 128 and gives "b"; {"16":"a","19":"b"} has no
  // size of 32 or more, so the largest, "b", wins.
  std::vector<std::pair<std::int64_t, std::string>> pairs;
  for (const auto& [key, file] : *sizes) {
    const std::optional<std::int64_t> size = wholeNumber(key);
    if (size && file.is_string()) {
      pairs.emplace_back(*size, std::string(file.get_string()));
    }
  }
  if (pairs.empty()) {
    return std::nullopt;
  }
  // Stable: of equal sizes the manifest's first stays first.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  for (const auto& [size, file] : pairs) {
    if (size >= 32) {
      return file;
    }
  }
  return pairs.back().second;
}

std::string ExtensionInfo::idFor(const std::optional<std::string>& key, std::string_view path) {
  std::optional<std::string> bytes;
  // A key that does not decode leaves bytes absent, and the path is hashed instead.
  if (key) {
    bytes = keyBytes(*key);
    // An empty key is no key: Chromium refuses it rather than hashing nothing.
    if (bytes && bytes->empty()) {
      bytes.reset();
    }
  }
  const std::string_view input = bytes ? std::string_view(*bytes) : path;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  std::string id;
  id.reserve(32);
  // The first 16 bytes of the SHA-256 digest become 32 letters, each half-byte n giving 'a' + n,
  // so 0x3F gives "dp".
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  return id;
}

std::optional<ExtensionInfo> ExtensionInfo::read(const std::string& folder) {
  const std::filesystem::path root(folder);
  const std::optional<std::string> text = readFile(root / "manifest.json");
  if (!text) {
    return std::nullopt;
  }
  const std::optional<boost::json::value> parsed = parseExtensionJson(*text);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  const boost::json::object& manifest = parsed->get_object();

  ExtensionInfo info;
  // The first of "action", "browser_action" and "page_action" that is an object counts as the
  // action; its default_icon is tried before the manifest's "icons".
  const boost::json::object* action = base::objectAt(manifest, "action");
  if (!action) {
    action = base::objectAt(manifest, "browser_action");
  }
  if (!action) {
    action = base::objectAt(manifest, "page_action");
  }
  info.hasAction = action != nullptr;

  const Messages map = messages(folder, base::stringAt(manifest, "default_locale"));
  info.name = localize(base::stringOr(manifest, "name"), map);

  std::vector<const boost::json::value*> iconValues;
  if (action) {
    iconValues.push_back(base::memberAt(*action, "default_icon"));
  }
  iconValues.push_back(base::memberAt(manifest, "icons"));
  // A missing value, one that yields no name, or a name that climbs out of the folder passes to
  // the next value. The first name inside the folder is joined onto the folder's path.
  for (const boost::json::value* value : iconValues) {
    if (!value) {
      continue;
    }
    const std::optional<std::string> name = icon(*value);
    const std::optional<std::string> inside = name ? insideFolder(*name) : std::nullopt;
    if (inside) {
      info.iconPath = (root / *inside).string();
      break;
    }
  }

  // Chromium names an unpacked extension after its real folder, so a symbolic link, a
  // trailing "/" or a "./" give the id the folder itself has.
  std::string canonical = folder;
  // Given no buffer, realpath allocates its result with malloc, hence the free; when realpath
  // fails, the folder as given is hashed.
  if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
    canonical = resolved;
    std::free(resolved);
  }
  info.id = idFor(base::stringAt(manifest, "key"), canonical);
  info.path = folder;
  return info;
}

std::vector<ExtensionInfo> ExtensionInfo::toolbarOrder(const std::vector<ExtensionInfo>& extensions,
                                                       const std::vector<std::string>& pinned) {
  std::vector<const ExtensionInfo*> kept;
  for (const ExtensionInfo& extension : extensions) {
    if (extension.hasAction) {
      kept.push_back(&extension);
    }
  }
  std::vector<ExtensionInfo> order;
  std::set<std::string> placed;
  // Pinned ids come first, in pinned order. An id with no action-bearing extension adds nothing,
  // and when several extensions share an id only the first is placed.
  for (const std::string& id : pinned) {
    // A pinned id listed twice still gives one button.
    if (!placed.insert(id).second) {
      continue;
    }
    const auto found = std::find_if(kept.begin(), kept.end(),
                                    [&](const ExtensionInfo* info) { return info->id == id; });
    if (found != kept.end()) {
      order.push_back(**found);
    }
  }
  // Every pinned id is kept out of the rest, found or not, so no pinned extension is listed twice.
  const std::set<std::string> pinnedIds(pinned.begin(), pinned.end());
  const icu::Collator* collator = nameCollator();
  std::vector<std::pair<std::string, const ExtensionInfo*>> rest;
  for (const ExtensionInfo* info : kept) {
    if (!pinnedIds.count(info->id)) {
      // Each sort key is computed once per extension rather than per comparison; the stable sort
      // keeps input order for names that tie.
      rest.emplace_back(sortKey(collator, info->name), info);
    }
  }
  std::stable_sort(rest.begin(), rest.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  for (const auto& [key, info] : rest) {
    order.push_back(*info);
  }
  return order;
}

std::vector<std::string> ExtensionInfo::pinning(const std::string& id, bool pinned,
                                                std::optional<std::int64_t> at,
                                                std::vector<std::string> list) {
  // Every copy of id is removed before inserting, so at counts positions in the list without it:
  // at 2 on {"x","a","b"} gives {"a","b","x"}.
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  if (!pinned) {
    return list;
  }
  const auto size = static_cast<std::int64_t>(list.size());
  // An absent at means the end, and at is clamped to 0..size: -3 gives 0, and 9 on two entries
  // gives 2.
  const std::int64_t index = !at ? size : std::clamp<std::int64_t>(*at, 0, size);
  list.insert(list.begin() + index, id);
  return list;
}

}  // namespace vesk::support
