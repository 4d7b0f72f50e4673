#include "basic/event.h"

namespace {
// Events fire on the thread that owns the emitter (the torrent library's thread among them),
// so each thread keeps its own receiver.
thread_local void* g_current_slot_receiver = nullptr;
}  // namespace

void SetCurrentSlotReceiver(void* receiver) { g_current_slot_receiver = receiver; }

void* GetCurrentSlotReceiver() { return g_current_slot_receiver; }
