// The main window: the skinned frameless window of the window mode, its controls and states,
// and the state it shares with its worker and game session threads. Only the window thread
// calls window functions; the threads report with posted messages (WM_APP + 1 to 9).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/schedule_clock.h"
#include "app/time_left.h"
#include "config/config.h"
#include "core/progress.h"
#include "formats/manifest.h"
#include "operations/automatic_retry.h"
#include "operations/deferral_retry.h"
#include "operations/idle_release_check.h"
#include "operations/release_update.h"
#include "operations/shared_installer.h"
#include "skin/control_ids.h"
#include "skin/skin.h"

namespace valmorine {

inline constexpr UINT WM_APP_VERIFIED = WM_APP + 1;
inline constexpr UINT WM_APP_UP_TO_DATE = WM_APP + 2;
inline constexpr UINT WM_APP_FAILED = WM_APP + 3;
inline constexpr UINT WM_APP_PROGRESS = WM_APP + 4;
inline constexpr UINT WM_APP_SELF_STAGED = WM_APP + 5;
inline constexpr UINT WM_APP_PLAY_CHECKED = WM_APP + 6;
inline constexpr UINT WM_APP_PATCHER_CURRENT = WM_APP + 7;
inline constexpr UINT WM_APP_SESSION_ENDED = WM_APP + 8;
inline constexpr UINT WM_APP_DEFERRED = WM_APP + 9;
// The idle look for a new release has ended (operations/idle_release_check.h).
inline constexpr UINT WM_APP_IDLE_LOOKED = WM_APP + 10;
// A running game was refused an authorization (its record holds why).
inline constexpr UINT WM_APP_SESSION_REFUSED = WM_APP + 11;
// The preload thread's line changed, or the preload ended.
inline constexpr UINT WM_APP_PRELOAD = WM_APP + 12;

inline constexpr wchar_t main_window_class[] = L"ValmorinePatcherV1";
inline constexpr wchar_t main_window_title[] = L"Valmorine Patcher";

// One game started from the window.
struct SessionRecord {
    std::thread thread;
    std::atomic<bool> finished{false};
    std::string error;  // written by the session thread before `finished`
    // The last authorization the game was refused while it runs, for the window to show.
    std::mutex refusal_mutex;
    std::string refusal;
};

class MainWindow {
public:
    MainWindow(HINSTANCE instance, std::filesystem::path installation, Config config, std::uint32_t readiness_token);
    // Cancels what runs, then waits for the worker and for every game session.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    // Why the window could not be created (its WM_CREATE failed), or null.
    std::exception_ptr creation_failure() const { return creation_failure_; }

    // Any thread: stores the record and tells the window.
    void post_progress(const Progress& progress);

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void create();
    void command(int identifier);
    void close_request();
    LRESULT final_message(void (MainWindow::*handler)());
    void apply_pending_settings();

    // Starters (window thread).
    void start_verification();
    void start_update();
    void start_patcher_check();
    void start_play_check();
    void start_session();
    void start_idle_look();
    void start_worker(void (MainWindow::*body)());

    // Thread bodies.
    void run_verification();
    void run_update();
    void run_patcher_check();
    void run_play_check();
    void run_idle_look();
    void run_session(SessionRecord& record, std::string trusted_key);
    void run_preload(Config config, PublishedRelease live);
    // Whether a SessionsActive ends the operation with WM_APP_DEFERRED or as a failure.
    enum class Deferral { deferred, failed };
    // Runs a worker's operation and posts the final message it returns, or its failure.
    void run_guarded_worker(Deferral deferral, const std::function<UINT()>& operation);
    void post_failure(const std::string& text);

    // Handlers of the workers' messages.
    void on_verified();
    void on_up_to_date();
    void on_failed();
    void on_progress();
    void on_self_staged();
    void on_play_checked();
    void on_patcher_current();
    void on_deferred();
    void on_timer();
    void on_idle_looked();
    void idle_look_failed(const std::string& text);
    // Once a second of the schedule clock: the countdown and start of an automatic retry, and
    // the idle look for a new release.
    void on_schedule_tick();
    void update_play_hint();
    void on_preload();
    void reap_sessions();

    // The preload of an announced release, on its own thread beside the worker and the
    // sessions: it holds no lock the others need, and an update it is in the way of asks it to
    // stop (the staging lock). Started when a verification finds the installation current.
    void start_preload();

    // Game readiness and sessions (the game launch).
    bool judge_ready(const Release& release);
    std::uint32_t play_session(const std::string& trusted_key, SessionRecord& record);
    void on_session_refused();
    void show_installed_version();

    void set_busy(bool busy);
    void show_failure(const std::string& text);
    void set_text(int identifier, const std::wstring& text);
    void set_text_utf8(int identifier, const std::string& text);
    void join_worker();
    bool cancelled() const { return cancel_requested_.load(); }

    HINSTANCE instance_;
    Config config_;
    std::filesystem::path installation_;
    std::uint32_t readiness_token_;
    HWND window_ = nullptr;
    HWND progress_bar_ = nullptr;
    Skin skin_;

    // Shared with the worker and the sessions.
    std::atomic<bool> cancel_requested_{false};
    std::mutex state_mutex_;
    std::string error_text_;
    Progress progress_;
    SharedInstaller installer_;
    Release manifest_;
    std::string manifest_signature_;
    std::string installed_label_;  // of the release installed when the verification ran
    std::string news_, events_, status_text_, website_;
    std::uint64_t to_fetch_ = 0;     // what the last verification found to download
    std::optional<std::string> newer_label_;  // the idle look found this release published
    std::string patcher_failure_;     // why the last verification left the patcher as it is
    std::wstring handover_notice_;     // the last patcher hand-over's outcome, shown once; window thread
    bool skip_patcher_step_ = false;  // set before a verification starts: its hand-over failed

    // Window thread only.
    bool busy_ = false;
    bool ready_ = false;
    bool deferred_ = false;
    bool close_requested_ = false;
    bool server_verified_ = false;
    std::optional<Config> pending_settings_;  // saved, waiting for the running operation to end
    std::exception_ptr creation_failure_;
    DeferralRetry deferral_retry_;
    // Which worker runs: a failure is retried by itself only after a verification or an update.
    enum class Operation { none, verification, update, patcher_check, play_check, idle_look };
    Operation running_ = Operation::none;
    ScheduleClock schedule_clock_;
    AutomaticRetry automatic_retry_;
    IdleReleaseCheck idle_check_;
    TimeLeft time_left_;
    int queued_command_ = 0;     // a button pressed during the idle look, run when it ends
    bool minimised_ = false;
    bool patcher_current_ = false;  // the running verification follows a patcher check that found nothing
    std::chrono::steady_clock::time_point operation_start_{};
    std::thread worker_;
    std::list<SessionRecord> sessions_;

    // The preload thread and what it shows: written under state_mutex_, then WM_APP_PRELOAD.
    std::thread preload_;
    std::atomic<bool> preload_finished_{false};
    std::atomic<bool> preload_stop_{false};
    std::wstring preload_line_;
};

}  // namespace valmorine
