// The serialisation every exported path function wraps its call in (worker modes).
#pragma once

// Holds the API lock when a thread-safe worker-mode start published one.
void mx_api_lock();
void mx_api_unlock();
// Worker modes: makes the engine thread leave its cycle and holds "worker" until leave.
void mx_api_enter();
void mx_api_leave();
bool mx_api_worker_thread_running();
