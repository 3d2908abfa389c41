#include "host/chromium.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "browser/cdp_connection.h"

namespace vesk::host {
namespace {

// One real headless Chromium: the caption is drawn by script in the page, so only a real
// page shows whether it stays text and stays out of the accessibility tree.
class ChromiumCaption : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name =
        (std::filesystem::temp_directory_path() / "vesk-chromium-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
    chromium_ = std::make_unique<Chromium>(Chromium::Options{.folder = folder_});
    chromium_->start();
  }
  void TearDown() override {
    chromium_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Evaluates in the page through a session of the test's own.
  std::string evaluate(const std::string& targetId, const std::string& expression) {
    if (!cdp_) {
      cdp_ = chromium_->connection();
      auto attached = cdp_->call("Target.attachToTarget",
                                 {{"targetId", targetId}, {"flatten", true}}, std::nullopt, 10);
      session_ = std::string(attached.at("sessionId").as_string());
    }
    auto reply = cdp_->call("Runtime.evaluate",
                            {{"expression", expression}, {"returnByValue", true}}, session_, 10);
    const auto& value = reply.at("result").as_object();
    auto found = value.find("value");
    return found != value.end() && found->value().is_string()
               ? std::string(found->value().as_string())
               : std::string("(none)");
  }

  // Generous: a loaded machine may take seconds to commit a page. An evaluation that meets
  // the navigation (its context destroyed) is simply asked again.
  std::string waitFor(const std::string& targetId, const std::string& expression,
                      const std::string& expected) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        got = evaluate(targetId, expression);
      } catch (const std::exception& error) {
        got = std::string("(failed: ") + error.what() + ")";
      }
      if (got == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }

  std::string folder_;
  std::unique_ptr<Chromium> chromium_;
  std::shared_ptr<browser::CDPConnection> cdp_;
  std::string session_;
};

TEST_F(ChromiumCaption, DrawsTextOnlyAndHidesItFromTheOutline) {
  std::string target = chromium_->open("data:text/html,<title>Page</title><p>Body text</p>");
  const std::string caption = "<img src=x onerror=\"document.title='owned'\"> Sign in, please";
  const std::string read =
      "(() => { const h = document.getElementById('vesk-agent-caption');"
      " return h ? h.getAttribute('aria-hidden') + '|' + h.note.textContent + '|' +"
      " document.images.length + '|' + document.title : 'none'; })()";
  // A new tab is about:blank (already "complete") until the data address commits, so wait for
  // the page itself.
  ASSERT_EQ(waitFor(target, "document.readyState + '|' + document.title", "complete|Page"),
            "complete|Page");
  chromium_->drawCaption(target, caption);
  EXPECT_EQ(evaluate(target, read), "true|" + caption + "|0|Page");

  auto tree = cdp_->call("Accessibility.getFullAXTree", {}, session_, 30);
  std::string names;
  for (const auto& node : tree.at("nodes").as_array()) {
    const auto& fields = node.as_object();
    if (fields.contains("ignored") && fields.at("ignored").as_bool()) continue;
    if (auto name = fields.if_contains("name")) {
      if (auto value = name->as_object().if_contains("value"); value && value->is_string()) {
        names += std::string(value->as_string()) + "\n";
      }
    }
  }
  EXPECT_NE(names.find("Body text"), std::string::npos) << names;
  EXPECT_EQ(names.find("Sign in"), std::string::npos) << names;

  // It comes back after a navigation, and goes when cleared.
  cdp_->call("Page.navigate", {{"url", "data:text/html,<title>Next</title><p>Next</p>"}}, session_);
  EXPECT_EQ(waitFor(target, read, "true|" + caption + "|0|Next"), "true|" + caption + "|0|Next");
  chromium_->drawCaption(target, "");
  EXPECT_EQ(evaluate(target, read), "none");
}

}  // namespace
}  // namespace vesk::host
