/*
 * Holds the catalogue to its rules and checks it against the command table and the settings keys.
 * It checks the counts per kind, unique names and non-empty places, and that each command way
 * names exactly one row. It also checks that setting places use keys `settings set` accepts and go
 * through that command, and that no place is both an action and a non-action. It further checks
 * that literal place text survives and that ways compare by kind and payload.
 */
#include "core/commands/owner_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/commands/command_table.h"
#include "core/model/vesk_settings.h"

namespace vesk::commands {
namespace {

using Kind = OwnerAction::Way::Kind;

TEST(OwnerActions, CountsByWay) {
  const auto& catalog = OwnerActions::catalog();
  ASSERT_EQ(catalog.size(), 68u);
  auto count = [&](Kind kind) {
    return std::count_if(catalog.begin(), catalog.end(),
                         [&](const OwnerAction& action) { return action.way.kind == kind; });
  };
  // The two kinds add up to the 68 entries. Adding an `owed` entry fails until `owedBaseline` is
  // raised to match.
  EXPECT_EQ(count(Kind::command), 45);
  EXPECT_EQ(count(Kind::uiOnly), 23);
  EXPECT_EQ(count(Kind::adr), 0);
  EXPECT_EQ(count(Kind::owed), OwnerActions::owedBaseline);
  std::set<std::string> names;
  for (const OwnerAction& action : catalog) {
    SCOPED_TRACE(action.name);
    EXPECT_TRUE(names.insert(action.name).second);
    EXPECT_FALSE(action.places.empty());
    if (action.way.kind == Kind::uiOnly) {
      EXPECT_FALSE(action.way.reason.empty());
    }
  }
}

TEST(OwnerActions, EveryCommandWayFindsExactlyOneRow) {
  for (const OwnerAction& action : OwnerActions::catalog()) {
    if (action.way.kind != Kind::command) continue;
    SCOPED_TRACE(action.name);
    auto rows = std::count_if(CommandTable::commands().begin(), CommandTable::commands().end(),
                              [&](const VeskCommand& row) {
                                return row.group == action.way.group && row.verb == action.way.verb;
                              });
    // Zero means the way names a group and verb the table lacks. Two would mean that duplicate
    // rows exist.
    EXPECT_EQ(rows, 1);
  }
}

TEST(OwnerActions, SettingPlacesNameKeysThatSettingsSetTakes) {
  std::set<std::string> keys(model::VeskSettings::keys.begin(), model::VeskSettings::keys.end());
  keys.insert(OwnerActions::otherSettings.begin(), OwnerActions::otherSettings.end());
  int settingActions = 0;
  for (const OwnerAction& action : OwnerActions::catalog()) {
    SCOPED_TRACE(action.name);
    bool namesSetting = false;
    for (const std::string& place : action.places) {
      if (!place.starts_with("setting: ")) continue;
      namesSetting = true;
      // `substr(9)` strips the nine characters of "setting: ", so "setting: geo" is checked as
      // "geo". The accepted keys are the settings record's keys plus `otherSettings`.
      EXPECT_TRUE(keys.contains(place.substr(9))) << place;
    }
    if (!namesSetting) continue;
    ++settingActions;
    EXPECT_EQ(action.way, OwnerAction::Way::command("settings", "set"));
  }
  // Eight catalogue entries name a setting, and every one of them must use exactly
  // `Way::command("settings", "set")`.
  EXPECT_EQ(settingActions, 8);
}

TEST(OwnerActions, NoPlaceIsBothAnActionAndNone) {
  ASSERT_EQ(OwnerActions::notOwnerActions().size(), 5u);
  for (const OwnerAction& action : OwnerActions::catalog()) {
    for (const std::string& place : action.places) {
      EXPECT_FALSE(OwnerActions::notOwnerActions().contains(place)) << place;
    }
  }
}

TEST(OwnerActions, PlacesKeepTheirLiteralText) {
  const auto& catalog = OwnerActions::catalog();
  // Entry 0 holds one backslash before the parenthesis, entry 42 holds escaped quotes, and entry 5
  // ends in a backslash inside the key symbol.
  EXPECT_EQ(catalog[0].places[2], "MainMenu: New \\(profile.name) Window");
  EXPECT_EQ(catalog[42].places[1],
            "ExtensionButton: (Browser.shared.isPinned(ext) ? \"Unpin from Address Bar\" : \"Pin "
            "to Address Bar\")");
  EXPECT_EQ(catalog[5].places[1], "SidebarView: Hide sidebar (⌘\\)");
}

TEST(OwnerActions, WaysAreEqualOnlyWithEqualCaseAndPayload) {
  using Way = OwnerAction::Way;
  EXPECT_EQ(Way::command("tab", "move"), Way::command("tab", "move"));
  EXPECT_NE(Way::command("tab", "move"), Way::command("tab", std::nullopt));
  EXPECT_NE(Way::command("tab", "move"), Way::command("pin", "move"));
  EXPECT_EQ(Way::uiOnly("x"), Way::uiOnly("x"));
  EXPECT_NE(Way::uiOnly("x"), Way::uiOnly("y"));
  EXPECT_EQ(Way::adr(3), Way::adr(3));
  EXPECT_NE(Way::adr(3), Way::adr(4));
  EXPECT_EQ(Way::owed(), Way::owed());
  // Kinds without a payload, or with an empty or zero one, still differ by kind alone.
  EXPECT_NE(Way::owed(), Way::uiOnly(""));
  EXPECT_NE(Way::owed(), Way::adr(0));
}

}  // namespace
}  // namespace vesk::commands
