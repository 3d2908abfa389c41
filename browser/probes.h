#pragma once
// Page probes: the page operations the tools share, each turning DevTools' terse errors into
// sentences that tell the agent what to do next. `Browser` keeps the tabs and sessions these
// work on; the tools decide what to do and what to say when a probe succeeds.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "browser/browser.h"
#include "browser/cdp_connection.h"

namespace vesk::browser {

/// The agent's sentence for a failed DevTools command: "<method>: <Chromium's message>",
/// "<method> got no answer in N s", the connection's closing, or the dialog note for a
/// command that waited behind a dialog.
std::string sentenceFor(const CDPError& error);

/// Runs the expression and returns its value; absent when it is undefined. Throws the
/// script's exception as the agent's message (`ToolError`), and `CDPError` when the page
/// doesn't answer.
std::optional<boost::json::value> evaluate(const std::string& expression, CDPConnection& cdp,
                                           const std::string& session, double timeout);

/// "Tab N: title · url", plus a line about an open dialog. Never throws.
std::string where(Browser& browser, CDPConnection& cdp, const std::string& session,
                  std::int64_t id);

/// The line `where` adds for an open dialog: "\nThe page has a dialog open (...). Answer it
/// with `dialog`."
std::string dialogNote(const std::string& dialog);

/// "type: message" of the dialog open on the tab's page, including one that was open
/// before the tab was attached. Sends nothing.
std::optional<std::string> dialog(CDPConnection& cdp, const Browser::TabState& state);

/// How a dialog open before the tab was attached is described: its text never arrived.
inline constexpr const char* kEarlierDialog = "opened before Vesk attached; its text is unknown";

/// Why `dialog` cannot answer a dialog that was open before the tab was attached.
inline constexpr const char* kEarlierDialogStays =
    "That dialog was open before Vesk attached to the tab, so it can't be answered from here. "
    "`navigate` with url \"reload\" starts the page over without it (what was typed is "
    "lost), or ask the Owner to answer it.";

/// Whether the page runs no script at all within the blocked-probe time: a dialog from before
/// the attach holds it.
bool heldByDialog(const Browser& browser, CDPConnection& cdp, const std::string& session);

/// Like `dialog`, but a dialog from before the attach is looked for again (a short script
/// probe), since it may have been answered elsewhere; the tab forgets it once it is gone.
std::optional<std::string> openDialog(const Browser& browser, CDPConnection& cdp,
                                      Browser::TabState& state);

/// Throws "Nothing was sent: the page has a dialog open (...). Answer it with `dialog`
/// first." when `openDialog` names one: anything sent to the page would wait behind it.
void refuseBehindDialog(const Browser& browser, CDPConnection& cdp, Browser::TabState& state);

/// What an action may have set off, for `settle`.
struct LoadWait {
  enum class Kind {
    /// The action may have started a navigation (a click, a key): it counts only when the
    /// page's events show one starting right after it.
    mayNavigate,
    /// The action started a navigation to a new document (`Page.navigate` with a loader id,
    /// a reload): wait for a document committed after the mark.
    navigates,
    /// A new tab asked to load a real address: its first about:blank does not count.
    newTab,
    /// No new document is coming; only wait for the current one to be ready.
    ready,
  };
  Kind kind = Kind::mayNavigate;
  /// Taken before the action, so that events it caused come after it.
  PageLoads::Mark mark = 0;

  static LoadWait before(const Browser& browser, Kind kind) {
    return {kind, browser.loads().mark()};
  }
};

/// Waits until the document the action led to is interactive or complete, a dialog opens, the
/// connection closes or the time-out passes. Never throws.
void settle(Browser& browser, CDPConnection& cdp, const std::string& session, double timeout,
            const LoadWait& wait);

/// The backend node of an outline reference ("e5" or "@e5"), read on past the last outline's
/// cut when it lies there. References taken before the main frame last navigated are refused:
/// their node ids may now name other elements.
std::int64_t nodeFor(const Browser& browser, const std::string& ref, const Browser::Attached& tab);

/// The DevTools remote object id of the node.
std::string objectIdFor(std::int64_t node, CDPConnection& cdp, const std::string& session);

struct Point {
  double x = 0;
  double y = 0;
};
/// Scrolls the node into view and returns the centre of its first visible box.
Point center(std::int64_t node, CDPConnection& cdp, const std::string& session);

/// Runs a command addressed to a node and rewrites Chromium's node errors into the two
/// element messages ("is gone", "isn't drawn").
boost::json::object stale(const std::function<boost::json::object()>& body);

/// Sends `method` with `backendNodeId` (and `params`) through `stale`, 30 s. Errors that do
/// not say whether the element was removed or hidden ("Element is not focusable", "Could
/// not compute box model.") are settled by asking the page about the node.
boost::json::object nodeCall(CDPConnection& cdp, const std::string& session,
                             const std::string& method, std::int64_t node,
                             boost::json::object params = {});

inline constexpr const char* kElementGone =
    "That element is gone, probably because the page changed. Take a new `snapshot`.";
inline constexpr const char* kElementNotDrawn =
    "That element isn't drawn on the page (hidden, or an option of a closed select: use "
    "`select`).";

}  // namespace vesk::browser
