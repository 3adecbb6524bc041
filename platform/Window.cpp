/*
 * Keeps window classes, live windows and a queue of posted messages in one process-wide object,
 * and connects windows to WindowBase objects. A class has to be registered before a window of it
 * is created; creation calls the class procedure at once, and WindowProcedure uses that first
 * message to bind the object. Sent messages run the procedure directly, while posted ones wait in
 * the ring buffer until DispatchPostedMessages takes them out. Procedures may call back into these
 * functions, so record pointers must not be used after one has run.
 */
#include "platform/Window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/FaultGuard.h"

namespace orvanta::platform {
namespace {

struct ClassRecord {
  std::u16string name;
  WindowProcedureFunction procedure;
  IconHandle icon;
};

struct WindowRecord {
  WindowHandle handle;
  WindowProcedureFunction procedure;
  // Set while the procedure handles kWmDestroy. The window can still be found and sent messages
  // then, but a nested DestroyWindow returns false instead of recursing.
  bool destroying;
};

struct PostedMessage {
  WindowHandle window;
  std::uint32_t message;
  WParam wparam;
  LParam lparam;
};

// The window service's state. One per process, used on the event loop's thread only.
struct WindowService {
  std::vector<ClassRecord> classes;
  std::vector<WindowRecord> windows;
  std::uintptr_t next_handle = 1;
  // Posted messages: a ring buffer that only grows (capacity is a power of two).
  std::unique_ptr<PostedMessage[]> queue;
  std::size_t queue_capacity = 0;
  std::size_t queue_head = 0;
  std::size_t queue_count = 0;
  void (*wake)() = nullptr;

  WindowRecord* FindWindow(WindowHandle handle) {
    if (handle == nullptr) return nullptr;
    for (auto& record : windows) {
      if (record.handle == handle) return &record;
    }
    return nullptr;
  }

  bool Push(const PostedMessage& posted) {
    if (queue_count == queue_capacity) {
      const std::size_t grown = queue_capacity == 0 ? 64 : queue_capacity * 2;
      std::unique_ptr<PostedMessage[]> storage(new (std::nothrow) PostedMessage[grown]);
      if (!storage) return false;
      // Unrolls the ring so that the oldest message lands in slot 0. With capacity 64 and head 60,
      // entry 4 comes from slot (60 + 4) & 63 = 0. The old buffer stays untouched until the copy
      // is complete.
      for (std::size_t i = 0; i < queue_count; ++i) {
        storage[i] = queue[(queue_head + i) & (queue_capacity - 1)];
      }
      queue = std::move(storage);
      queue_capacity = grown;
      queue_head = 0;
    }
    queue[(queue_head + queue_count) & (queue_capacity - 1)] = posted;
    ++queue_count;
    return true;
  }

  // Drops the queued messages of one window, keeping the order of the others.
  void Purge(WindowHandle window) {
    // Compacts in place: kept never exceeds i, so a write cannot overwrite an entry that is still
    // to be read. Purging A from A, B, A moves B to the head and leaves a count of 1.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queue_count; ++i) {
      const PostedMessage& m = queue[(queue_head + i) & (queue_capacity - 1)];
      if (m.window != window) queue[(queue_head + kept++) & (queue_capacity - 1)] = m;
    }
    queue_count = kept;
  }

  bool Pop(PostedMessage& posted) {
    if (queue_count == 0) return false;
    posted = queue[queue_head];
    queue_head = (queue_head + 1) & (queue_capacity - 1);
    --queue_count;
    return true;
  }
};

WindowService& Service() {
  static WindowService service;
  return service;
}

}  // namespace

bool RegisterClass(const WindowClass& window_class) {
  if (window_class.ClassName.empty() || window_class.Procedure == nullptr) return false;
  // Cut before the comparison, and cut the same way in CreateHiddenWindow, so an overlong name
  // still finds its class. Two names that differ only after character 255 count as the same.
  const std::u16string name(window_class.ClassName.substr(0, WindowBase::kClassNameRoom - 1));
  auto& classes = Service().classes;
  if (std::any_of(classes.begin(), classes.end(),
                  [&](const ClassRecord& c) { return c.name == name; })) {
    return false;
  }
  classes.push_back({name, window_class.Procedure, window_class.ClassIcon});
  return true;
}

WindowHandle CreateHiddenWindow(std::u16string_view class_name, void* create_params) {
  auto& service = Service();
  const std::u16string_view name = class_name.substr(0, WindowBase::kClassNameRoom - 1);
  WindowProcedureFunction procedure = nullptr;
  for (const auto& c : service.classes) {
    if (c.name == name) procedure = c.procedure;
  }
  if (procedure == nullptr) return nullptr;
  const auto handle = reinterpret_cast<WindowHandle>(service.next_handle++);
  // The record must exist before kWmCreate is sent, so that the procedure can already send or post
  // to its own handle.
  service.windows.push_back({handle, procedure, false});
  CreateStruct create{create_params};
  if (procedure(handle, kWmCreate, 0, reinterpret_cast<LParam>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  return handle;
}

bool DestroyWindow(WindowHandle window) {
  auto& service = Service();
  WindowRecord* record = service.FindWindow(window);
  if (record == nullptr || record->destroying) return false;
  record->destroying = true;
  const WindowProcedureFunction procedure = record->procedure;
  procedure(window, kWmDestroy, 0, 0);
  // The record may have moved while the procedure ran (windows created meanwhile).
  auto& windows = service.windows;
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [&](const WindowRecord& r) { return r.handle == window; }),
                windows.end());
  // Purging after the procedure has run also drops what it posted to its own window during
  // kWmDestroy.
  service.Purge(window);
  return true;
}

bool IsWindow(WindowHandle window) {
  return Service().FindWindow(window) != nullptr;
}

MessageResult DefWindowProc(WindowHandle, std::uint32_t, WParam, LParam) {
  return 0;
}

MessageResult SendMessage(WindowHandle window, std::uint32_t message, WParam wparam,
                          LParam lparam) {
  const WindowRecord* record = Service().FindWindow(window);
  if (record == nullptr) return 0;
  return record->procedure(window, message, wparam, lparam);
}

bool PostMessage(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  auto& service = Service();
  if (service.FindWindow(window) == nullptr) return false;
  const bool was_empty = service.queue_count == 0;
  if (!service.Push({window, message, wparam, lparam})) return false;
  // Only the step from empty to non-empty wakes the loop. When DispatchPostedMessages stops at
  // max_count with messages left, later posts do not call wake, so its caller has to arrange the
  // next round itself.
  if (was_empty && service.wake != nullptr) service.wake();
  return true;
}

int DispatchPostedMessages(int max_count) {
  auto& service = Service();
  int delivered = 0;
  PostedMessage posted{};
  // The count is tested before Pop, because a popped message is gone from the queue and would be
  // lost if the limit stopped its delivery.
  while (delivered < max_count && service.Pop(posted)) {
    const WindowRecord* record = service.FindWindow(posted.window);
    if (record == nullptr) continue;
    record->procedure(posted.window, posted.message, posted.wparam, posted.lparam);
    ++delivered;
  }
  return delivered;
}

std::size_t PostedMessageCount() {
  return Service().queue_count;
}

void SetPostedMessageWakeup(void (*wake)()) {
  Service().wake = wake;
}

// ---- Object layer -----------------------------------------------------------------------------

WindowBase::~WindowBase() {
  // The derived part is already destroyed here, so kWmDestroy reaches WindowBase::WindowProc and
  // not an override. A subclass that must handle it has to destroy its window earlier.
  if (Handle != nullptr) {
    DestroyWindow(Handle);
    Handle = nullptr;
  }
  // A window destroyed behind the object's back has already unbound it; this covers a window
  // service that could not send WM_DESTROY any more.
  WindowMap().Remove(this);
}

MessageResult WindowBase::WindowProc(std::uint32_t message, WParam wparam, LParam lparam) {
  return DefWindowProc(Handle, message, wparam, lparam);
}

void WindowBase::RegisterWindowClass() {
  (void)RegisterClass({ClassNameText(), WindowProcedure, ClassIcon});
}

void WindowBase::SetClassName(std::u16string_view name) {
  const std::size_t length = std::min(name.size(), kClassNameRoom - 1);
  std::copy_n(name.data(), length, ClassName);
  // Clears the tail of a longer earlier name and leaves at least one terminator, which
  // ClassNameText needs to find the end.
  std::fill(ClassName + length, ClassName + kClassNameRoom, u'\0');
}

std::u16string_view WindowBase::ClassNameText() const {
  return std::u16string_view(ClassName, std::char_traits<char16_t>::length(ClassName));
}

HandleMap<WindowBase>& WindowMap() {
  static HandleMap<WindowBase> map;
  return map;
}

MessageResult WindowProcedure(WindowHandle window, std::uint32_t message, WParam wparam,
                              LParam lparam) {
  // Binding comes before the lookup below, so the object's own WindowProc already receives
  // kWmCreate.
  if (message == kWmCreate && lparam != 0) {
    const auto* create = reinterpret_cast<const CreateStruct*>(lparam);
    if (auto* object = static_cast<WindowBase*>(create->CreateParams)) {
      object->Handle = window;
      WindowMap().Add(object, window);
    }
  }
  WindowBase* object = WindowMap().Find(window);
  if (object == nullptr) return DefWindowProc(window, message, wparam, lparam);
  const MessageResult result =
      CallGuarded(window, [&] { return object->WindowProc(message, wparam, lparam); });
  // Removing the pair earlier would send messages raised inside the handler to DefWindowProc. The
  // object's Handle keeps its old value; as handles are not reused, a later DestroyWindow on it
  // just returns false.
  if (message == kWmDestroy) WindowMap().Remove(object);
  return result;
}

}  // namespace orvanta::platform
