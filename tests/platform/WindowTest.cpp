/*
 * Tests the window layer from the bottom up: the map from handles to objects, the class registry,
 * the window procedure and the queue of posted messages. A class has to be registered before a
 * window of it can be made; CreateHiddenWindow then hands over the object, WM_CREATE binds it to
 * the handle in WindowMap, later messages reach its WindowProc, and destruction removes the entry.
 * Map, classes and queue are shared by the whole process, so each test that registers a class uses
 * a name of its own.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::platform {
namespace {

// Makes a handle that names no real window. It serves for lookups by value and must not be
// dereferenced.
WindowHandle FakeHandle(std::uintptr_t n) {
  return reinterpret_cast<WindowHandle>(n);
}

struct Dummy {};

TEST(HandleMap, GrowsByEightReusesFreeSlotsAndNeverShrinks) {
  HandleMap<Dummy> map;
  // Eight objects fill the first block and the ninth brings the capacity to 16. Removing one
  // leaves eight in use, the next eight fill all 16 slots, and the eighteenth object forces the
  // step to 24.
  Dummy objects[18];
  EXPECT_EQ(map.Capacity(), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(map.Add(&objects[i], FakeHandle(100 + i)), 1);
  EXPECT_EQ(map.Capacity(), 8);
  EXPECT_EQ(map.Add(&objects[8], FakeHandle(108)), 1);  // the ninth pair grows the map
  EXPECT_EQ(map.Capacity(), 16);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(map.Find(FakeHandle(100 + i)), &objects[i]) << i;

  EXPECT_TRUE(map.Remove(&objects[3]));
  EXPECT_EQ(map.Find(FakeHandle(103)), nullptr);
  for (int i = 9; i < 17; ++i) EXPECT_EQ(map.Add(&objects[i], FakeHandle(100 + i)), 1);
  EXPECT_EQ(map.Capacity(), 16);  // slot 3 was reused before growing: all 16 in use
  EXPECT_EQ(map.Find(FakeHandle(109)), &objects[9]);
  EXPECT_EQ(map.Add(&objects[17], FakeHandle(117)), 1);
  EXPECT_EQ(map.Capacity(), 24);
  EXPECT_EQ(map.Find(FakeHandle(117)), &objects[17]);

  // Object 3 was removed further up, so its call finds nothing here; the results are not checked.
  for (auto& object : objects) map.Remove(&object);
  EXPECT_EQ(map.Capacity(), 24);  // no shrinking
  EXPECT_EQ(map.Find(FakeHandle(100)), nullptr);
}

TEST(HandleMap, MissingHandlesAndObjectsChangeNothing) {
  HandleMap<Dummy> map;
  Dummy a, b;
  map.Add(&a, FakeHandle(1));
  struct Case {
    const char* name;
    WindowHandle handle;
  };
  const Case kCases[] = {{"unknown_handle", FakeHandle(2)}, {"null_handle", nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map.Find(c.handle), nullptr);
  }
  EXPECT_FALSE(map.Remove(&b));
  // Seven of the eight slots are empty here. A null object must not match one of them and be
  // reported as removed.
  EXPECT_FALSE(map.Remove(nullptr));
  EXPECT_EQ(map.Find(FakeHandle(1)), &a);
  EXPECT_TRUE(map.Remove(&a));
  EXPECT_FALSE(map.Remove(&a));  // the second removal finds nothing
}

TEST(HandleMap, TheFirstOfDuplicatePairsWins) {
  HandleMap<Dummy> map;
  Dummy a, b;
  map.Add(&a, FakeHandle(5));
  map.Add(&b, FakeHandle(5));
  // Both pairs are stored and the earlier one is found. Once a is removed, the same handle leads
  // to b.
  EXPECT_EQ(map.Find(FakeHandle(5)), &a);
  map.Remove(&a);
  EXPECT_EQ(map.Find(FakeHandle(5)), &b);
}

// A window object that records what reached it.
struct Received {
  std::uint32_t message;
  WParam wparam;
  LParam lparam;
};

class RecordingWindow : public WindowBase {
 public:
  MessageResult WindowProc(std::uint32_t message, WParam wparam, LParam lparam) override {
    // Logged before the message is handled, so messages that go on to the base class show up as
    // well.
    log.push_back({message, wparam, lparam});
    // The value 42 shows a test that the answer came from this override and not from the default
    // processing, which gives 0.
    if (message == kWmUser + 1) return 42;
    return WindowBase::WindowProc(message, wparam, lparam);
  }
  std::vector<Received> log;
};

// Registers a uniquely named class for one test.
std::u16string RegisterTestClass(const char16_t* name) {
  // Registering needs only the class name, so a short-lived object does it. The class stays
  // registered after that object is gone.
  RecordingWindow prototype;
  prototype.SetClassName(name);
  prototype.RegisterWindowClass();
  return std::u16string(name);
}

TEST(WindowClass, RegistersOncePerName) {
  EXPECT_TRUE(RegisterClass({u"OnceClass", WindowProcedure, nullptr}));
  // A name that is already taken is refused, and so are an empty name and a missing procedure.
  EXPECT_FALSE(RegisterClass({u"OnceClass", WindowProcedure, nullptr}));
  EXPECT_FALSE(RegisterClass({u"", WindowProcedure, nullptr}));
  EXPECT_FALSE(RegisterClass({u"NoProcedure", nullptr, nullptr}));
  EXPECT_EQ(CreateHiddenWindow(u"NeverRegistered", nullptr), nullptr);
}

TEST(WindowBase, ClassNameKeepsAtMost255Characters) {
  RecordingWindow window;
  // A longer name is cut to 255 characters, not rejected. The short name set afterwards replaces
  // it completely and leaves no tail.
  window.SetClassName(std::u16string(300, u'x'));
  EXPECT_EQ(window.ClassNameText().size(), 255u);
  window.SetClassName(u"short");
  EXPECT_EQ(window.ClassNameText(), u"short");
}

TEST(WindowProcedure, BindsAtCreateRoutesAndUnbindsAtDestroy) {
  const auto name = RegisterTestClass(u"BindClass");
  RecordingWindow window;
  // The object travels as the creation parameter of WM_CREATE and is bound before that message is
  // passed on. This is why Handle is set and the log already holds WM_CREATE when the call
  // returns.
  const WindowHandle handle = CreateHiddenWindow(name, &window);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(window.Handle, handle);
  EXPECT_EQ(WindowMap().Find(handle), &window);
  ASSERT_EQ(window.log.size(), 1u);
  EXPECT_EQ(window.log[0].message, kWmCreate);

  EXPECT_EQ(SendMessage(handle, kWmUser + 1, 7, 9), 42);
  EXPECT_EQ(SendMessage(handle, kWmUser + 2, 0, 0), 0);  // base: the default processing

  EXPECT_TRUE(DestroyWindow(handle));
  EXPECT_EQ(window.log.back().message, kWmDestroy);  // the handler ran before unbinding
  EXPECT_EQ(WindowMap().Find(handle), nullptr);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(DestroyWindow(handle));
  // The window is already gone, so the object is left without a handle for its destructor to act
  // on.
  window.Handle = nullptr;
}

TEST(WindowProcedure, MessagesBeforeCreateGoToTheDefaultProcessing) {
  RecordingWindow window;
  // A RecordingWindow would have answered 42; the 0 comes from the default processing, as this
  // handle was never bound.
  EXPECT_EQ(WindowProcedure(FakeHandle(0xdead), kWmUser + 1, 0, 0), 0);
  EXPECT_TRUE(window.log.empty());
  // WM_CREATE without a creation parameter binds nothing.
  CreateStruct empty{nullptr};
  EXPECT_EQ(WindowProcedure(FakeHandle(0xbeef), kWmCreate, 0, reinterpret_cast<LParam>(&empty)), 0);
  EXPECT_EQ(WindowMap().Find(FakeHandle(0xbeef)), nullptr);
}

TEST(WindowBase, DestructionDestroysTheWindow) {
  const auto name = RegisterTestClass(u"DestructClass");
  // Declared outside the block so that its value can still be looked up once the window object is
  // gone.
  WindowHandle handle = nullptr;
  {
    RecordingWindow window;
    handle = CreateHiddenWindow(name, &window);
    ASSERT_TRUE(IsWindow(handle));
  }
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(WindowMap().Find(handle), nullptr);
}

TEST(PostedMessages, ArriveInOrderAndNotAfterTheWindowIsGone) {
  const auto name = RegisterTestClass(u"PostClass");
  RecordingWindow first, second;
  const WindowHandle a = CreateHiddenWindow(name, &first);
  const WindowHandle b = CreateHiddenWindow(name, &second);
  // Both logs hold a WM_CREATE by now, which would upset the counts below.
  first.log.clear();
  second.log.clear();

  // More than the queue's first capacity, interleaved, so the ring buffer wraps and grows.
  int left_for_a = 0;
  for (int i = 0; i < 150; ++i) {
    // Messages 0 to 9 are delivered at i == 40: b gets 0, 3, 6 and 9, and a gets the other six. Of
    // the 140 that remain, 94 are for a.
    if (i >= 10 && i % 3 != 0) ++left_for_a;
    ASSERT_TRUE(PostMessage(i % 3 == 0 ? b : a, kWmUser + 51, static_cast<WParam>(i), i));
    if (i == 40) {
      // Taking ten out in the middle moves the start of the queue forward, so later posts reach
      // the wrapped part.
      EXPECT_EQ(DispatchPostedMessages(10), 10);
    }
  }
  EXPECT_EQ(PostedMessageCount(), 140u);
  EXPECT_TRUE(first.log.size() + second.log.size() == 10u);
  DestroyWindow(b);
  // Destroying b takes its 46 waiting messages out of the queue, so the count falls from 140 to
  // 94.
  EXPECT_EQ(PostedMessageCount(), static_cast<std::size_t>(left_for_a));
  // DestroyWindow has just sent b a WM_DESTROY; that entry must not pass for a late delivery.
  second.log.clear();
  // What was still queued for b is dropped, not delivered.
  EXPECT_EQ(DispatchPostedMessages(1000), left_for_a);
  EXPECT_TRUE(second.log.empty());
  // 94 delivered now and six in the first round make 100.
  ASSERT_EQ(first.log.size(), static_cast<std::size_t>(left_for_a) + 6u);
  int previous = -1;
  for (const auto& r : first.log) {
    // The numbers have gaps where b's messages were, so they are checked for rising, not for being
    // consecutive.
    EXPECT_GT(static_cast<int>(r.wparam), previous);
    EXPECT_EQ(static_cast<LParam>(r.wparam), r.lparam);
    previous = static_cast<int>(r.wparam);
  }
  EXPECT_FALSE(PostMessage(b, kWmUser, 0, 0));
  EXPECT_FALSE(PostMessage(nullptr, kWmUser, 0, 0));
  EXPECT_EQ(PostedMessageCount(), 0u);
}

}  // namespace
}  // namespace orvanta::platform
