#include "app/dialogs/MainDialogRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

namespace orvanta::dialogs {
namespace {

// An address in network byte order from its four octets.
std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // Lays the octets out in memory in the order given, whatever the machine's byte order. Building
  // the number with shifts, first octet highest, would reverse them on a little-endian machine.
  return std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{a, b, c, d});
}

std::vector<std::u16string> TextsOf(const AddressList& list) {
  std::vector<std::u16string> texts;
  for (const auto& item : list.Items) texts.push_back(item.Text);
  return texts;
}

TEST(MainDialogRules, BufferSizeIsClampedAsAnUnsignedNumber) {
  struct Case {
    const char* name;
    std::int32_t entered;
    std::uint32_t kept;
  };
  // The comparison is unsigned: -5 becomes 4,294,967,291, which is above the maximum and gives
  // 16384, not the minimum of 64. Zero, as read from an empty field, is raised to 64.
  const Case kCases[] = {
      {"empty_or_not_a_number_reads_0", 0, 64},
      {"below_the_minimum", 10, 64},
      {"minimum", 64, 64},
      {"inside", 300, 300},
      {"list_maximum", 4096, 4096},
      {"maximum", 16384, 16384},
      {"above_the_maximum", 16385, 16384},
      {"negative_is_a_huge_unsigned_number", -5, 16384},
      {"most_negative", std::numeric_limits<std::int32_t>::min(), 16384},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClampBufferSizeKb(c.entered), c.kept);
  }
}

TEST(MainDialogRules, AddressTextIsDottedDecimalInNetworkOrder) {
  EXPECT_EQ(AddressText(Ip(192, 168, 0, 5)), u"192.168.0.5");
  EXPECT_EQ(AddressText(Ip(10, 0, 0, 2)), u"10.0.0.2");
  EXPECT_EQ(AddressText(0), u"0.0.0.0");
  EXPECT_EQ(AddressText(Ip(255, 255, 255, 255)), u"255.255.255.255");
}

TEST(MainDialogRules, AddressListIsSortedByTextAndSelectsTheSavedAddress) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> table;
    std::uint32_t saved;
    std::vector<std::u16string> texts;
    // An index into the sorted list, not into the table. It is -1 when the list is empty, and 0
    // when the saved address is not listed.
    int selected;
  };
  const Case kCases[] = {
      {"text_order_not_table_order",
       {Ip(192, 168, 0, 5), Ip(10, 0, 0, 2)},
       Ip(192, 168, 0, 5),
       {u"10.0.0.2", u"192.168.0.5"},
       1},
      {"text_order_is_not_numeric_order",
       {Ip(10, 0, 0, 2), Ip(10, 0, 0, 10), Ip(9, 1, 1, 1)},
       Ip(10, 0, 0, 2),
       {u"10.0.0.10", u"10.0.0.2", u"9.1.1.1"},
       1},
      {"loopback_and_zero_are_left_out",
       {Ip(127, 0, 0, 1), 0, Ip(172, 16, 1, 1)},
       Ip(172, 16, 1, 1),
       {u"172.16.1.1"},
       0},
      {"other_loopback_addresses_are_listed", {Ip(127, 0, 1, 1)}, 0, {u"127.0.1.1"}, 0},
      {"saved_address_missing_selects_item_0",
       {Ip(192, 168, 0, 5), Ip(10, 0, 0, 2)},
       Ip(10, 9, 9, 9),
       {u"10.0.0.2", u"192.168.0.5"},
       0},
      {"saved_loopback_is_not_selectable",
       {Ip(127, 0, 0, 1), Ip(192, 168, 0, 5), Ip(10, 0, 0, 2)},
       Ip(127, 0, 0, 1),
       {u"10.0.0.2", u"192.168.0.5"},
       0},
      {"unparsable_saved_address_selects_item_0",
       {Ip(192, 168, 0, 5), Ip(10, 0, 0, 2)},
       0xFFFFFFFFu,
       {u"10.0.0.2", u"192.168.0.5"},
       0},
      {"empty_table_selects_nothing", {}, Ip(10, 0, 0, 2), {}, -1},
      {"only_loopback_selects_nothing", {Ip(127, 0, 0, 1)}, 0, {}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AddressList list = BuildAddressList(c.table, c.saved);
    EXPECT_EQ(TextsOf(list), c.texts);
    EXPECT_EQ(list.Selected, c.selected);
    // Catches a sort that moves the texts without their addresses.
    for (const auto& item : list.Items) EXPECT_EQ(AddressText(item.Address), item.Text);
  }
}

TEST(MainDialogRules, AddressListWithIpv6AddressesAndTheSavedChoice) {
  // The parse result is dereferenced unchecked, so the literals used here must be valid IPv6
  // addresses.
  const auto v6 = [](const char* text) { return *platform::ParseIPv6Address(text); };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> table;
    std::vector<platform::Ipv6Address> table6;
    std::uint32_t saved;
    std::u16string saved6;
    std::vector<std::u16string> texts;
    int selected;
  };
  // A saved IPv6 address is matched by value, not spelling: 2001:0DB8:0:0:0:0:0:7 finds
  // 2001:db8::7. Both families share one text order, so "2001:db8::10" precedes "2001:db8::2" and
  // "fe80::1" follows the addresses that begin with a digit.
  const Case kCases[] = {
      {"both_families_in_one_text_order",
       {Ip(192, 168, 0, 5), Ip(10, 0, 0, 2)},
       {v6("fe80::1"), v6("2001:db8::7")},
       Ip(192, 168, 0, 5),
       u"",
       {u"10.0.0.2", u"192.168.0.5", u"2001:db8::7", u"fe80::1"},
       1},
      {"saved_ipv6_choice_wins",
       {Ip(10, 0, 0, 2)},
       {v6("2001:db8::7")},
       Ip(10, 0, 0, 2),
       u"2001:db8::7",
       {u"10.0.0.2", u"2001:db8::7"},
       1},
      {"saved_ipv6_in_another_spelling",
       {Ip(10, 0, 0, 2)},
       {v6("2001:db8::7")},
       0,
       u"2001:0DB8:0:0:0:0:0:7",
       {u"10.0.0.2", u"2001:db8::7"},
       1},
      {"saved_ipv6_gone_falls_back_to_the_ipv4_address",
       {Ip(10, 0, 0, 2), Ip(172, 16, 0, 1)},
       {v6("2001:db8::7")},
       Ip(172, 16, 0, 1),
       u"2001:db8::99",
       {u"10.0.0.2", u"172.16.0.1", u"2001:db8::7"},
       1},
      {"unspecified_and_loopback_left_out_duplicates_once",
       {},
       {v6("::"), v6("::1"), v6("fe80::1"), v6("fe80::1")},
       0,
       u"::1",
       {u"fe80::1"},
       0},
      {"only_ipv6_and_nothing_saved_selects_item_0",
       {Ip(127, 0, 0, 1)},
       {v6("2001:db8::2"), v6("2001:db8::10")},
       0,
       u"",
       {u"2001:db8::10", u"2001:db8::2"},
       0},
      {"garbage_saved_ipv6_is_no_choice",
       {Ip(10, 0, 0, 2)},
       {v6("2001:db8::7")},
       Ip(10, 0, 0, 2),
       u"not an address",
       {u"10.0.0.2", u"2001:db8::7"},
       0},
      {"nothing_at_all", {}, {v6("::1")}, 0, u"::1", {}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AddressList list = BuildAddressList(c.table, c.table6, c.saved, c.saved6);
    EXPECT_EQ(TextsOf(list), c.texts);
    EXPECT_EQ(list.Selected, c.selected);
    for (const auto& item : list.Items) {
      EXPECT_EQ(item.Ipv6, item.Text.find(u':') != std::u16string::npos);
      // For an IPv6 item both sides become empty, so the text is compared for IPv4 items alone.
      EXPECT_EQ(item.Ipv6 ? u"" : AddressText(item.Address), item.Ipv6 ? u"" : item.Text);
      // Zero can mark an IPv6 item because the list has no entry for 0.0.0.0.
      EXPECT_EQ(item.Address == 0, item.Ipv6);
    }
  }
  EXPECT_EQ(CanonicalIpv6Text(u"0:0::1"), u"::1");
  EXPECT_EQ(CanonicalIpv6Text(u"10.0.0.1"), u"");
  // An empty result means "not an IPv6 address". The foreign letter must cause a refusal: if it
  // were merely dropped, "::1" would remain and pass as valid.
  EXPECT_EQ(CanonicalIpv6Text(u"::\u00e41"), u"");
}

bool EnabledOf(const std::array<ControlEnabling, 19>& table, int id) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [id](const ControlEnabling& e) { return e.Id == id; });
  EXPECT_NE(it, table.end()) << "control " << id << " is not managed";
  return it != table.end() && it->Enabled;
}

TEST(MainDialogRules, EnablingFollowsTheCaptureStateAndTheAutoDeleteSwitch) {
  using namespace main_id;
  const int kIdleOnly[] = {
      kAdvanced,   kAddress,     kSaveFolder,     kPrefix,     kChooseFolder,
      kOpenFolder, kStart,       kAutoOpenFolder, kAbout,      kCaptureFlv,
      kCaptureWmv, kCaptureRtsp, kCaptureMms,     kCaptureSwf, kCaptureWmvStreams,
      kAutoDelete, kStartBrowser};
  struct Case {
    const char* name;
    bool capturing;
    std::uint32_t auto_delete;
    bool idle_controls, stop, size_field;
  };
  const Case kCases[] = {
      {"idle_auto_delete_off", false, 0, true, false, false},
      {"idle_auto_delete_on", false, 1, true, false, true},
      {"idle_any_non_zero_counts_as_on", false, 7, true, false, true},
      {"capturing_auto_delete_off", true, 0, false, true, false},
      {"capturing_auto_delete_on", true, 1, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto table = MainDialogEnabling(c.capturing, c.auto_delete);
    for (const int id : kIdleOnly) {
      SCOPED_TRACE(id);
      EXPECT_EQ(EnabledOf(table, id), c.idle_controls);
    }
    EXPECT_EQ(EnabledOf(table, kStop), c.stop);
    EXPECT_EQ(EnabledOf(table, kAutoDeleteSize), c.size_field);
    // Exit is never disabled, so it is never in the table.
    EXPECT_TRUE(std::none_of(table.begin(), table.end(),
                             [](const ControlEnabling& e) { return e.Id == kExit; }));
  }
}

TEST(MainDialogRules, StartHandsTheSettingsKeyLogElseTheEnvironmentsAndTheSettingsPrograms) {
  struct Case {
    const char* name;
    std::u16string key_log;
    std::u16string programs;
    const char* environment;
    tls::KeyLogSource source;
    std::vector<std::string> files;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"setting",
       u"/home/用户/keys.log",
       u"curl;; Web Content",
       "/tmp/env.log",
       tls::KeyLogSource::Configured,
       {"/home/用户/keys.log"},
       {"curl", "Web Content"}},
      {"environment",
       u"",
       u"",
       "/tmp/env.log",
       tls::KeyLogSource::Environment,
       {"/tmp/env.log"},
       {}},
      {"none", u"", u" ; ", nullptr, tls::KeyLogSource::None, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    settings::CaptureSettings s;
    s.TlsKeyLogFile = c.key_log;
    s.OnlyPrograms = c.programs;
    const session::CaptureInputs inputs = CaptureInputsOf(s, c.environment);
    EXPECT_EQ(inputs.KeyLogs.Source, c.source);
    EXPECT_EQ(inputs.KeyLogs.Files, c.files);
    EXPECT_EQ(inputs.Programs.Names(), c.names);
  }
}

}  // namespace
}  // namespace orvanta::dialogs
