#pragma once
// How an agent's name ("client@place") is shown to the Owner: known clients by their product
// name, the place only when it is not the home folder; and which names an agent may take.

#include <string>
#include <string_view>

namespace vesk::agent::AgentName {

/// What a client without a name is filed under (it sees every agent tab); no agent takes it.
inline constexpr std::string_view kUnnamed = "unnamed";

/// The refusal of a name `valid` refuses.
inline constexpr std::string_view kNameRule =
    "Vesk agent names are 1 to 60 letters, digits and the characters - _ . @";

/// Whether `name` may name an agent: 1 to 60 of a-z A-Z 0-9 "-_.@", other than `kUnnamed`.
bool valid(std::string_view name);

/// Keeps each character of a-z A-Z 0-9 "-_.@", replaces every other user-perceived
/// character with one "-", keeps the first 60; "mcp" when nothing is left.
std::string clean(std::string_view text);

/// The known client's shown name, with " · " and the place when the place is neither empty
/// nor `home`; an unknown client's name unchanged.
std::string display(const std::string& name, const std::string& home);

/// The label without the agent's name: `display` of the name when the label is the name, the
/// rest after "name · " when it begins so, else the label.
std::string without(const std::string& name, const std::string& label);

/// The same, with `home` given instead of the user's home folder's last component.
std::string without(const std::string& name, const std::string& label, const std::string& home);

/// The label's part before the first " · " (all of it when there is none).
std::string client(const std::string& label);

/// The last component of the user's home folder, as `display` takes it.
std::string homeName();

}  // namespace vesk::agent::AgentName
