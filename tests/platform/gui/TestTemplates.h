/*
 * Builds one dialog template in memory through chained calls that return the builder itself. The
 * control calls end in Add, which appends a row to a vector, so the order of calls is the order of
 * controls. Icon and List then complete the row that was just appended. Get attaches the rows to
 * the template and hands out a pointer to the builder's own member, so it belongs after the last
 * control call.
 */
#pragma once  // Small dialog templates for the framework tests, built row by row.

#include <span>
#include <vector>

#include "resources/DialogTemplate.h"

namespace orvanta::test {

namespace style = resources::style;
using resources::ControlKind;

inline constexpr std::uint32_t kButtonStyle = style::kVisible | style::kTabStop;

class TemplateBuilder {
 public:
  // Size can replace the 200 by 100 default. The number, caption, font and style have no setter
  // and stay as set here.
  explicit TemplateBuilder(std::int32_t number, std::u16string_view caption = u"Test dialog") {
    dialog_.Number = number;
    dialog_.Caption = caption;
    dialog_.FontName = u"WenQuanYi Micro Hei";
    dialog_.FontPointSize = 9;
    dialog_.Style = style::kPopup | style::kCaption | style::kSysMenu | style::kModalFrame;
    dialog_.Width = 200;
    dialog_.Height = 100;
  }
  TemplateBuilder& Size(std::int16_t width, std::int16_t height) {
    dialog_.Width = width;
    dialog_.Height = height;
    return *this;
  }
  // The style is stored as passed: neither the child bit nor a bit that goes with the kind is
  // added. A DefaultButton row therefore differs from a Button row in Kind alone, not in Style.
  // Image and ColumnWidths are left at their defaults.
  TemplateBuilder& Add(std::int32_t id, ControlKind kind, std::u16string_view text, std::int16_t x,
                       std::int16_t y, std::int16_t width, std::int16_t height,
                       std::uint32_t control_style = kButtonStyle) {
    controls_.push_back({id, kind, ClassOf(kind), control_style, text, x, y, width, height});
    return *this;
  }
  TemplateBuilder& Button(std::int32_t id, std::u16string_view text, std::int16_t x,
                          std::int16_t y) {
    return Add(id, ControlKind::PushButton, text, x, y, 50, 14);
  }
  TemplateBuilder& DefaultButton(std::int32_t id, std::u16string_view text, std::int16_t x,
                                 std::int16_t y) {
    return Add(id, ControlKind::DefaultPushButton, text, x, y, 50, 14);
  }
  TemplateBuilder& Static(std::int32_t id, std::u16string_view text, std::int16_t x, std::int16_t y,
                          std::int16_t width = 60, std::int16_t height = 9) {
    return Add(id, ControlKind::Static, text, x, y, width, height, style::kVisible);
  }
  /// An icon control showing the image numbered `image` (resources/Images.h).
  TemplateBuilder& Icon(std::int32_t id, std::int32_t image, std::int16_t x, std::int16_t y) {
    Add(id, ControlKind::Icon, u"", x, y, 21, 20, style::kVisible | style::kStaticIcon);
    // back() is the icon's row because Add has just pushed it; another push in between would put
    // the image on the wrong control.
    controls_.back().Image = image;
    return *this;
  }
  TemplateBuilder& Edit(std::int32_t id, std::int16_t x, std::int16_t y,
                        std::uint32_t extra_style = 0) {
    return Add(id, ControlKind::Edit, u"", x, y, 60, 12,
               style::kVisible | style::kTabStop | style::kBorder | extra_style);
  }
  TemplateBuilder& Check(std::int32_t id, std::u16string_view text, std::int16_t x,
                         std::int16_t y) {
    return Add(id, ControlKind::AutoCheckBox, text, x, y, 60, 10);
  }
  // A given extra_style replaces kComboDropDownList instead of adding to it, so a caller that
  // passes other bits must also name the combo type it wants.
  TemplateBuilder& Combo(std::int32_t id, std::int16_t x, std::int16_t y,
                         std::uint32_t extra_style = style::kComboDropDownList) {
    return Add(id, ControlKind::ComboBox, u"", x, y, 60, 60,
               style::kVisible | style::kTabStop | extra_style);
  }

  /// A list view in report mode whose text is its column titles; `widths` must outlive the
  /// template.
  TemplateBuilder& List(std::int32_t id, std::u16string_view titles, std::int16_t x, std::int16_t y,
                        std::int16_t width, std::int16_t height,
                        std::span<const std::int16_t> widths) {
    Add(id, ControlKind::ListView, titles, x, y, width, height,
        style::kVisible | style::kTabStop | style::kBorder | style::kListReport |
            style::kListSingleSelection);
    controls_.back().ColumnWidths = widths;
    return *this;
  }

  /// The template; valid while this builder lives and is not changed.
  const resources::DialogTemplate* Get() {
    // Done on each call, so rows added after one Get need another Get to become part of the
    // template.
    dialog_.Controls = controls_;
    return &dialog_;
  }

 private:
  // Icons share the Static class and are told apart by kind and style. Kinds without a case fall
  // through to Button, which suits push buttons, check boxes and group boxes; a new kind of
  // another class needs its own case.
  static std::u16string_view ClassOf(ControlKind kind) {
    switch (kind) {
      case ControlKind::Edit:
        return u"Edit";
      case ControlKind::ComboBox:
        return u"ComboBox";
      case ControlKind::Static:
      case ControlKind::Icon:
        return u"Static";
      case ControlKind::DateTimePicker:
        return u"SysDateTimePick32";
      case ControlKind::ListView:
        return u"SysListView32";
      default:
        return u"Button";
    }
  }

  resources::DialogTemplate dialog_{};
  std::vector<resources::ControlTemplate> controls_;
};

}  // namespace orvanta::test
