// `vesk-core call` requests for the browser-support types. Bytes go as lower-case hex, key
// material as Base64, colors as {"r","g","b"}, times in seconds, rectangles as
// {"x","y","width","height"} and points as {"x","y"}; a receiver is given as "self".

#include <cctype>

#include "core/support/base64.h"
#include "core/support/cookie_copy.h"
#include "core/support/extension_info.h"
#include "core/support/link_text.h"
#include "core/support/peek.h"
#include "core/support/vault.h"
#include "tools/vesk-core/calls.h"

namespace vesk::tool {
namespace json = boost::json;
using namespace vesk::support;

namespace {

// Copies each string into a JSON array, keeping order; used for the argument lists and id lists
// below.
json::value strings(const std::vector<std::string>& values) {
  json::array array;
  for (const std::string& value : values) array.push_back(json::value(value));
  return array;
}

// Each byte becomes two lower-case digits, high half first: 175 gives 175 >> 4 = 10, "a", then 175
// & 15 = 15, "f", so "af"; the output is always twice the input length.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// The key's string must decode as padded standard Base64; an empty optional from base64Decode
// becomes an error naming the key.
std::string bytesOf(const Args& args, std::string_view key) {
  auto bytes = base64Decode(args.string(key));
  if (!bytes) throw CallError("\"" + std::string(key) + "\" must be padded standard Base64");
  return *bytes;
}

// key and peer go back out as Base64, the same form keyFileOf reads, so a decoded or loaded file
// can be passed straight back to encoded or save.
json::value keyFileRecord(const VaultKeyFile& file) {
  return json::object{{"version", file.version},
                      {"key", base64Encode(file.key)},
                      {"peer", base64Encode(file.peer)}};
}

VaultKeyFile keyFileOf(const Args& args) {
  VaultKeyFile file;
  // A missing or null "version" leaves whatever version a default VaultKeyFile holds; a given one
  // must be an integer.
  if (args.optional("version")) file.version = args.integer("version");
  // key is read before peer, so when both are bad the error names "key".
  file.key = bytesOf(args, "key");
  file.peer = bytesOf(args, "peer");
  return file;
}

json::value extensionRecord(const ExtensionInfo& info) {
  return json::object{{"id", info.id},
                      {"name", info.name},
                      {"path", info.path},
                      {"iconPath", orNull(info.iconPath)},
                      {"hasAction", info.hasAction}};
}

ExtensionInfo extensionOf(const json::value& value) {
  Args fields(objectOf(value, "each of \"extensions\""));
  // A missing or null "path" becomes the empty string and "iconPath" stays optional; "hasAction"
  // is false when missing or null and otherwise must be a boolean, since && skips the read.
  return ExtensionInfo{.id = fields.string("id"),
                       .name = fields.string("name"),
                       .path = fields.optionalString("path").value_or(""),
                       .iconPath = fields.optionalString("iconPath"),
                       .hasAction = fields.optional("hasAction") && fields.boolean("hasAction")};
}

json::value cookieRecord(const HTTPCookie& cookie) {
  json::value sameSite = nullptr;
  // sameSite answers null when the cookie has none; lax answers "Lax" and any other value
  // "Strict".
  if (cookie.sameSite) sameSite = *cookie.sameSite == HTTPCookie::SameSite::lax ? "Lax" : "Strict";
  return json::object{{"name", cookie.name},
                      {"value", cookie.value},
                      {"domain", cookie.domain},
                      {"path", cookie.path},
                      {"secure", cookie.secure},
                      {"httpOnly", cookie.httpOnly},
                      {"expires", orNull(cookie.expires)},
                      {"sameSite", sameSite}};
}

Point pointOf(const json::value& value, std::string_view what) {
  Args point(objectOf(value, what));
  return {point.number("x"), point.number("y")};
}

json::value pointRecord(const Point& point) { return json::object{{"x", point.x}, {"y", point.y}}; }

support::Rect windowOf(const Args& args) {
  // The window comes as x, y, width and height and is passed on as corner coordinates: {10, 20,
  // 300, 400} becomes 10, 20, then 310 and 420.
  Args frame(args.object("window"));
  double x = frame.number("x");
  double y = frame.number("y");
  return {x, y, x + frame.number("width"), y + frame.number("height")};
}

// The channels r, g and b are read as plain numbers; no range is checked here.
PeekTone::RGB colorOf(const json::value& value, std::string_view what) {
  Args color(objectOf(value, what));
  return {color.number("r"), color.number("g"), color.number("b")};
}

json::value colorRecord(const PeekTone::RGB& color) {
  return json::object{{"r", color.r}, {"g", color.g}, {"b", color.b}};
}

// Each entry reads its own arguments from the request and answers one JSON value; names are a
// type, or Type.operation for one of its operations.
const std::vector<Call> calls = {
    {"VaultImage.createArguments",
     [](const json::object& request) -> json::value {
       Args args(request);
       return strings(VaultImage::createArguments(args.string("image")));
     }},
    {"VaultImage.attachArguments",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::string image = args.string("image");
       return strings(VaultImage::attachArguments(image, args.string("mountPoint")));
     }},
    {"VaultImage.detachArguments",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::string mountPoint = args.string("mountPoint");
       return strings(VaultImage::detachArguments(mountPoint, args.boolean("force")));
     }},
    {"VaultImage.stdin",
     [](const json::object& request) -> json::value {
       Args args(request);
       // The bytes stdin gives for the password answer as hex, or null when it gives none.
       auto bytes = VaultImage::stdin(args.string("password"));
       return bytes ? json::value(hex(*bytes)) : json::value(nullptr);
     }},
    {"VaultLock.idle",
     [](const json::object& request) -> json::value {
       Args args(request);
       double lastActivity = args.number("lastActivity");
       double now = args.number("now");
       // A missing or null "limit" falls back to VaultLock::idleLimit; all three times are in
       // seconds.
       double limit = args.optional("limit") ? args.number("limit") : VaultLock::idleLimit;
       return VaultLock::idle(lastActivity, now, limit);
     }},
    {"VaultKeyFile.encoded",
     [](const json::object& request) -> json::value {
       Args args(request);
       // The key file is built from the request the same way save builds it; the encoded form
       // answers as a JSON string as it is, not as hex, or null when there is none.
       auto bytes = keyFileOf(args).encoded();
       return bytes ? json::value(*bytes) : json::value(nullptr);
     }},
    {"VaultKeyFile.decode",
     [](const json::object& request) -> json::value {
       Args args(request);
       auto file = VaultKeyFile::decode(args.string("json"));
       return file ? keyFileRecord(*file) : json::value(nullptr);
     }},
    {"VaultKeyFile.save",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::string path = args.string("path");
       // save answers a failure message or nothing; any message becomes the call's error, and
       // success answers true.
       if (auto failure = keyFileOf(args).save(path)) throw CallError(*failure);
       return true;
     }},
    {"VaultKeyFile.load",
     [](const json::object& request) -> json::value {
       Args args(request);
       // An empty result from load answers null rather than an error.
       auto file = VaultKeyFile::load(args.string("path"));
       return file ? keyFileRecord(*file) : json::value(nullptr);
     }},
    {"ExtensionInfo",
     [](const json::object& request) -> json::value {
       Args args(request);
       auto info = ExtensionInfo::read(args.string("folder"));
       return info ? extensionRecord(*info) : json::value(nullptr);
     }},
    {"ExtensionInfo.allowedInPrivate",
     [](const json::object&) -> json::value {
       const auto& allowed = ExtensionInfo::allowedInPrivate();
       // The allowed ids are copied into a vector, in the container's own iteration order, before
       // being written.
       return strings(std::vector<std::string>(allowed.begin(), allowed.end()));
     }},
    {"ExtensionInfo.id",
     [](const json::object& request) -> json::value {
       Args args(request);
       // A missing or null "key" passes nullopt to idFor along with the path.
       auto key = args.optionalString("key");
       return json::value(ExtensionInfo::idFor(key, args.string("path")));
     }},
    {"ExtensionInfo.localize",
     [](const json::object& request) -> json::value {
       Args args(request);
       ExtensionInfo::Messages messages;
       for (const auto& entry : args.object("messages")) {
         std::string name(entry.key());
         // Message names are lower-cased before insertion, and insert_or_assign lets a later key
         // replace an earlier one: "AppName" and "appname" both land on "appname", and the one
         // read last wins.
         for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         messages.insert_or_assign(name, stringOf(entry.value(), "each of \"messages\""));
       }
       return json::value(ExtensionInfo::localize(args.string("text"), messages));
     }},
    {"ExtensionInfo.icon",
     [](const json::object& request) -> json::value {
       Args args(request);
       return orNull(ExtensionInfo::icon(args.any("value")));
     }},
    {"ExtensionInfo.toolbarOrder",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::vector<ExtensionInfo> extensions;
       // Each extension needs string id and name; extensionOf fills in the optional fields.
       for (const json::value& element : args.array("extensions")) {
         extensions.push_back(extensionOf(element));
       }
       json::array ordered;
       // Answers the extensions in the order toolbarOrder gives for the pinned ids, each written
       // with all five fields.
       for (const ExtensionInfo& info :
            ExtensionInfo::toolbarOrder(extensions, args.strings("pinned"))) {
         ordered.push_back(extensionRecord(info));
       }
       return ordered;
     }},
    {"ExtensionInfo.pinning",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::string id = args.string("id");
       bool pinned = args.boolean("pinned");
       std::optional<std::int64_t> at;
       // "at" is passed only when given and not null, and must then be an integer; the answer is
       // the id list pinning gives.
       if (args.optional("at")) at = args.integer("at");
       return strings(ExtensionInfo::pinning(id, pinned, at, args.strings("in")));
     }},
    {"CookieCopy.cookies",
     [](const json::object& request) -> json::value {
       Args args(request);
       const json::array& cookies = args.array("cookies");
       json::array kept;
       // The cookies go to CookieCopy as the raw JSON array; only the ones it returns are written
       // back as records.
       for (const HTTPCookie& cookie :
            CookieCopy::cookies(cookies, args.boolean("partitionsKnown"))) {
         kept.push_back(cookieRecord(cookie));
       }
       return kept;
     }},
    {"CookieCopy.properties",
     [](const json::object& request) -> json::value {
       Args args(request);
       auto cookie = CookieCopy::properties(args.object("cookie"));
       // A cookie for which properties gives nothing answers null.
       return cookie ? cookieRecord(*cookie) : json::value(nullptr);
     }},
    {"LinkStatus",
     [](const json::object& request) -> json::value {
       Args args(request);
       auto status = LinkStatus::parse(args.string("url"));
       // When parse gives nothing the answer is null; otherwise the three parts it split the URL
       // into.
       if (!status) return nullptr;
       return json::object{{"lead", status->lead}, {"host", status->host}, {"rest", status->rest}};
     }},
    {"markdownLink",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::string title = args.string("title");
       return json::value(markdownLink(title, args.string("url")));
     }},
    {"PeekEdge.opens",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::optional<Point> from;
       // A missing or null "from" passes no start point; "to" is always required.
       if (const json::value* given = args.optional("from")) from = pointOf(*given, "\"from\"");
       Point to = pointOf(args.any("to"), "\"to\"");
       auto opens = PeekEdge::opens(from, to, windowOf(args));
       return opens ? pointRecord(*opens) : json::value(nullptr);
     }},
    {"PeekEdge.keeps",
     [](const json::object& request) -> json::value {
       Args args(request);
       Point point = pointOf(args.any("point"), "\"point\"");
       // The window is read through windowOf, so it goes in as corners just as it does for
       // PeekEdge.opens.
       support::Rect window = windowOf(args);
       return PeekEdge::keeps(point, window, args.number("sidebarWidth"));
     }},
    {"PeekTone.choose",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::vector<PeekTone::RGB> colors;
       for (const json::value& element : args.array("colors")) {
         colors.push_back(colorOf(element, "each of \"colors\""));
       }
       // Every element of "colors" must be an {r, g, b} object; the chosen tone answers darkText,
       // tint and its color as an {r, g, b} record.
       PeekTone tone = PeekTone::choose(colors, args.number("contrast"));
       return json::object{
           {"darkText", tone.darkText}, {"tint", tone.tint}, {"color", colorRecord(tone.color)}};
     }},
    {"PeekTone.RGB.luminance",
     [](const json::object& request) -> json::value {
       Args args(request);
       // Here "self" is a color, read as an {r, g, b} object.
       return colorOf(args.any("self"), "\"self\"").luminance();
     }},
    {"CSSColor",
     [](const json::object& request) -> json::value {
       Args args(request);
       auto color = CSSColor::computed(args.string("computed"));
       if (!color) return nullptr;
       // The parsed color answers with red, green, blue and alpha keys, not the r, g, b used for
       // colors elsewhere in this table; null when computed gives nothing.
       return json::object{{"red", color->red},
                           {"green", color->green},
                           {"blue", color->blue},
                           {"alpha", color->alpha}};
     }},
};

}  // namespace

const std::vector<Call>& supportCalls() { return calls; }

}  // namespace vesk::tool
