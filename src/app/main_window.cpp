#include "app/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <utility>

#include "app/settings_dialog.h"
#include "app/window_texts.h"
#include "core/error.h"
#include "core/text.h"
#include "core/version.h"
#include "files/safe_paths.h"
#include "install/installer.h"
#include "operations/failure_advice.h"
#include "operations/window_operations.h"
#include "selfupdate/handover_record.h"
#include "selfupdate/self_handoff.h"
#include "skin/format_bytes.h"
#include "skin/paint_rules.h"
#include "state/patcher_log.h"
#include "state/session_lock.h"

namespace valmorine {
namespace {

constexpr UINT_PTR retry_timer = 1;
constexpr UINT retry_period_ms = 2000;
// Ticks the countdown of an automatic retry and the idle look, once a second of their clock.
constexpr UINT_PTR schedule_timer = 2;

constexpr wchar_t ready_text[] = L"Client v\u00e9rifi\u00e9 \u2014 pr\u00eat \u00e0 jouer";
constexpr wchar_t analysing_text[] = L"Analyse des fichiers install\u00e9s\u2026";
constexpr wchar_t play_hint_text[] = L"Cliquez \u00e0 nouveau pour ouvrir un autre client.";

// One row of the control table in create(): identifier, rectangle, skin kind, and the flag
// add_control receives for a button. An identifier of 0 marks the progress bar, which is made by
// another call and reached by its handle.
struct ControlSpec {
    int id;
    int left, top, width, height;
    int kind;
    bool button;
};

}  // namespace

// No window exists yet: window_ is filled in by WM_NCCREATE, and the texts gathered here wait as
// UTF-8 until create() puts them in controls.
MainWindow::MainWindow(HINSTANCE instance, std::filesystem::path installation, Config config,
                       std::uint32_t readiness_token)
    : instance_(instance),
      config_(std::move(config)),
      installation_(std::move(installation)),
      readiness_token_(readiness_token) {
    // Reads config_ and not the parameter, which has already been moved from.
    const LauncherTexts texts = initial_launcher_texts(config_.website);
    news_ = texts.news;
    events_ = texts.events;
    status_text_ = texts.status_text;
    website_ = texts.website;
}

MainWindow::~MainWindow() {
    cancel_requested_ = true;
    preload_stop_ = true;
    if (worker_.joinable()) worker_.join();
    if (preload_.joinable()) preload_.join();
    // The process lives on, without a window, until every game started from it has ended;
    // what those games' sessions report still reaches the log.
    for (SessionRecord& session : sessions_) {
        if (session.thread.joinable()) session.thread.join();
        if (session.error.empty()) continue;
        try {
            append_log(installation_, session.error);
        } catch (...) {
            // Best effort: nothing is left to show it with.
        }
    }
}

// Static entry point that finds the MainWindow behind a window handle and forwards the message to
// handle(). Standard exceptions stop here, because they must not travel through the system code
// that called the procedure.
LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // The object comes in through the last argument of CreateWindowEx. The handle is stored at
        // once because handle() uses window_ during WM_CREATE, before CreateWindowEx has returned
        // it.
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE; no object is
    // attached at that point.
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    try {
        return self->handle(message, wparam, lparam);
    } catch (const std::exception& failure) {
        if (message == WM_CREATE) {
            // A window that could not be built is not shown: the failure ends the window mode.
            self->creation_failure_ = std::current_exception();
            // Returning -1 from WM_CREATE makes Windows destroy the window and CreateWindowEx
            // return null. The exception is saved first because the WM_DESTROY that follows tests
            // it.
            return -1;
        }
        self->show_failure(exception_text(failure));
        return 0;
    }
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: create(); return 0;
        case WM_PAINT: {
            PaintSession paint(window_);
            skin_.paint_background(paint.dc());
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_SIZE:
            if (wparam == SIZE_MINIMIZED) {
                minimised_ = true;
                return 0;
            }
            // A player who comes back to the window wants to know whether a release came.
            if (std::exchange(minimised_, false)) idle_check_.restored();
            skin_.layout();
            return 0;
        case WM_DRAWITEM:
            if (skin_.paint_control(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam))) return 1;
            break;
        case WM_NOTIFY:
            if (skin_.handle_notify(*reinterpret_cast<const NMHDR*>(lparam))) return 0;
            break;
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCHITTEST: {
            POINT point{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
            ScreenToClient(window_, &point);
            RECT client{};
            GetClientRect(window_, &client);
            // The top band of the art drags the window.
            if (point.y >= 0 && point.y < client.right * 146 / 1600) return HTCAPTION;
            break;
        }
        case WM_TIMER:
            if (wparam == retry_timer) {
                on_timer();
                return 0;
            }
            if (wparam == schedule_timer) {
                on_schedule_tick();
                return 0;
            }
            break;
        case WM_COMMAND: {
            const int identifier = LOWORD(wparam);
            if (identifier >= id_verify && identifier <= id_close) command(identifier);
            return 0;
        }
        case WM_CLOSE: close_request(); return 0;
        case WM_DESTROY:
            // A window whose creation failed ends nothing: the failure is shown in a box, which
            // a pending quit message would close at once.
            if (!creation_failure_) PostQuitMessage(0);
            return 0;
        case WM_APP_VERIFIED: return final_message(&MainWindow::on_verified);
        case WM_APP_UP_TO_DATE: return final_message(&MainWindow::on_up_to_date);
        case WM_APP_FAILED: return final_message(&MainWindow::on_failed);
        case WM_APP_PROGRESS: on_progress(); return 0;
        case WM_APP_SELF_STAGED: return final_message(&MainWindow::on_self_staged);
        case WM_APP_PLAY_CHECKED: return final_message(&MainWindow::on_play_checked);
        case WM_APP_PATCHER_CURRENT: return final_message(&MainWindow::on_patcher_current);
        case WM_APP_SESSION_ENDED: reap_sessions(); return 0;
        case WM_APP_SESSION_REFUSED: on_session_refused(); return 0;
        case WM_APP_DEFERRED: return final_message(&MainWindow::on_deferred);
        case WM_APP_IDLE_LOOKED: return final_message(&MainWindow::on_idle_looked);
        case WM_APP_PRELOAD: on_preload(); return 0;
        default: break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

void MainWindow::create() {
    skin_.load(window_, instance_);
    const std::wstring patcher = L"Patcher v" + std::to_wstring(patcher_version);
    const std::wstring place = L"Installation : " + installation_.wstring();
    struct Text {
        ControlSpec spec;
        std::wstring text;
    };
    const Text controls[] = {
        {{id_minimise, 1475, 25, 46, 36, kind_title_button, true}, L"\u2014"},
        {{id_close, 1523, 25, 46, 36, kind_title_button, true}, L"\u00d7"},
        {{id_server, 1139, 246, 388, 48, kind_server, false}, L"Connexion au serveur de mises \u00e0 jour\u2026"},
        {{id_versions, 1139, 298, 388, 68, kind_versions, false}, L"Install\u00e9e : inconnue\nDisponible : inconnue"},
        {{id_phase, 1139, 373, 388, 28, kind_phase, false}, L"V\u00e9rification en cours\t\u2014"},
        {{0, 1148, 414, 365, 12, 0, false}, L""},  // the progress bar
        {{id_files, 1139, 450, 388, 28, kind_body, false}, analysing_text},
        {{id_network, 1139, 486, 388, 28, kind_secondary, false}, L"R\u00e9seau : 0 octet"},
        {{id_step, 1139, 523, 388, 48, kind_step, false}, L"Pr\u00eat \u00e0 v\u00e9rifier le client"},
        {{id_verify, 1138, 575, 219, 44, kind_button, true}, L"V\u00e9rifier / r\u00e9parer"},
        {{id_cancel, 1374, 575, 151, 44, kind_button, true}, L"Annuler"},
        {{id_patcher_version, 1139, 658, 176, 31, kind_secondary, false}, patcher},
        {{id_patcher_update, 1331, 659, 193, 39, kind_button, true}, L"Mettre \u00e0 jour"},
        {{id_play, 1121, 745, 423, 101, kind_play, true}, L"JOUER"},
        // Shown only while a game started from here runs and JOUER can open another.
        {{id_play_hint, 1130, 853, 415, 28, kind_secondary, false}, L""},
        // The panels fit texts of up to 180 bytes: they take a smaller font when needed, and the
        // status has two lines. Each rectangle is the one the skin frames
        // (src/skin/art/draw_skin.py): a text fitted to a larger one would run past its frame.
        {{id_news, 65, 768, 475, 58, kind_panel_text, false}, utf8_to_utf16(news_)},
        {{id_events, 608, 768, 470, 70, kind_panel_text, false}, utf8_to_utf16(events_)},
        {{id_status, 65, 834, 475, 40, kind_panel_note, false}, utf8_to_utf16(status_text_)},
        {{id_game_folder, 151, 910, 182, 42, kind_bar_button, true}, L"Dossier du jeu"},
        {{id_logs, 351, 910, 145, 42, kind_bar_button, true}, L"Journaux"},
        {{id_settings, 507, 910, 181, 42, kind_bar_button, true}, L"Param\u00e8tres"},
        {{id_website, 702, 910, 199, 42, kind_bar_button, true}, L"Site Valmorine"},
        {{id_installation, 971, 909, 548, 42, kind_secondary, false}, place},
    };
    for (const Text& control : controls) {
        const ControlSpec& s = control.spec;
        if (s.id == 0) {
            progress_bar_ = skin_.add_progress_bar(s.left, s.top, s.width, s.height);
            SendMessageW(progress_bar_, PBM_SETRANGE32, 0, 1000);
        } else {
            skin_.add_control(s.id, control.text, s.left, s.top, s.width, s.height, s.kind, s.button);
        }
    }
    website_ = config_.website;
    EnableWindow(GetDlgItem(window_, id_website), !website_.empty());
    skin_.layout();
    set_busy(false);
    SetTimer(window_, retry_timer, retry_period_ms, nullptr);
    SetTimer(window_, schedule_timer, schedule_clock_.second_ms(), nullptr);
    // What became of the last patcher hand-over, shown once (the new version confirmed itself
    // before this window was made).
    if (const auto handover = take_unshown_handover(installation_)) handover_notice_ = handover_text(*handover);
    PostMessageW(window_, WM_COMMAND, id_verify, 0);
}

void MainWindow::command(int identifier) {
    const bool players_operation = identifier == id_verify || identifier == id_play ||
                                   identifier == id_patcher_update || identifier == id_settings;
    if (players_operation && running_ == Operation::idle_look) {
        // The look is only a background check and the client stays verified: it is stopped
        // (within one short wait, even while the server holds its answer), and what the player
        // asked for runs as soon as it has ended.
        queued_command_ = identifier;
        cancel_requested_ = true;
        return;
    }
    // The player acts: the window stops trying again by itself.
    if (players_operation || identifier == id_cancel) automatic_retry_.stop();
    switch (identifier) {
        case id_verify:
            if (!busy_) start_verification();
            break;
        case id_play:
            if (!busy_ && ready_) start_play_check();
            break;
        case id_cancel:
            cancel_requested_ = true;
            set_text(id_step, L"Annulation demand\u00e9e\u2026");
            break;
        case id_game_folder:
            ShellExecuteW(window_, L"open", installation_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            break;
        case id_logs:
            ShellExecuteW(window_, L"open", (installation_ / L".valmorine").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            break;
        case id_patcher_update:
            if (!busy_) start_patcher_check();
            break;
        case id_website: {
            std::string website;
            {
                std::lock_guard lock(state_mutex_);
                website = website_;
            }
            if (!website.empty()) {
                ShellExecuteW(window_, L"open", utf8_to_utf16(website).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            }
            break;
        }
        case id_settings: {
            if (busy_) break;
            // The dialog edits a copy: a worker may start behind it (the retry of a deferred
            // update) and use the window's configuration until it ends.
            Config edited = config_;
            if (open_settings_dialog(window_, instance_, edited, installation_)) {
                pending_settings_ = std::move(edited);
                // What runs now was started with the old settings: it is stopped, and the
                // verification with the new ones follows its final message.
                if (busy_) cancel_requested_ = true;
                apply_pending_settings();
            }
            break;
        }
        case id_minimise: ShowWindow(window_, SW_MINIMIZE); break;
        case id_close: SendMessageW(window_, WM_CLOSE, 0, 0); break;
        default: break;
    }
}

// Runs the handler of a worker's last message, then gives saved settings their chance. For
// example, settings saved during a verification raise the cancel flag; on_verified then returns
// without starting an update, busy_ is false, and the new verification starts from here.
LRESULT MainWindow::final_message(void (MainWindow::*handler)()) {
    (this->*handler)();
    apply_pending_settings();
    return 0;
}

// Makes the saved settings current and verifies again with them. If a condition fails they stay
// pending for the next final message. IsWindow is tested because the handler that just ran may
// have destroyed the window.
void MainWindow::apply_pending_settings() {
    // Only between operations: the configuration and the installation object are the worker's
    // while it runs.
    if (!pending_settings_ || busy_ || close_requested_ || !IsWindow(window_)) return;
    config_ = std::move(*pending_settings_);
    // Moving out of an optional leaves it engaged, so without this reset the same settings would
    // be applied again after the next operation.
    pending_settings_.reset();
    installer_.forget();
    {
        std::lock_guard lock(state_mutex_);
        website_ = config_.website;
    }
    ready_ = false;
    start_verification();
}

// Closes at once when idle. During an operation it only records the wish, and the handler of the
// final message destroys the window after joining the worker; new handlers of that sort must test
// close_requested_ too.
void MainWindow::close_request() {
    if (busy_) {
        close_requested_ = true;
        cancel_requested_ = true;
        set_text(id_step, L"Fermeture apr\u00e8s arr\u00eat de l\u2019op\u00e9ration\u2026");
        return;
    }
    DestroyWindow(window_);
}

void MainWindow::set_busy(bool busy) {
    busy_ = busy;
    EnableWindow(GetDlgItem(window_, id_verify), !busy);
    EnableWindow(GetDlgItem(window_, id_patcher_update), !busy);
    EnableWindow(GetDlgItem(window_, id_settings), !busy);
    EnableWindow(GetDlgItem(window_, id_cancel), busy);
    EnableWindow(GetDlgItem(window_, id_play), !busy && ready_);
    update_play_hint();
}

void MainWindow::update_play_hint() {
    const bool another = !sessions_.empty() && IsWindowEnabled(GetDlgItem(window_, id_play));
    set_text(id_play_hint, another ? play_hint_text : L"");
}

void MainWindow::set_text(int identifier, const std::wstring& text) {
    SetWindowTextW(GetDlgItem(window_, identifier), text.c_str());
}

void MainWindow::set_text_utf8(int identifier, const std::string& text) { set_text(identifier, display_text(text)); }

void MainWindow::show_failure(const std::string& text) {
    ready_ = false;
    // A failure of the window's own handling while a worker runs leaves the window busy: the
    // worker's final message ends the operation.
    set_busy(worker_.joinable());
    skin_.set_attention(true);
    set_text(id_step, failure_lines(text));
    if (const auto left = automatic_retry_.left(schedule_clock_.now())) set_text(id_network, retry_countdown_line(*left));
    set_text(id_phase, L"Op\u00e9ration interrompue");
    // A check that never reached the files does not stay announced as running.
    if (GetWindowTextLengthW(GetDlgItem(window_, id_files)) > 0) {
        wchar_t files[64] = {};
        GetWindowTextW(GetDlgItem(window_, id_files), files, 64);
        if (std::wstring_view(files) == analysing_text) set_text(id_files, L"Fichiers non v\u00e9rifi\u00e9s");
    }
    // The indicator follows the last exchange with the server, not only the last manifest.
    const FailureKind kind = advice_for(text).kind;
    if (!server_verified_) {
        set_text(id_server, L"V\u00e9rification du serveur \u00e9chou\u00e9e");
    } else if (kind == FailureKind::network || kind == FailureKind::server || kind == FailureKind::publication) {
        set_text(id_server, L"Serveur de mises \u00e0 jour : \u00e9change interrompu");
    }
    try {
        append_log(installation_, text);
    } catch (...) {
        // The log is best effort; the window already shows the failure.
    }
}

// Waits for the worker to end; a second call does nothing. After it, what the worker wrote is
// visible to this thread, which is why handlers read manifest_ without the mutex.
void MainWindow::join_worker() {
    if (worker_.joinable()) worker_.join();
}

// Starters ------------------------------------------------------------------------------------

void MainWindow::start_worker(void (MainWindow::*body)()) {
    // Cleared before the thread exists, otherwise a new worker would find the previous operation's
    // cancellation.
    cancel_requested_ = false;
    set_busy(true);
    // Assigning to a std::thread that is still joinable terminates the process, so the earlier
    // worker must have been joined before this point.
    worker_ = std::thread(body, this);
}

void MainWindow::start_idle_look() {
    // Quiet: the buttons keep their state, a game can still be started (the click stops the
    // look and runs at its end), and nothing of the window changes unless a new release is found.
    cancel_requested_ = false;
    busy_ = true;
    running_ = Operation::idle_look;
    worker_ = std::thread(&MainWindow::run_idle_look, this);
}

void MainWindow::start_verification() {
    if (busy_) return;
    ready_ = false;
    deferred_ = false;
    skin_.set_attention(false);
    server_verified_ = false;
    SendMessageW(progress_bar_, PBM_SETPOS, 0, 0);
    set_text(id_phase, L"V\u00e9rification en cours\t\u2014");
    set_text(id_files, analysing_text);
    set_text(id_network, L"R\u00e9seau : 0 octet");
    set_text(id_server, L"Serveur de mises \u00e0 jour : connexion en cours\u2026");
    operation_start_ = std::chrono::steady_clock::now();
    to_fetch_ = 0;
    running_ = Operation::verification;
    start_worker(&MainWindow::run_verification);
    set_text(id_step, L"V\u00e9rification du manifeste sign\u00e9\u2026");
}

void MainWindow::start_update() {
    operation_start_ = std::chrono::steady_clock::now();
    time_left_.reset();
    running_ = Operation::update;
    start_worker(&MainWindow::run_update);
    set_text(id_step, L"Pr\u00e9paration de la mise \u00e0 jour\u2026");
}

void MainWindow::start_patcher_check() {
    if (busy_) return;
    ready_ = false;
    operation_start_ = std::chrono::steady_clock::now();
    running_ = Operation::patcher_check;
    start_worker(&MainWindow::run_patcher_check);
    set_text(id_step, L"V\u00e9rification de la nouvelle version du patcher\u2026");
}

void MainWindow::start_play_check() {
    running_ = Operation::play_check;
    start_worker(&MainWindow::run_play_check);
    set_text(id_step, L"Derni\u00e8re v\u00e9rification avant de rejoindre le jeu\u2026");
}

void MainWindow::start_session() {
    reap_sessions();
    SessionRecord& record = sessions_.emplace_back();
    record.thread = std::thread(&MainWindow::run_session, this, std::ref(record), config_.public_key);
    set_text(id_step, L"Session lanc\u00e9e \u2014 JOUER permet d'ouvrir un autre client dans cette installation.");
    update_play_hint();
}

// Handlers ------------------------------------------------------------------------------------

void MainWindow::on_verified() {
    join_worker();
    running_ = Operation::none;
    set_busy(false);
    server_verified_ = true;
    std::string news, events, status;
    {
        std::lock_guard lock(state_mutex_);
        news = news_;
        events = events_;
        status = status_text_;
    }
    set_text_utf8(id_status, status);
    set_text_utf8(id_news, news);
    set_text_utf8(id_events, events);
    set_text(id_server, L"Serveur de mises \u00e0 jour : connect\u00e9, manifeste v\u00e9rifi\u00e9");
    {
        std::lock_guard lock(state_mutex_);
        EnableWindow(GetDlgItem(window_, id_website), !website_.empty());
    }
    if (close_requested_) {
        DestroyWindow(window_);
        return;
    }
    if (cancelled()) {
        set_text(id_step, L"V\u00e9rification annul\u00e9e");
        return;
    }
    set_text(id_versions, versions_text(installed_label_, manifest_.label));
    set_text(id_step, L"Serveur connect\u00e9 \u2014 installation des fichiers n\u00e9cessaires");
    start_update();
}

void MainWindow::on_up_to_date() {
    join_worker();
    running_ = Operation::none;
    automatic_retry_.stop();
    idle_check_.idle_from(schedule_clock_.now());
    const bool patcher_current = std::exchange(patcher_current_, false);
    try {
        ready_ = judge_ready(manifest_);
    } catch (const std::exception& failure) {
        show_failure(exception_text(failure));
        if (close_requested_) DestroyWindow(window_);
        return;
    }
    set_busy(false);
    std::wstring step = ready_ ? ready_text
                               : L"Client v\u00e9rifi\u00e9. Moteur natif ou ressources de d\u00e9marrage manquants "
                                 L"dans la publication.";
    {
        std::lock_guard lock(state_mutex_);
        // First, so that the two lines of the step always show it.
        // The outcome of a hand-over comes before the patcher step's failure that follows from it.
        if (!handover_notice_.empty()) {
            step = handover_notice_ + L"\n" + step;
        } else if (!patcher_failure_.empty()) {
            step = L"Patcher non mis \u00e0 jour : " + display_text(patcher_failure_) + L"\n" + step;
        }
    }
    handover_notice_.clear();
    set_text(id_step, step);
    // The player who asked for a new patcher learns, beside the button, that there is none.
    if (patcher_current) set_text(id_patcher_version, L"Patcher v" + std::to_wstring(patcher_version) + L" \u00e0 jour");
    set_text(id_versions, versions_text(manifest_.label, manifest_.label));
    std::uint64_t size = 0;
    for (const FileEntry& file : manifest_.files) size += file.size;
    set_text(id_files, L"Client install\u00e9 : " + format_bytes(size));
    set_text(id_network, L"\u00c0 t\u00e9l\u00e9charger : 0 octet");
    set_text(id_phase, L"Fichiers v\u00e9rifi\u00e9s\t100 %");
    SendMessageW(progress_bar_, PBM_SETPOS, 1000, 0);
    if (close_requested_) {
        DestroyWindow(window_);
        return;
    }
    start_preload();
}

void MainWindow::on_failed() {
    join_worker();
    const Operation failed = std::exchange(running_, Operation::none);
    std::string text;
    {
        std::lock_guard lock(state_mutex_);
        text = error_text_;
    }
    if (failed == Operation::idle_look) {
        idle_look_failed(text);
        return;
    }
    patcher_current_ = false;
    // A failure of the network or the server is tried again by itself, with growing waits; one
    // of the player's files, disk or action waits for the player.
    const bool again = (failed == Operation::verification || failed == Operation::update) && !cancelled() &&
                       !close_requested_ && retried_automatically(advice_for(text).kind);
    if (again) {
        automatic_retry_.failed(schedule_clock_.now());
    } else {
        automatic_retry_.stop();
    }
    if (failed == Operation::verification) show_installed_version();
    show_failure(text);
    // A new version whose first check fails still says once what became of its hand-over.
    if (!handover_notice_.empty()) {
        set_text(id_step, handover_notice_ + L"\n" + failure_lines(text));
        handover_notice_.clear();
    }
    if (close_requested_) DestroyWindow(window_);
}

void MainWindow::on_progress() {
    Progress progress;
    {
        std::lock_guard lock(state_mutex_);
        progress = progress_;
    }
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::seconds> left;
    if (running_ == Operation::update) left = time_left_.sample(now, progress.done, progress.total);
    const ProgressTexts texts = progress_texts(progress, now - operation_start_, left);
    // The verification's check of the files has no byte counts to show: "0 octet / 0 octet"
    // would read as an empty update.
    if (progress.total == 0 && running_ == Operation::verification) {
        set_text(id_files, analysing_text);
    } else {
        set_text(id_files, texts.files);
    }
    set_text(id_network, texts.network);
    set_text(id_phase, texts.phase);
    set_text_utf8(id_step, progress.text);
    SendMessageW(progress_bar_, PBM_SETPOS, static_cast<WPARAM>(texts.bar), 0);
}

void MainWindow::on_self_staged() {
    join_worker();
    running_ = Operation::none;
    set_busy(false);
    if (cancelled() || close_requested_) {
        set_text(id_step, L"Mise \u00e0 jour du programme annul\u00e9e avant remplacement");
        if (close_requested_) DestroyWindow(window_);
        return;
    }
    try {
        // Blocks this thread for at most the helper's 15 s answer.
        launch_self_helper(installation_);
    } catch (const SessionsActive&) {
        PostMessageW(window_, WM_APP_DEFERRED, 0, 0);
        return;
    } catch (const std::exception& failure) {
        // The old patcher stays: the client is checked as it is, so that it can still be played.
        show_failure(exception_text(failure));
        {
            std::lock_guard lock(state_mutex_);
            patcher_failure_ = exception_text(failure);
        }
        skip_patcher_step_ = true;
        start_verification();
        return;
    }
    DestroyWindow(window_);
}

void MainWindow::on_play_checked() {
    join_worker();
    running_ = Operation::none;
    set_busy(false);
    if (close_requested_ || cancelled()) {
        DestroyWindow(window_);
        return;
    }
    start_session();
}

void MainWindow::on_patcher_current() {
    join_worker();
    running_ = Operation::none;
    set_busy(false);
    if (close_requested_) {
        DestroyWindow(window_);
        return;
    }
    set_text(id_step, L"Patcher \u00e0 jour \u2014 v\u00e9rification du client");
    start_verification();
    // This line gives way to the verification's within a moment: the patcher's own line says
    // it once the client is checked.
    patcher_current_ = true;
}

void MainWindow::on_deferred() {
    join_worker();
    running_ = Operation::none;
    automatic_retry_.stop();
    patcher_current_ = false;
    // What waits for the games to end: the size of the update the verification found.
    std::uint64_t waiting = 0;
    {
        std::lock_guard lock(state_mutex_);
        waiting = to_fetch_;
    }
    if (waiting != 0) {
        set_text(id_files, L"Mise \u00e0 jour en attente : " + format_bytes(waiting));
        set_text(id_network, L"\u00c0 t\u00e9l\u00e9charger : " + format_bytes(waiting));
    } else {
        set_text(id_files, L"Mise \u00e0 jour en attente");
    }
    SendMessageW(progress_bar_, PBM_SETPOS, 0, 0);
    ready_ = false;
    deferred_ = true;
    set_busy(false);
    skin_.set_attention(true);
    set_text(id_phase, L"Mise \u00e0 jour diff\u00e9r\u00e9e");
    set_text(id_step, L"Vos parties continuent.\nFermez-les : reprise automatique ensuite.");
    if (close_requested_) DestroyWindow(window_);
}

void MainWindow::on_timer() {
    // A tick during an operation is dropped, so a retry cannot start a second worker.
    if (!deferred_ || busy_) return;
    const DeferralTick tick = deferral_retry_.tick([&] { return sessions_active(installation_); });
    // A failure leaves deferred_ set, so later ticks keep trying.
    if (tick.failure) show_failure(*tick.failure);
    if (tick.start_verification) start_verification();
}

void MainWindow::on_schedule_tick() {
    if (busy_ || close_requested_) return;
    const auto now = schedule_clock_.now();
    if (automatic_retry_.pending()) {
        if (automatic_retry_.take_due(now)) {
            start_verification();
        } else {
            set_text(id_network, retry_countdown_line(automatic_retry_.left(now).value_or(std::chrono::seconds{0})));
        }
        return;
    }
    // Only a window that verified a release looks for the next one; after a failure the player,
    // or the automatic retry, acts first.
    if (!deferred_ && !manifest_.text.empty() && idle_check_.take_due(now)) start_idle_look();
}

void MainWindow::on_idle_looked() {
    join_worker();
    running_ = Operation::none;
    busy_ = false;
    idle_check_.idle_from(schedule_clock_.now());
    if (close_requested_) {
        DestroyWindow(window_);
        return;
    }
    std::optional<std::string> newer;
    {
        std::lock_guard lock(state_mutex_);
        newer = std::exchange(newer_label_, std::nullopt);
    }
    set_text(id_server, L"Serveur de mises \u00e0 jour : connect\u00e9, manifeste v\u00e9rifi\u00e9");
    const int queued = std::exchange(queued_command_, 0);
    if (newer) {
        // The new release is shown, then verified and installed at once, or shown as waiting
        // while games run (the update defers). A JOUER pressed meanwhile would start the old
        // client: the release goes first.
        set_text(id_versions, versions_text(manifest_.label, *newer));
        start_verification();
        return;
    }
    // A release announced since the last look is preloaded like one seen by a verification.
    start_preload();
    if (queued != 0) command(queued);
}

void MainWindow::idle_look_failed(const std::string& text) {
    busy_ = false;
    idle_check_.idle_from(schedule_clock_.now());
    if (close_requested_) {
        DestroyWindow(window_);
        return;
    }
    // The client stays verified and playable; only the indicator says that the server did not
    // answer this time.
    const FailureKind kind = advice_for(text).kind;
    if (kind == FailureKind::network || kind == FailureKind::server || kind == FailureKind::publication)
        set_text(id_server, L"Serveur de mises \u00e0 jour : \u00e9change interrompu");
    const int queued = std::exchange(queued_command_, 0);
    if (queued != 0) command(queued);
}

void MainWindow::show_installed_version() {
    // A verification that never reached the server still knows what is installed here.
    try {
        const std::string installed = installer_.made(installation_, config_).load_installed().label;
        const std::wstring available = manifest_.label.empty() ? L"inconnue" : display_text(manifest_.label);
        set_text(id_versions, versions_text(installed, "") + available);
    } catch (const std::exception&) {
        // An unreadable installed state is the next verification's failure to report.
    }
}

void MainWindow::on_session_refused() {
    // The game runs on, but "Session lancée" is no longer the whole truth.
    for (SessionRecord& session : sessions_) {
        std::string refusal;
        {
            std::lock_guard lock(session.refusal_mutex);
            refusal = std::exchange(session.refusal, std::string());
        }
        if (refusal.empty()) continue;
        try {
            append_log(installation_, refusal);
        } catch (...) {
            // Best effort, as for every failure the window shows.
        }
        if (!busy_) set_text(id_step, failure_lines(refusal));
    }
}

void MainWindow::start_preload() {
    if (preload_.joinable()) {
        if (!preload_finished_) return;  // one preload at a time
        preload_.join();
    }
    if (config_.preload_share == 0 || config_.channel == Channel::test) return;
    preload_finished_ = false;
    // The release this verification found live, as it verified it: not fetched again.
    preload_ = std::thread(&MainWindow::run_preload, this, config_, PublishedRelease{manifest_, manifest_signature_});
}

void MainWindow::on_preload() {
    std::wstring line;
    {
        std::lock_guard lock(state_mutex_);
        line = preload_line_;
    }
    // An operation's own progress owns the line while it runs, and the countdown of an
    // automatic retry, or the size of an update waiting for the games, while they show: both
    // say more about the client than the head start on the next release does.
    if (!busy_ && !deferred_ && !automatic_retry_.pending() && !line.empty()) set_text(id_network, line);
    if (preload_finished_ && preload_.joinable()) preload_.join();
}

void MainWindow::reap_sessions() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (!it->finished.load()) {
            ++it;
            continue;
        }
        it->thread.join();
        const std::string error = std::move(it->error);
        it = sessions_.erase(it);
        if (error.empty()) {
            // The last game ended well: the session line is no longer true.
            if (sessions_.empty() && !busy_ && ready_) set_text(id_step, ready_text);
            continue;
        }
        try {
            append_log(installation_, error);
        } catch (...) {
            // Best effort, as for every failure the window shows.
        }
        if (!busy_) set_text(id_step, failure_lines(error));
    }
    update_play_hint();
}

}  // namespace valmorine
