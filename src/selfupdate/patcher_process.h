// The processes of a self-update: how a patcher starts another one, and the two named events
// by which the old patcher, the helper and the new patcher answer each other.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/handles.h"

namespace valmorine {

// The running executable's full path ("Chemin executable inaccessible").
std::filesystem::path own_executable_path();

// Starts `"<executable>" <arguments>` in the working folder, inheriting nothing; returns the
// process handle ("Redemarrage du patcher impossible").
UniqueHandle start_patcher_process(const std::filesystem::path& executable, std::wstring_view arguments,
                                   const std::filesystem::path& working_folder);

// "Local\ValmorineSelfParent_<pid>": the helper asks the old patcher to exit.
std::wstring self_parent_event_name(std::uint32_t old_patcher_id);
// "Local\ValmorineSelfReady_<pid>": the new patcher tells the helper it runs.
std::wstring self_ready_event_name(std::uint32_t helper_id);

// The waiting side makes the event: manual reset, not signalled. Empty on failure, and when
// an event of that name already exists; the caller names the failure.
UniqueHandle create_self_event(const std::wstring& name);

// The other side only opens an existing event, with the right to set it, and sets it. False
// when no such event exists (its creator is gone).
bool signal_self_event(const std::wstring& name);

// Held by the helper copy for its whole run: "Local\ValmorineSelfHandOver_<installation
// identity>". While it is held, another start of the patcher must not begin a check of its own
// (it would run, or hand over to, the executable being confirmed). Empty when another process
// holds it already.
UniqueHandle hold_hand_over(const std::filesystem::path& installation);
// True while a helper of the installation holds it.
bool hand_over_in_progress(const std::filesystem::path& installation);

// Whether this session can open a window at all (a display-less session cannot).
bool session_has_display();

enum class HandoffWait { signalled, process_ended, timed_out };

// Waits for the first of the event and the end of the process, at most `milliseconds`; a
// failed wait counts as running out of time.
HandoffWait wait_for_signal_or_exit(HANDLE event, HANDLE process, DWORD milliseconds);

}  // namespace valmorine
