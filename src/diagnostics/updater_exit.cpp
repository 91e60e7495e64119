/*
 * Keeps one process-wide atomic flag, so one thread can set it while another reads it without a
 * lock.
 */
#include "diagnostics/updater_exit.h"

#include <atomic>

namespace pallacor::diagnostics {

namespace {
std::atomic<bool> g_updater_exit_requested{false};
}

void set_updater_exit_requested() { g_updater_exit_requested.store(true); }
bool updater_exit_requested() { return g_updater_exit_requested.load(); }

}  // namespace pallacor::diagnostics
