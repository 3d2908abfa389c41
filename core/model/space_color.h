#pragma once
// The colours a space can take, in the order the space editor offers them; how each is drawn
// is in spaces_file.h.

#include <array>
#include <string_view>

namespace vesk::model::SpaceColor {

/// The colour names in the order the space editor offers them.
inline constexpr std::array<std::string_view, 8> palette = {"blue",   "purple", "pink",  "red",
                                                            "orange", "yellow", "green", "gray"};

}  // namespace vesk::model::SpaceColor
