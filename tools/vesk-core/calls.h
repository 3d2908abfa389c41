#pragma once
// The requests of `vesk-core call`: each names "<Type.operation>" and gives the arguments by
// their names; each answer is one JSON value. A bad request throws `CallError`, which the
// loop in call.cpp turns into {"error": ...}.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::tool {

struct CallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Call {
  std::string_view name;
  std::function<boost::json::value(const boost::json::object& request)> run;
};

/// Saved sessions, closed tabs, the tab switcher and the sidebar gestures.
const std::vector<Call>& sessionCalls();
/// The browser-support types.
const std::vector<Call>& supportCalls();

/// Typed reading of one request's arguments; a missing or mistyped one throws `CallError`
/// naming it.
class Args {
 public:
  explicit Args(const boost::json::object& object) : object_(object) {}

  const boost::json::value& any(std::string_view key) const;
  /// Absent when the key is missing or null.
  const boost::json::value* optional(std::string_view key) const;

  double number(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string string(std::string_view key) const;
  const boost::json::array& array(std::string_view key) const;
  const boost::json::object& object(std::string_view key) const;

  std::optional<std::string> optionalString(std::string_view key) const;
  std::vector<std::int64_t> integers(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;

 private:
  const boost::json::object& object_;
};

/// The same readings for one value, named `what` in errors.
double numberOf(const boost::json::value& value, std::string_view what);
std::int64_t integerOf(const boost::json::value& value, std::string_view what);
bool booleanOf(const boost::json::value& value, std::string_view what);
std::string stringOf(const boost::json::value& value, std::string_view what);
const boost::json::array& arrayOf(const boost::json::value& value, std::string_view what);
const boost::json::object& objectOf(const boost::json::value& value, std::string_view what);

/// A record with every field in `order`; a field the written form left out is null.
boost::json::object record(const boost::json::value& written,
                           std::initializer_list<std::string_view> order);

/// An optional as its value or null.
template <class T>
boost::json::value orNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  return boost::json::value_from(*value);
}

/// One operation of "ops": its name and its argument (null when none is given).
struct Op {
  std::string name;
  boost::json::value argument;
};
/// Reads "ops": a list of [operation] or [operation, argument] pairs.
std::vector<Op> opsOf(const Args& args);

/// Applies each op through `apply` and answers {"results": [...], "state": state()}.
boost::json::value runOps(const std::vector<Op>& ops,
                          const std::function<boost::json::value(const Op&)>& apply,
                          const std::function<boost::json::value()>& state);

}  // namespace vesk::tool
