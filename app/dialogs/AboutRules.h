#pragma once  // What the About box shows and which of its texts act as links.

#include <cstddef>
#include <string_view>

#include "resources/ResourceIds.h"

namespace orvanta::dialogs {

/// Control ids of the About box (template 112).
namespace about_id = resources::about_id;

/// The translator line of the About box, decided by the language file's two translator texts.
struct TranslatorLine {
  bool Shown;   // the label and the name are visible (a name is given)
  bool IsLink;  // the name is drawn as a link, takes the hand cursor and opens the address
};

/// Whether `address` is a web address ("http://" or "https://", any letter case): the only kind
/// the translator's name opens. A language file comes from anyone; the program must not open
/// a local file or a handler of another scheme from it.
[[nodiscard]] constexpr bool IsWebAddress(std::u16string_view address) {
  auto starts_with = [address](std::u16string_view prefix) {
    if (address.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char16_t c = address[i];
      const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
      if (lower != prefix[i]) return false;
    }
    return true;
  };
  return starts_with(u"http://") || starts_with(u"https://");
}

/// Hidden without a name. A link only when it is shown and a web address is given: a hidden name
/// never reacts to the mouse, and a name never opens anything but a web page.
[[nodiscard]] constexpr TranslatorLine DecideTranslatorLine(std::u16string_view name,
                                                            std::u16string_view address) {
  const bool shown = !name.empty();
  return {shown, shown && IsWebAddress(address)};
}

/// Whether a control of the About box is a link: the address line always, the translator's name
/// when its line says so.
[[nodiscard]] constexpr bool IsAboutLink(int control_id, TranslatorLine line) {
  return control_id == about_id::kLink || (control_id == about_id::kTranslatorName && line.IsLink);
}

/// How many pixels the manual link's line (and the box with it) grows so that its whole text
/// shows: none when the template's `line_width` holds the `text_width` already. A path does not
/// wrap, and a cut one names no file.
[[nodiscard]] constexpr int LinkGrowth(int line_width, int text_width) {
  return text_width > line_width ? text_width - line_width : 0;
}

}  // namespace orvanta::dialogs
