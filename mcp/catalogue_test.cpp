/*
 * Tests the tool catalogue that `Tools::list` returns and the `schema` builder. One test checks
 * all 21 tools against a table of expected property and required names. Another pins exact
 * description texts and shared property schemas. A golden test flattens every tool into "path =
 * JSON" lines and compares them with catalogue.txt, and the last test covers when `schema` adds
 * the shared `tab` property. Keys are compared as ordered vectors, so reordering members in the
 * catalogue fails these tests even when the content is unchanged.
 */
#include "mcp/catalogue.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/json_text.h"
#include "mcp/testdata.h"

namespace vesk::mcp {
namespace {

// Keys come back in the object's insertion order, so comparing against an expected vector checks
// order as well as membership.
std::vector<std::string> keys(const boost::json::object& o) {
  std::vector<std::string> out;
  for (const auto& member : o) out.emplace_back(member.key());
  return out;
}

// One line per member, "path = JSON", in the catalogue's own order: every byte an agent
// reads is on a line of its own tool and property.
void flatten(const boost::json::value& value, const std::string& path, std::string& out) {
  const auto* object = value.if_object();
  // An empty object is written as a leaf, for example "tabs.inputSchema.properties = {}", so it
  // still shows in the golden text instead of producing no line at all.
  if (!object || object->empty()) {
    out += path + " = " + base::encodeJson(value) + "\n";
    return;
  }
  // Only objects are descended into, each member adding ".key" to the path; arrays such as
  // `required` or `enum` are written whole on one line.
  for (const auto& member : *object)
    flatten(member.value(), path + "." + std::string(member.key()), out);
}

std::vector<std::string> strings(const boost::json::array& a) {
  std::vector<std::string> out;
  // `as_string` throws on a non-string element, which fails the test instead of silently dropping
  // the element.
  for (const auto& v : a) out.emplace_back(v.as_string());
  return out;
}

TEST(Catalogue, ListsEveryToolInOrderWithItsProperties) {
  struct Case {
    const char* name;
    std::vector<std::string> properties;
    std::vector<std::string> required;
  };
  // Each row lists properties in the exact expected order; `tab` comes last wherever it appears,
  // after the tool's own properties.
  const std::vector<Case> cases = {
      {"open", {"url", "label", "tab"}, {"url"}},
      {"tabs", {}, {}},
      {"snapshot", {"interactive", "max_chars", "tab"}, {}},
      {"click", {"ref", "double", "tab"}, {"ref"}},
      {"fill", {"ref", "text", "submit", "tab"}, {"ref", "text"}},
      {"select", {"ref", "values", "tab"}, {"ref", "values"}},
      {"press", {"key", "tab"}, {"key"}},
      {"navigate", {"url", "tab"}, {"url"}},
      {"scroll", {"direction", "ref", "tab"}, {}},
      {"read", {"ref", "max_chars", "tab"}, {}},
      {"screenshot", {"full_page", "ref", "tab"}, {}},
      {"evaluate", {"expression", "tab"}, {"expression"}},
      {"wait", {"text", "gone", "timeout_ms", "tab"}, {}},
      {"dialog", {"accept", "text", "tab"}, {"accept"}},
      {"code", {"ref", "submit", "since_seconds", "wait_seconds", "tab"}, {}},
      {"handoff", {"why", "caption", "tab"}, {"why"}},
      {"show", {"caption", "tab"}, {}},
      {"caption", {"text", "tab"}, {}},
      {"label", {"label", "tab"}, {"label"}},
      {"done", {"outcome", "tab"}, {}},
      {"close", {"tab"}, {}},
  };
  const auto& tools = Tools::list();
  ASSERT_EQ(tools.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& tool = tools[i].as_object();
    SCOPED_TRACE(cases[i].name);
    // Every tool object has exactly these three keys, in this order.
    EXPECT_EQ(keys(tool), (std::vector<std::string>{"name", "description", "inputSchema"}));
    EXPECT_EQ(tool.at("name").as_string(), cases[i].name);
    const auto& schema = tool.at("inputSchema").as_object();
    EXPECT_EQ(schema.at("type").as_string(), "object");
    EXPECT_EQ(keys(schema.at("properties").as_object()), cases[i].properties);
    // `tabs` is the one tool with neither a `tab` property nor a `required` array (which `schema`
    // always writes), so its whole schema is checked as text and the later checks are skipped.
    if (std::string(cases[i].name) == "tabs") {
      EXPECT_EQ(base::encodeJson(schema), R"({"type":"object","properties":{}})");
      continue;
    }
    EXPECT_EQ(strings(schema.at("required").as_array()), cases[i].required);
    // Every other tool, `close` included with `tab` as its only property, carries the shared `tab`
    // schema unchanged.
    EXPECT_EQ(schema.at("properties").at("tab"), Tools::tab());
  }
}

TEST(Catalogue, DescriptionsAndSharedSchemasAreExact) {
  const auto& tools = Tools::list();
  // Tools are indexed by catalogue position: 0 is `open`, 5 `select`, 8 `scroll` and 19 `done`, as
  // in the table above.
  auto description = [&](std::size_t i) {
    return std::string(tools[i].at("description").as_string());
  };
  EXPECT_EQ(description(0),
            "Open a page in a new agent tab: signed in as the Owner, drawn off his screen. Name it "
            "for the task with `label` (\"Hims refill\"), which he sees if you hand it over. "
            "Returns the tab id.");
  EXPECT_EQ(description(19),
            "Finish the task: log what came of it (\"sent refill request\", \"blocked at "
            "captcha\") and close the tab.");
  EXPECT_EQ(base::encodeJson(tools[5].at("inputSchema").at("properties").at("values")),
            R"({"type":"array","items":{"type":"string"}})");
  EXPECT_EQ(base::encodeJson(tools[8].at("inputSchema").at("properties").at("direction")),
            R"({"type":"string","enum":["up","down","top","bottom"]})");
  EXPECT_EQ(base::encodeJson(Tools::ref()),
            R"({"type":"string","description":"A ref from the last `snapshot`, such as e12."})");
  EXPECT_EQ(
      base::encodeJson(Tools::tab()),
      R"({"type":"integer","description":"Agent tab id from `open` or `tabs`. Defaults to the tab you used last."})");
}

TEST(Catalogue, IsTheGoldenText) {
  std::string text;
  for (const auto& tool : Tools::list()) {
    flatten(tool, std::string(tool.at("name").as_string()), text);
  }
  expectGolden("catalogue.txt", text);
}

TEST(Catalogue, SchemaAddsTabUnlessGivenOrRequired) {
  EXPECT_EQ(base::encodeJson(Tools::schema({}, {})),
            base::encodeJson(
                boost::json::object{{"type", "object"},
                                    {"properties", boost::json::object{{"tab", Tools::tab()}}},
                                    {"required", boost::json::array{}}}));
  // With "tab" in `required`, properties stay empty: `tab` is added only when it is neither
  // present nor required.
  EXPECT_FALSE(Tools::schema({}, {"tab"}).at("properties").as_object().contains("tab"));
  // A caller's own `tab` schema is kept as given, not replaced by the shared one.
  auto own = Tools::schema({{"tab", boost::json::object{{"type", "string"}}}}, {});
  EXPECT_EQ(own.at("properties").at("tab").at("type").as_string(), "string");
}

}  // namespace
}  // namespace vesk::mcp
