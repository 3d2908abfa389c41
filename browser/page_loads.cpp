/*
 * Keeps, for each followed session, the state of the page's main frame, updated from Page-domain
 * events under one mutex. `attach` creates a session's entry, `seed` fills it from the frame tree
 * until the first event tells of a document, and `handle` moves it forward as events arrive. Each
 * start, commit and stop takes the next value of one counter shared by all sessions, so a caller
 * can take a `mark` and later compare stamps against it. The condition variable is notified after
 * each event that changes state, and `waitUntil` sleeps on it until a caller's predicate holds.
 */
#include "browser/page_loads.h"

#include "core/base/json.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;
using base::objectAt;
using base::stringOr;

}  // namespace

// Replaces any earlier entry for the session, so a re-attach starts again with zero stamps and
// cleared flags.
void PageLoads::attach(const std::string& session, const std::string& mainFrameId) {
  std::lock_guard guard(lock_);
  Entry entry;
  entry.frame.frameId = mainFrameId;
  sessions_[session] = std::move(entry);
}

void PageLoads::seed(const std::string& session, const std::string& frameId,
                     const std::string& loaderId, const std::string& url) {
  std::lock_guard guard(lock_);
  auto it = sessions_.find(session);
  // Does nothing for a session that is not followed, or once an event has set `seen`, because the
  // frame tree may describe an older document than the events do.
  if (it == sessions_.end() || it->second.seen) return;
  Frame& frame = it->second.frame;
  if (!frameId.empty()) frame.frameId = frameId;
  frame.loaderId = loaderId;
  frame.url = url;
}

void PageLoads::forget(const std::string& session) {
  std::lock_guard guard(lock_);
  sessions_.erase(session);
}

// The caller must already hold `lock_`. Matching on the main frame's id filters out events from
// child frames.
PageLoads::Entry* PageLoads::mainFrameEvent(const std::string& session,
                                            const json::object& params) {
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return nullptr;
  if (stringOr(params, "frameId") != it->second.frame.frameId) return nullptr;
  return &it->second;
}

void PageLoads::handle(const std::string& method, const json::object& params,
                       const std::string& session) {
  // Browser-level events (no session) and non-Page domains return before the lock is taken.
  if (session.empty() || !method.starts_with("Page.")) return;
  {
    std::lock_guard guard(lock_);
    if (method == "Page.frameNavigated") {
      auto it = sessions_.find(session);
      const json::object* frame = objectAt(params, "frame");
      // Only the main frame has no parent; its id stays the target's across documents.
      if (it == sessions_.end() || !frame || frame->contains("parentId")) return;
      Entry& entry = it->second;
      entry.frame.frameId = stringOr(*frame, "id");
      std::string loaderId = stringOr(*frame, "loaderId");
      // "init" of the same loader may have reset the flags already; don't lose later ones.
      if (loaderId != entry.frame.loaderId) {
        entry.frame.interactive = false;
        entry.frame.complete = false;
      }
      entry.frame.loaderId = std::move(loaderId);
      entry.frame.url = stringOr(*frame, "url");
      // The counter is shared: if it stands at 7, this commit gets 8, and a mark taken at 7 sees
      // `committed > mark`.
      entry.frame.committed = ++stamp_;
      entry.navigated = true;
      entry.seen = true;
    } else if (method == "Page.lifecycleEvent") {
      Entry* entry = mainFrameEvent(session, params);
      if (!entry) return;
      std::string name = stringOr(params, "name");
      std::string loaderId = stringOr(params, "loaderId");
      // `init` records the new loader id first, so that DOMContentLoaded and load for that loader,
      // which may arrive before frameNavigated, pass the check below.
      if (name == "init") {
        // A new document's first event; its frameNavigated follows.
        if (loaderId != entry->frame.loaderId) {
          entry->frame.loaderId = loaderId;
          entry->frame.interactive = false;
          entry->frame.complete = false;
        }
        return;
      }
      // A lifecycle event from a document that has since been replaced must not mark the current
      // one as loaded.
      if (loaderId != entry->frame.loaderId) return;
      if (name == "DOMContentLoaded") entry->frame.interactive = true;
      // A load without an earlier DOMContentLoaded still leaves the document counted as
      // interactive.
      if (name == "load") entry->frame.interactive = entry->frame.complete = true;
    } else if (method == "Page.domContentEventFired" || method == "Page.loadEventFired") {
      // The main frame's own events; they come after its document committed.
      auto it = sessions_.find(session);
      if (it == sessions_.end()) return;
      // These events carry no frame id or loader id, so they set the flags on the session's
      // current main frame.
      it->second.frame.interactive = true;
      if (method == "Page.loadEventFired") it->second.frame.complete = true;
    } else if (method == "Page.frameRequestedNavigation") {
      Entry* entry = mainFrameEvent(session, params);
      // A link that opens a new tab or window leaves this document where it is.
      std::string disposition = stringOr(params, "disposition");
      // A missing disposition counts as the current tab.
      if (!entry || (!disposition.empty() && disposition != "currentTab")) return;
      entry->frame.started = ++stamp_;
    } else if (method == "Page.frameStartedNavigating") {
      Entry* entry = mainFrameEvent(session, params);
      if (!entry) return;
      // A same-document navigation brings no new document; it ends as it starts.
      std::string type = stringOr(params, "navigationType");
      // A same-document jump stamps only `stopped`, so an earlier `started` with no later commit
      // reads as a navigation that brought no document.
      if (type == "sameDocument" || type == "historySameDocument") {
        entry->frame.stopped = ++stamp_;
      } else {
        entry->frame.started = ++stamp_;
      }
    } else if (method == "Page.frameStartedLoading") {
      Entry* entry = mainFrameEvent(session, params);
      if (!entry) return;
      entry->frame.started = ++stamp_;
    } else if (method == "Page.frameStoppedLoading" || method == "Page.navigatedWithinDocument") {
      Entry* entry = mainFrameEvent(session, params);
      if (!entry) return;
      entry->frame.stopped = ++stamp_;
    } else {
      // Page events not listed above return here without waking any waiter.
      return;
    }
  }
  // Notified after the lock is released; each waiter then re-checks its own predicate against the
  // new state.
  changed_.notify_all();
}

PageLoads::Mark PageLoads::mark() const {
  std::lock_guard guard(lock_);
  return stamp_;
}

PageLoads::Frame PageLoads::frame(const std::string& session) const {
  std::lock_guard guard(lock_);
  auto it = sessions_.find(session);
  // A session that is not followed yields a default Frame: empty ids and zero stamps.
  return it == sessions_.end() ? Frame{} : it->second.frame;
}

bool PageLoads::takeNavigated(const std::string& session) {
  std::lock_guard guard(lock_);
  auto it = sessions_.find(session);
  // Reading and clearing under one lock means that only one of two concurrent callers gets true
  // for a given commit.
  if (it == sessions_.end() || !it->second.navigated) return false;
  it->second.navigated = false;
  return true;
}

bool PageLoads::navigated(const std::string& session) const {
  std::lock_guard guard(lock_);
  auto it = sessions_.find(session);
  return it != sessions_.end() && it->second.navigated;
}

bool PageLoads::waitUntil(const std::string& session, std::chrono::steady_clock::time_point until,
                          const std::function<bool(const Frame&)>& done) const {
  std::unique_lock guard(lock_);
  // The predicate runs with `lock_` held, so it must not call back into this object.
  auto holds = [&] {
    auto it = sessions_.find(session);
    return done(it == sessions_.end() ? Frame{} : it->second.frame);
  };
  // With a predicate, `wait_until` returns that predicate's final value, so a timeout still
  // returns true if `done` holds at that moment.
  return changed_.wait_until(guard, until, holds);
}

}  // namespace vesk::browser
