// handles_signals(): the main interpreter's main thread, found once.
#include "bodies/signals.hpp"

#include <Python.h>

#include <atomic>

#include "binding/ref.hpp"

namespace viroved {

bool handles_signals() noexcept {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) return false;
  // Cached after the first successful lookup; 0 means unknown, so a lookup that yields 0 is
  // retried next call. Relaxed ordering suffices because every storing thread writes the same
  // ident.
  static std::atomic<unsigned long> main_thread{0};  // 0: not known yet
  unsigned long main = main_thread.load(std::memory_order_relaxed);
  if (main == 0) {
    Ref threading = Ref::steal(PyImport_ImportModule("threading"));
    Ref thread = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
    Ref ident = thread ? Ref::steal(PyObject_GetAttrString(thread.get(), "ident")) : Ref();
    main = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
    // A failure anywhere in the chain (import, call, attribute or conversion) is cleared and
    // answered with false, and nothing is cached.
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    main_thread.store(main, std::memory_order_relaxed);
  }
  return PyThread_get_thread_ident() == main;
}

}  // namespace viroved
