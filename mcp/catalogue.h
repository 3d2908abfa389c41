#pragma once
// The fixed catalogue of the 21 tools: names, descriptions and input schemas, built once.
// What each tool does is in the tool files; this is only what agents are told.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <vector>

namespace vesk::mcp::Tools {

/// The shared schema of the `tab` property.
const boost::json::object& tab();

/// The shared schema of the `ref` property.
const boost::json::object& ref();

/// An input schema: the properties (with `tab` added unless present or required) and the
/// `required` array, written even when empty.
boost::json::object schema(boost::json::object properties,
                           const std::vector<std::string>& required);

/// The 21 tool objects in catalogue order; the same value on every call.
const boost::json::array& list();

}  // namespace vesk::mcp::Tools
