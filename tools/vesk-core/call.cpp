// `vesk-core call`: the loop that reads requests, finds their handler and turns every failure
// into {"error": ...}, the one place that does.

#include <boost/json/value_from.hpp>
#include <iostream>
#include <unordered_map>

#include "core/base/json.h"
#include "tools/vesk-core/calls.h"
#include "tools/vesk-core/verbs.h"

namespace vesk::tool {
namespace json = boost::json;

namespace {

// Wraps a key in double quotes for error sentences, for example "ids".
std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// A member that is null counts as absent, the same as a missing key.
const json::value* present(const json::object& object, std::string_view key) {
  const json::value* member = base::memberAt(object, key);
  return member && !member->is_null() ? member : nullptr;
}

// Checks the request in order and throws at the first problem: not JSON, not an object, no "call"
// string, or an unknown call name. Whatever the handler returns or throws passes straight through.
json::value answer(std::string_view line,
                   const std::unordered_map<std::string_view, const Call*>& table) {
  std::optional<json::value> request = base::parseJson(line);
  if (!request) throw CallError("the request isn't JSON");
  const json::object* object = request->if_object();
  if (!object) throw CallError("the request isn't a JSON object");
  std::optional<std::string> name = base::stringAt(*object, "call");
  if (!name) throw CallError("the request has no \"call\" string");
  auto found = table.find(*name);
  if (found == table.end()) throw CallError("there is no call " + quoted(*name));
  return found->second->run(*object);
}

}  // namespace

// Throws "\"key\" is missing" for both a missing and a null member.
const json::value& Args::any(std::string_view key) const {
  const json::value* member = present(object_, key);
  if (!member) throw CallError(quoted(key) + " is missing");
  return *member;
}

const json::value* Args::optional(std::string_view key) const { return present(object_, key); }

// Each typed getter requires the member to be present, then names the key in its type error, for
// example "\"at\" must be a number".
double Args::number(std::string_view key) const { return numberOf(any(key), quoted(key)); }
std::int64_t Args::integer(std::string_view key) const { return integerOf(any(key), quoted(key)); }
bool Args::boolean(std::string_view key) const { return booleanOf(any(key), quoted(key)); }
std::string Args::string(std::string_view key) const { return stringOf(any(key), quoted(key)); }
const json::array& Args::array(std::string_view key) const {
  return arrayOf(any(key), quoted(key));
}
const json::object& Args::object(std::string_view key) const {
  return objectOf(any(key), quoted(key));
}

// A missing or null member gives nullopt, but a present non-string still throws.
std::optional<std::string> Args::optionalString(std::string_view key) const {
  const json::value* member = optional(key);
  if (!member) return std::nullopt;
  return stringOf(*member, quoted(key));
}

// An element of the wrong type is reported as "each of \"key\" must be an integer", without its
// index.
std::vector<std::int64_t> Args::integers(std::string_view key) const {
  std::vector<std::int64_t> values;
  for (const json::value& element : array(key)) {
    values.push_back(integerOf(element, "each of " + quoted(key)));
  }
  return values;
}

std::vector<std::string> Args::strings(std::string_view key) const {
  std::vector<std::string> values;
  for (const json::value& element : array(key)) {
    values.push_back(stringOf(element, "each of " + quoted(key)));
  }
  return values;
}

double numberOf(const json::value& value, std::string_view what) {
  if (auto number = base::numberValue(value)) return *number;
  throw CallError(std::string(what) + " must be a number");
}

std::int64_t integerOf(const json::value& value, std::string_view what) {
  if (auto number = base::integralValue(value)) return *number;
  throw CallError(std::string(what) + " must be an integer");
}

bool booleanOf(const json::value& value, std::string_view what) {
  if (const bool* flag = value.if_bool()) return *flag;
  throw CallError(std::string(what) + " must be true or false");
}

std::string stringOf(const json::value& value, std::string_view what) {
  if (const json::string* text = value.if_string()) return std::string(*text);
  throw CallError(std::string(what) + " must be a string");
}

const json::array& arrayOf(const json::value& value, std::string_view what) {
  if (const json::array* array = value.if_array()) return *array;
  throw CallError(std::string(what) + " must be an array");
}

const json::object& objectOf(const json::value& value, std::string_view what) {
  if (const json::object* object = value.if_object()) return *object;
  throw CallError(std::string(what) + " must be an object");
}

// Builds an object with exactly the listed keys in the listed order, filling null for any the
// written object lacks. `written` must be an object, or `as_object` throws and the call loop
// reports the error.
json::object record(const json::value& written, std::initializer_list<std::string_view> order) {
  const json::object& fields = written.as_object();
  json::object full;
  full.reserve(order.size());
  for (std::string_view key : order) {
    const json::value* member = base::memberAt(fields, key);
    full.emplace(key, member ? *member : json::value(nullptr));
  }
  return full;
}

// A missing or null "ops" gives no operations. Each element must be a one- or two-item array
// starting with a string, and a one-item element gets a null argument.
std::vector<Op> opsOf(const Args& args) {
  const json::value* list = args.optional("ops");
  if (!list) return {};
  std::vector<Op> ops;
  for (const json::value& element : arrayOf(*list, "\"ops\"")) {
    const json::array* pair = element.if_array();
    if (!pair || pair->empty() || pair->size() > 2 || !pair->front().is_string()) {
      throw CallError("each of \"ops\" must be [operation] or [operation, argument]");
    }
    ops.push_back({std::string(pair->front().get_string()),
                   pair->size() == 2 ? pair->at(1) : json::value(nullptr)});
  }
  return ops;
}

// Applies every operation in order before reading the state once, so the state reflects all of
// them.
json::value runOps(const std::vector<Op>& ops, const std::function<json::value(const Op&)>& apply,
                   const std::function<json::value()>& state) {
  json::array results;
  for (const Op& op : ops) results.push_back(apply(op));
  return json::object{{"results", std::move(results)}, {"state", state()}};
}

int call(base::Scheduler& /*scheduler*/, const std::vector<std::string>& /*args*/) {
  std::unordered_map<std::string_view, const Call*> table;
  // On a duplicate name, `emplace` keeps the first call listed, with session calls ahead of
  // support calls.
  for (const auto* calls : {&sessionCalls(), &supportCalls()}) {
    for (const Call& one : *calls) table.emplace(one.name, &one);
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    // A line of only spaces, tabs or carriage returns gets no reply.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json::value reply;
    try {
      reply = answer(line, table);
    } catch (const std::exception& error) {
      // Also what a library throws on input no handler foresaw: the tool answers, it never
      // stops.
      reply = json::object{{"error", error.what()}};
    }
    // Flushes after each reply so that the reader has the answer before it sends the next request.
    std::cout << base::writeJson(reply) << "\n" << std::flush;
  }
  return 0;
}

}  // namespace vesk::tool
