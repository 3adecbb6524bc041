#pragma once  // Hidden windows and their messages: the window service and its object layer.

// Two layers live here. The window service is the stand-in for the system's window manager:
// window classes, hidden windows with handles, a procedure per class, sent and posted messages.
// The object layer on top binds a WindowBase object to its window at WM_CREATE through the
// process-wide window map and routes every message to the object's WindowProc inside the fault
// guard (platform/FaultGuard.h). Nothing here needs Qt Widgets; posted messages are delivered by
// the event loop of platform/EventLoop.h.
//
// Everything runs on one thread, the one that runs the event loop; nothing here is locked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "util/GrowStorage.h"

namespace orvanta::platform {

/// Opaque handles. A window handle names a window of the window service (or, for the dialog
/// framework, a dialog); nullptr is "no window". Handles of destroyed windows are never reused.
struct WindowHandleTag;
using WindowHandle = WindowHandleTag*;
struct IconHandleTag;
using IconHandle = IconHandleTag*;

/// Message parameters and result, pointer-sized as the window procedures expect.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using MessageResult = std::intptr_t;

/// Message numbers.
inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmNotify = 0x004E;
inline constexpr std::uint32_t kWmInitDialog = 0x0110;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kWmUser = 0x0400;

/// What lParam of WM_CREATE points to: the creation parameter given to CreateHiddenWindow.
struct CreateStruct {
  void* CreateParams;
};

using WindowProcedureFunction = MessageResult (*)(WindowHandle window, std::uint32_t message,
                                                  WParam wparam, LParam lparam);

// ---- Window service ---------------------------------------------------------------------------

/// A window class: its name (at most 255 characters are kept), procedure and icon.
struct WindowClass {
  std::u16string_view ClassName;
  WindowProcedureFunction Procedure;
  IconHandle ClassIcon;
};

/// Registers a class. False when the name is empty, the procedure null, or a class of that
/// name (compared exactly) is already registered in this process.
bool RegisterClass(const WindowClass& window_class);
/// Creates a hidden window of a registered class. The procedure sees WM_CREATE with lParam
/// pointing to a CreateStruct holding `create_params`; when it returns -1 the window is
/// destroyed again and nullptr is returned. nullptr also for an unknown class.
WindowHandle CreateHiddenWindow(std::u16string_view class_name, void* create_params);
/// Sends WM_DESTROY to the window's procedure, then removes the window and drops the messages
/// still queued for it. False when the handle names no window (for example a second call).
bool DestroyWindow(WindowHandle window);
/// True while the handle names a window that exists.
[[nodiscard]] bool IsWindow(WindowHandle window);
/// The default processing of a message: nothing happens and the result is 0.
MessageResult DefWindowProc(WindowHandle window, std::uint32_t message, WParam wparam,
                            LParam lparam);
/// Calls the window's procedure at once and returns its result; 0 for an unknown handle.
MessageResult SendMessage(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam);
/// Queues a message for the window; the event loop delivers it later, in posting order, on
/// its thread. False (nothing queued) for an unknown handle. Queue storage is reused, so
/// posting allocates only when the queue grows beyond its largest size so far.
bool PostMessage(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam);
/// Delivers up to `max_count` queued messages (also those posted while delivering) and
/// returns how many were delivered. The event loop calls this; tests call it directly.
int DispatchPostedMessages(int max_count);
/// The number of messages waiting in the queue.
[[nodiscard]] std::size_t PostedMessageCount();
/// Installs the function called when a message is posted to an empty queue (the event loop
/// uses it to schedule DispatchPostedMessages); nullptr removes it.
void SetPostedMessageWakeup(void (*wake)());

// ---- Object layer -----------------------------------------------------------------------------

/// A table of (object, window handle) pairs. A pair whose object is null is a free slot; free
/// slots are reused first, and the table grows by kGrowthStep slots when none is free. It
/// never shrinks. Every operation scans all slots.
template <typename Object>
class HandleMap {
 public:
  static constexpr std::int32_t kGrowthStep = 8;

  /// Stores the pair in the first free slot, growing the table when there is none. Returns 1;
  /// 0 when the table cannot grow (nothing stored). There is no duplicate check.
  std::int32_t Add(Object* object, WindowHandle handle) {
    for (std::int32_t i = 0; i < capacity_; ++i) {
      if (entries_[i].object == nullptr) {
        entries_[i] = {object, handle};
        return 1;
      }
    }
    const std::int32_t slot = capacity_;
    if (!util::GrowStorage(entries_, capacity_, slot, growth_step_)) return 0;
    entries_[slot] = {object, handle};
    return 1;
  }
  /// Clears the first pair holding `object`; false when there is none.
  bool Remove(const Object* object) {
    if (object == nullptr) return false;
    for (std::int32_t i = 0; i < capacity_; ++i) {
      if (entries_[i].object == object) {
        entries_[i] = {};
        return true;
      }
    }
    return false;
  }
  /// The object of the first pair holding `handle`; nullptr when none (and for nullptr).
  [[nodiscard]] Object* Find(WindowHandle handle) const {
    if (handle == nullptr) return nullptr;
    for (std::int32_t i = 0; i < capacity_; ++i) {
      if (entries_[i].handle == handle) return entries_[i].object;
    }
    return nullptr;
  }
  [[nodiscard]] std::int32_t Capacity() const { return capacity_; }

 private:
  struct Pair {
    Object* object = nullptr;
    WindowHandle handle = nullptr;
  };
  std::unique_ptr<Pair[]> entries_;
  std::int32_t capacity_ = 0;
  std::int32_t growth_step_ = kGrowthStep;
};

/// A window object: subclasses override WindowProc. Held by value inside its owner.
class WindowBase {
 public:
  static constexpr std::size_t kClassNameRoom = 256;  // characters, terminator included

  WindowBase() = default;
  /// Destroys the window if the handle is set, then clears the handle.
  ~WindowBase();
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  /// The window's messages; the base passes them to DefWindowProc with the stored handle.
  virtual MessageResult WindowProc(std::uint32_t message, WParam wparam, LParam lparam);

  /// Registers a class named ClassName with WindowProcedure and ClassIcon. The result is not
  /// examined: a creator registers a class once per process and then creates its windows.
  void RegisterWindowClass();
  /// Copies `name` into ClassName, keeping at most 255 characters.
  void SetClassName(std::u16string_view name);
  [[nodiscard]] std::u16string_view ClassNameText() const;

  char16_t ClassName[kClassNameRoom] = {};
  IconHandle ClassIcon = nullptr;
  /// Set at WM_CREATE; the creator also stores what CreateHiddenWindow returns.
  WindowHandle Handle = nullptr;
};

/// The process-wide map of window objects bound to their windows.
HandleMap<WindowBase>& WindowMap();

/// The one procedure of every WindowBase class. At WM_CREATE it binds the creation parameter
/// (a WindowBase*) to the window; a message of a window with no bound object goes to
/// DefWindowProc. Otherwise the object's WindowProc runs inside the fault guard with the window
/// as owner (a caught fault gives 0); at WM_DESTROY the pair is removed after the handler ran.
MessageResult WindowProcedure(WindowHandle window, std::uint32_t message, WParam wparam,
                              LParam lparam);

}  // namespace orvanta::platform
