/*
 * Builds the fixed catalogue of the Owner's actions and the short map of interface places that are
 * no action. Each `Way` comes from one of four factories. A factory sets the kind and only the
 * payload field that kind uses, and leaves the other fields at their defaults. Because of that,
 * the defaulted comparison holds exactly when both the kind and that payload match. Both tables
 * are function-local statics, built on the first call and handed out by reference after that.
 * Place strings are literal text, so a "\\" in the source is a single backslash in the stored
 * string.
 */
#include "core/commands/owner_actions.h"

#include <utility>

namespace vesk::commands {

using Way = OwnerAction::Way;

// Leaves `reason` empty and `record` at 0. A verb of nullopt stands for a group without verbs.
Way Way::command(std::string group, std::optional<std::string> verb) {
  Way way;
  way.kind = Kind::command;
  way.group = std::move(group);
  way.verb = std::move(verb);
  return way;
}

// `uiOnly("")` still differs from `owed()`: the kind differs, though every other field is the
// same.
Way Way::uiOnly(std::string reason) {
  Way way;
  way.kind = Kind::uiOnly;
  way.reason = std::move(reason);
  return way;
}

// Only `record` is set, so `adr(0)` differs from `owed()` by its kind alone.
Way Way::adr(int record) {
  Way way;
  way.kind = Kind::adr;
  way.record = record;
  return way;
}

// A value-initialized Way takes `Kind::owed` from the member initializer. So `owed()` and a
// default-constructed Way are the same value.
Way Way::owed() { return Way{}; }

namespace OwnerActions {

// A function-local static is initialized once, on the first call, and C++ makes that first
// initialization thread-safe. Order matters here: tests index entries 0, 5 and 42 directly, so
// inserting or moving an entry shifts what they check. The tests also fix the counts at 68
// entries, 45 commands and 23 interface-only. They require names to be unique and every entry to
// have at least one place. They require every command way to match exactly one row of the command
// table. Ways may repeat across entries: "tab move" appears twice, "setup on" twice, and "settings
// set" once for each setting.
const std::vector<OwnerAction>& catalog() {
  // Each entry is aggregate-initialized as name, way, then places. A place is "<element>: <text>",
  // where text in parentheses or braces is the interface's own code copied character for
  // character, or a "drag:", "swipe:", "key:" or "setting: <key>" form.
  static const std::vector<OwnerAction> kCatalog = {
      {"Open a window, in a profile or private",
       Way::command("window", "add"),
       {"MainMenu: New Window", "MainMenu: New Private Window",
        "MainMenu: New \\(profile.name) Window"}},
      {"Open the vault window",
       Way::uiOnly("Touch ID unlocks it, so it needs the Owner"),
       {"MainMenu: New Vault Window"}},
      {"Close a window", Way::command("window", "remove"), {"MainMenu: Close Window"}},
      {"Minimize, zoom, full-screen or arrange windows",
       Way::uiOnly("window chrome, not data"),
       {"MainMenu: Minimize", "MainMenu: Minimize All", "MainMenu: Zoom",
        "MainMenu: Bring All to Front", "MainMenu: Enter Full Screen"}},
      {"Hide Vesk or other apps",
       Way::uiOnly("window chrome, not data"),
       {"MainMenu: Hide Vesk", "MainMenu: Hide Others", "MainMenu: Show All"}},
      {"Show or hide the sidebar",
       Way::uiOnly("window chrome, not data"),
       {"MainMenu: Toggle Sidebar", "SidebarView: Hide sidebar (⌘\\)"}},
      {"Quit Vesk",
       Way::uiOnly("app lifecycle, not data; `npm run deploy` quits and reopens it"),
       {"MainMenu: Quit Vesk", "MainMenu: Quit Vesk Completely"}},
      {"Show a space",
       Way::command("space", "show"),
       {"MainMenu: (space.name)", "SpaceDots: { controller.slideToSpace(at: i) }",
        "swipe: two fingers across the sidebar"}},
      {"Make a space",
       Way::command("space", "add"),
       {"SpaceDots: New space", "SpaceEditor: (action)", "SpaceEditor: Profile",
        "SpaceEditor: { color = c }"}},
      {"Rename or recolor a space",
       Way::command("space", "edit"),
       {"SpaceDots: Rename…", "SpaceDots: (color.capitalized)"}},
      {"Reorder spaces",
       Way::command("space", "move"),
       {"SpaceDots: Move Left", "SpaceDots: Move Right"}},
      {"Delete a space", Way::command("space", "remove"), {"SpaceDots: Delete Space…"}},
      {"Open a page in a new tab",
       Way::command("tab", "add"),
       {"MainMenu: New Tab", "SidebarView: { controller.openPalette(target: .new) }",
        "MainMenu: Paste URL as New Tab", "CommandBarView: { model.submit(offset + i) }",
        "CommandBarView: { model.submit(i) }", "TabRow: Duplicate"}},
      {"Go to an address in the shown tab",
       Way::uiOnly("page-level: agents drive pages through DevTools and vesk-mcp (issue #21 leaves "
                   "these out)"),
       {"MainMenu: Open Location", "SidebarView: { controller.openPalette(target: .current) }"}},
      {"Show a tab",
       Way::command("tab", "select"),
       {"TabRow: { controller.activate(tab.id) }",
        "PinnedTabRow: { controller.openPinned(pinned.id) }",
        "SidebarView: { controller.openFavorite(fav.id) }",
        "TabSwitcherView: { controller.pickSwitcherTab(tab.id) }", "MainMenu: Recent Tab",
        "MainMenu: Earlier Recent Tab", "MainMenu: Next Tab Down", "MainMenu: Next Tab Up",
        "MainMenu: Select Tab \\(n)", "key: Cmd+Left, Cmd+Right, Cmd+Up, Cmd+Down"}},
      {"Close tabs",
       Way::command("tab", "remove"),
       {"MainMenu: Close Tab", "TabRow: Close Tab", "TabRow: Close tab (⌘W)",
        "TabRow: Close Tabs Below", "PinnedTabRow: Close",
        "PinnedTabRow: Close tab; it stays pinned (⌘W)", "SidebarView: Close"}},
      {"Clear the Today tabs",
       Way::command("tab", "clear"),
       {"MainMenu: Clear Tabs", "SidebarView: { controller.clearTabs(nil) }"}},
      {"Reopen a closed tab",
       Way::command("tab", "reopen"),
       {"MainMenu: Reopen Closed Tab", "RecentlyClosedMenu: (title)"}},
      {"Reopen an archived tab", Way::command("archive", "reopen"), {"ArchivedTabsMenu: (title)"}},
      {"Reorder Today tabs",
       Way::command("tab", "move"),
       {"drag: a Today tab up or down the list"}},
      {"Move a tab to another window, or out to its own",
       Way::command("tab", "move"),
       {"drag: a tab onto another window", "drag: a tab onto the desktop"}},
      {"Open the page in Safari",
       Way::uiOnly("hands the page to another app; an Agent runs `open -a Safari <url>`"),
       {"MainMenu: Open in Safari", "TabRow: Open in Safari"}},
      {"Pick a site's engine, WebKit or Chromium",
       Way::command("engine", "set"),
       {"MainMenu: Use WebKit for This Site", "SettingsView: Remove"}},
      {"Pin a tab",
       Way::command("pin", "add"),
       {"MainMenu: Pin or Unpin Tab", "TabRow: Pin Tab", "drag: a Today tab above the divider"}},
      {"Unpin a tab",
       Way::command("pin", "remove"),
       {"PinnedTabRow: Unpin Tab", "drag: a pinned tab below the divider"}},
      {"Move a pinned tab or folder, into or out of a folder",
       Way::command("pin", "move"),
       {"drag: a pinned row up, down, or onto a folder"}},
      {"Send a pinned tab back to its pinned URL",
       Way::command("pin", "reset"),
       {"PinnedTabRow: Back to Pinned URL", "SidebarView: Back to Pinned URL"}},
      {"Make a folder in Pinned",
       Way::command("folder", "add"),
       {"MainMenu: New Folder in Pinned", "PinnedDivider: New Folder",
        "FolderRow: New Folder Inside", "PinnedTabRow: New Folder"}},
      {"Rename a folder", Way::command("folder", "edit"), {"FolderRow: Rename Folder"}},
      {"Delete a folder", Way::command("folder", "remove"), {"FolderRow: Delete Folder"}},
      {"Open or close a folder",
       Way::uiOnly("expands it in the sidebar, view state"),
       {"FolderRow: { controller.toggleFolder(folder.id) }"}},
      {"Add a tab to Favorites",
       Way::command("favorite", "add"),
       {"TabRow: Add to Favorites", "MainMenu: Add to or Remove from Favorites"}},
      {"Remove a favorite",
       Way::command("favorite", "remove"),
       {"SidebarView: Remove from Favorites"}},
      {"Go back, forward, reload or stop",
       Way::uiOnly("page-level: agents drive pages through DevTools and vesk-mcp (issue #21 leaves "
                   "these out)"),
       {"MainMenu: Back", "MainMenu: Forward", "MainMenu: Reload", "MainMenu: Hard Reload",
        "MainMenu: Stop Loading", "SidebarView: Back (⌘[)", "SidebarView: Forward (⌘])",
        "SidebarView: Reload (⌘R)"}},
      {"Zoom the page",
       Way::uiOnly("page-level: agents drive pages through DevTools and vesk-mcp (issue #21 leaves "
                   "these out)"),
       {"MainMenu: Zoom In", "MainMenu: Zoom Out", "MainMenu: Actual Size"}},
      {"Find in the page",
       Way::uiOnly("reading, not a change"),
       {"MainMenu: Find…", "MainMenu: Find Next", "MainMenu: Find Previous",
        "FindBar: Previous (⇧⌘G)", "FindBar: Next (⌘G)", "FindBar: Close (Esc)"}},
      {"Edit text in a page or field",
       Way::uiOnly("page-level: agents drive pages through DevTools and vesk-mcp (issue #21 leaves "
                   "these out)"),
       {"MainMenu: Undo", "MainMenu: Redo", "MainMenu: Cut", "MainMenu: Copy", "MainMenu: Paste",
        "MainMenu: Paste and Match Style", "MainMenu: Select All"}},
      {"Copy a link",
       Way::uiOnly("the clipboard, not Vesk's data; commands print URLs"),
       {"MainMenu: Copy URL", "MainMenu: Copy URL as Markdown", "TabRow: Copy Link",
        "PinnedTabRow: Copy Link", "SidebarView: Copy Link", "AgentTabRow: Copy Link",
        "DownloadRow: Copy Download Link"}},
      {"Save or print the page",
       Way::uiOnly("page-level: agents drive pages through DevTools and vesk-mcp (issue #21 leaves "
                   "these out)"),
       {"MainMenu: Save Page As…", "MainMenu: Print…"}},
      {"Open the developer tools",
       Way::uiOnly("agents have DevTools itself"),
       {"MainMenu: Developer Tools", "MainMenu: Inspect Elements", "MainMenu: JavaScript Console",
        "MainMenu: View Source"}},
      {"Search history", Way::uiOnly("reading, not a change"), {"MainMenu: Show History"}},
      {"Run an extension",
       Way::command("extension", "run"),
       {"ExtensionButtons: { controller.runExtension(ext, anchor: overflowAnchor.screenFrame) }",
        "ExtensionButton: { controller.runExtension(ext, anchor: anchor.screenFrame) }"}},
      {"Pin an extension to the address bar",
       Way::command("extension", "pin"),
       {"ExtensionButtons: (isOn: Binding(get: { browser.isPinned(ext) }, set: { "
        "browser.setPinned(ext, $0) }))",
        "ExtensionButton: (Browser.shared.isPinned(ext) ? \"Unpin from Address Bar\" : \"Pin to "
        "Address Bar\")"}},
      {"Move focus to the next extension",
       Way::uiOnly("moves focus"),
       {"MainMenu: Next Extension"}},
      {"Close the side panel",
       Way::command("side-panel", "close"),
       {"CloseButton: (action: action)"}},
      {"Show an agent tab in the window",
       Way::command("agent", "show"),
       {"AgentTabRow: Open Here",
        "AgentTabRow: { if let tab = AgentTabs.shared.tab(row.id) { AgentPanel.show(tab, in: "
        "controller) } }"}},
      {"Close an agent tab",
       Way::command("agent", "remove"),
       {"AgentTabRow: Close the agent's tab", "AgentTabRow: Close Tab"}},
      {"Dismiss an agent's note",
       Way::command("agent", "caption"),
       {"CaptionBar: Dismiss the agent's note"}},
      {"Disconnect every agent, keeping their tabs",
       Way::command("agent", "disconnect"),
       {"AgentsPopover: Disconnect All Agents"}},
      {"Open the Agents list",
       Way::uiOnly("reading, not a change"),
       {"AgentsSection: { showing.toggle() }"}},
      {"Turn Use with your agent on or off",
       Way::command("setup", "on"),
       {"SettingsView: Use with your agent"}},
      {"Let agents use Vesk without asking, or ask first",
       Way::command("setup", "on"),
       {"SettingsView: Let agents use Vesk without asking"}},
      {"Copy the PATH line for a shell profile",
       Way::uiOnly("copies text for the Owner to paste; `vesk setup status` prints the same line"),
       {"SettingsView: Copy"}},
      {"Cancel a download", Way::command("download", "cancel"), {"DownloadRow: Cancel"}},
      {"Download again", Way::command("download", "retry"), {"DownloadRow: Download Again"}},
      {"Remove downloads from the list",
       Way::command("download", "remove"),
       {"DownloadRow: Remove from List", "DownloadsPopover: Clear"}},
      {"Open a download or its folder",
       Way::uiOnly("hands the file to Finder or its app"),
       {"DownloadRow: Open", "DownloadRow: { center.open(download) }",
        "DownloadRow: Show in Finder", "DownloadsPopover: Open Downloads Folder"}},
      {"Open the downloads list",
       Way::uiOnly("reading, not a change"),
       {"MainMenu: Downloads", "DownloadsItem: { state.downloadsOpen.toggle() }"}},
      {"Open Settings or About",
       Way::uiOnly("`vesk settings list` reads the same"),
       {"SettingsWindow: Settings…", "MainMenu: About Vesk"}},
      {"Set the search engine",
       Way::command("settings", "set"),
       {"setting: search", "SettingsView: Search engine"}},
      {"Set when Today tabs archive",
       Way::command("settings", "set"),
       {"setting: archive-after", "SettingsView: Archive Today tabs after"}},
      {"Set the quick bar shortcut",
       Way::command("settings", "set"),
       {"setting: quick-bar", "SettingsView: Quick bar shortcut"}},
      {"Set the downloads folder",
       Way::command("settings", "set"),
       {"setting: downloads", "SettingsView: Choose…", "SettingsView: Reset"}},
      {"Open Vesk at login",
       Way::command("settings", "set"),
       {"setting: open-at-login", "SettingsView: Open at login", "LoginItem: Open at Login"}},
      {"Set the location tabs report",
       Way::command("settings", "set"),
       {"setting: geo", "SettingsView: Tabs report"}},
      {"Set the host private windows browse through",
       Way::command("settings", "set"),
       {"setting: private-via"}},
      {"Allow agents",
       Way::command("settings", "set"),
       {"setting: agents", "SettingsView: Allow agents"}},
      {"Make Vesk the default browser",
       Way::uiOnly("macOS asks the Owner to confirm in its own dialog"),
       {"DefaultBrowserItem: Make Vesk the Default Browser"}},
  };
  return kCatalog;
}

const std::map<std::string, std::string>& notOwnerActions() {
  // Keyed by the exact place text, so a scan result can be looked up directly. A key here must
  // never also be a place in `catalog()`, and the tests pin the count at five. The values are
  // reasons only and are never parsed.
  static const std::map<std::string, std::string> kPlaces = {
      {"MainMenu: (title)", "MainMenu's item helper; each use is scanned by its title"},
      {"IconButton: (action: action)",
       "the shared icon button; each use is scanned by its help text"},
      {"SpaceEditor: Cancel", "closes the space editor without a change"},
      {"CommandBarView: (perform: close)", "closes the command bar without a change"},
      {"CommandBarView: { model.nextProfile() }",
       "picks the profile the command bar's next tab opens in, part of opening it"},
  };
  return kPlaces;
}

}  // namespace OwnerActions
}  // namespace vesk::commands
