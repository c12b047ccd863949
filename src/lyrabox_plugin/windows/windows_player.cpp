#include "lyrabox_plugin/windows/windows_player.h"

#include <direct.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <memory>
#include <utility>

#include "lyrabox_plugin/windows/window_hook.h"

namespace sonvaro::lyrabox_plugin {

std::uint32_t MciMilliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms > 0)) return 0;  // NaN too
    if (ms >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t MciPositionOf(const MidiTiming& timing, std::int64_t tick) {
    return MciMilliseconds(timing.SecondsAt(std::clamp<std::int64_t>(tick, 0, timing.endTick())));
}

std::string WindowsPlayerPlatform::PlatformVersion() {
    std::string version = "Windows ";
    if (IsWindowsVersionOrGreater(10, 0, 0)) {
        version += "10+";
    } else if (IsWindowsVersionOrGreater(6, 2, 0)) {
        version += "8";
    } else if (IsWindowsVersionOrGreater(6, 1, 0)) {
        version += "7";
    }
    return version;
}

int SequencerTempo(std::int64_t microsPerQuarter, int speedPercent) {
    if (microsPerQuarter <= 0) microsPerQuarter = 500000;
    const double quartersPerMinute = 60e6 / static_cast<double>(microsPerQuarter) * speedPercent / 100.0;
    return std::max(1, static_cast<int>(quartersPerMinute + 0.5));
}

namespace {

// The aliases living players hold, one bit each: a player takes the lowest free one, so the first
// player of a process has kAlias itself. Constant-initialised: nothing runs when the library loads.
std::atomic<std::uint64_t> aliasesInUse{0};

int TakeAliasSlot() {
    std::uint64_t used = aliasesInUse.load();
    for (;;) {
        if (~used == 0) return 64;  // 64 players at once: the rest share the last slot's name
        const int slot = std::countr_one(used);
        if (aliasesInUse.compare_exchange_weak(used, used | (std::uint64_t{1} << slot))) return slot;
    }
}

void FreeAliasSlot(int slot) {
    if (slot < 64) aliasesInUse.fetch_and(~(std::uint64_t{1} << slot));
}

std::wstring AliasOf(int slot) {
    std::wstring alias = WindowsPlayerPlatform::kAlias;
    if (slot > 0) alias += L"_" + std::to_wstring(slot);
    return alias;
}

// A path no file can have: Windows names hold no NUL (the name would end there).
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

WindowsPlayerPlatform::WindowsPlayerPlatform()
    : hostThread_(GetCurrentThreadId()), aliasSlot_(TakeAliasSlot()), alias_(AliasOf(aliasSlot_)),
      hostMailbox_(Mailbox::Create()) {
    RemoveStaleCopies(TemporaryFolder());
    thread_.OnMessage([this](UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == MM_MCINOTIFY) Notified(wparam, lparam);
    });
}

bool WindowsPlayerPlatform::AcceptsCallsOnThisThread() const { return GetCurrentThreadId() == hostThread_; }

WindowsPlayerPlatform::~WindowsPlayerPlatform() {
    ForgetPlayer(this);
    // The device and the copy are the player thread's: closed there, whichever thread ends us.
    thread_.End([this] { Close(); });
    if (hostMailbox_ != nullptr) hostMailbox_->Close();
    FreeAliasSlot(aliasSlot_);
}

void WindowsPlayerPlatform::RunPlayerCall(std::function<void()> work) { thread_.Post(std::move(work)); }

void WindowsPlayerPlatform::AnswerOnHostThread(std::function<void()> answer) {
    if (hostMailbox_ == nullptr || GetCurrentThreadId() == hostThread_) {
        answer();
    } else {
        hostMailbox_->Post(std::move(answer));
    }
}

void WindowsPlayerPlatform::StopAndWait() {
    thread_.Run([this] { Stop(); });
}

MCIERROR WindowsPlayerPlatform::Send(const std::wstring& command, wchar_t* answer, UINT answerSize) {
    const MCIERROR error = mciSendStringW(command.c_str(), answer, answerSize, nullptr);
    if (observer_) observer_(command, error);
    return error;
}

void WindowsPlayerPlatform::Close() {
    // Close even when this platform opened nothing: an alias left open by an earlier player in
    // this process would hold its file and refuse the next open.
    Send(L"stop " + alias_);
    Send(L"close " + alias_);
    open_ = false;
    state_ = PlayState::Stopped;
    anchorMs_ = -1;
    heldBySeek_ = false;
    if (!copy_.empty()) {
        DeleteFileW(copy_.c_str());
        copy_.clear();
    }
}

std::optional<PlayFailure> WindowsPlayerPlatform::Play(const std::string& utf8Path,
                                                       const PlayOptions& options) {
    // Every refusal stops what played, as a new melody would have replaced it; no setting of the
    // refused request is kept.
    const auto refuse = [this](PlayFailure failure) {
        Close();
        timing_.reset();
        return std::optional<PlayFailure>(std::move(failure));
    };
    if (HoldsNul(utf8Path))
        return refuse(PlayFailure("a path holding a NUL character names no file", reason::kMissingFile));
    const auto path = Utf8ToWide(utf8Path);
    // Neither can name a file: Windows names are UTF-16 and hold no double quote.
    if (!path) return refuse(PlayFailure("the path is not valid UTF-8", reason::kMissingFile));
    if (!BuildOpenCommand(*path, alias_)) {
        return refuse(PlayFailure("a path holding a double quote cannot be played", reason::kMissingFile));
    }

    // MCI keeps the file it plays open, and a file held open cannot be replaced: play a private
    // copy of the bytes checked here, so the caller may write the next version of the file
    // meanwhile. Without a copy (no temporary folder) the file itself is played; for a path where
    // nothing is, MCI is asked all the same and says what is wrong in its own words.
    MidiFileRead read = ReadMidiFile(*path, utf8Path);
    if (read.outcome == MidiFileRead::Outcome::Refused) return refuse(std::move(read.failure));

    // Accepted so far: the new melody replaces whatever is playing, which also releases the
    // previous file.
    Close();
    timing_.reset();
    std::wstring playing = *path;
    if (read.outcome == MidiFileRead::Outcome::Read) {
        timing_ = std::move(read.timing);
        copy_ = WritePrivateCopy(read.bytes);
        if (!copy_.empty()) playing = copy_;
    }
    read.bytes = std::vector<std::uint8_t>();
    const auto open = BuildOpenCommand(playing, alias_);
    if (!open)
        return refuse(PlayFailure("a path holding a double quote cannot be played", reason::kMissingFile));
    MCIERROR error = Send(*open);
    if (error == MCIERR_FILE_NOT_FOUND) {
        // MCI drivers that work on ANSI names (Wine's sequencer among them) cannot find a file
        // whose name leaves the ANSI code page, such as a Chinese folder name; the 8.3 short name
        // of the same file is plain ASCII.
        const auto shortPath = ShortPathName(playing);
        if (shortPath && *shortPath != playing) {
            if (const auto retry = BuildOpenCommand(*shortPath, alias_)) {
                if (Send(*retry) == 0) error = 0;
            }
        }
    }
    if (error != 0) {
        // An empty path names no file, whatever MCI calls it.
        return refuse(PlayFailure(DescribeMciError(error),
                                  utf8Path.empty() ? reason::kMissingFile : MciErrorReason(error)));
    }
    open_ = true;
    const int speed = options.speedPercent.value_or(speedPercent_);
    Send(L"set " + alias_ + L" time format milliseconds");
    if (speed != 100 && timing_) {
        Send(L"set " + alias_ + L" tempo " + std::to_wstring(SequencerTempo(timing_->firstTempo(), speed)));
    }
    fromTick_ = options.fromTick;
    toTick_ = options.toTick;
    const bool loop = options.loop.value_or(loop_);
    const bool previousLoop = std::exchange(loop_, loop);
    std::optional<std::int64_t> start;
    if (timing_) {
        const Passage passage = PassageOf(fromTick_, toTick_, timing_->endTick());
        if (options.startTick > 0 || passage.from > 0) start = StartOf(options.startTick, passage);
    } else if (options.startTick > 0) {
        start = options.startTick;  // told as 0 ms without the timing: the start (PlayFrom)
    }
    if (const MCIERROR failed = PlayFrom(start)) {
        loop_ = previousLoop;
        return refuse(PlayFailure(DescribeMciError(failed), MciErrorReason(failed)));
    }
    speedPercent_ = speed;
    return std::nullopt;
}

void WindowsPlayerPlatform::Stop() { Close(); }

long long WindowsPlayerPlatform::Milliseconds(std::int64_t tick) const {
    return timing_ ? MciPositionOf(*timing_, tick) : 0;
}

MCIERROR WindowsPlayerPlatform::PlayFrom(std::optional<std::int64_t> fromTick) {
    // Without the file's timing no tick can be told in milliseconds, but for the start.
    std::wstring play = L"play " + alias_;
    const bool timed = timing_.has_value();
    std::optional<long long> fromMs;
    if (fromTick && (timed || *fromTick == 0)) fromMs = Milliseconds(*fromTick);
    std::optional<long long> toMs;
    if (timed && toTick_) {
        const Passage passage = PassageOf(fromTick_, toTick_, timing_->endTick());
        toMs = Milliseconds(passage.to);
        // At the passage's end there is nothing left to play: MCI refuses a play from its end to
        // its end. The loop goes round; without it the playback is over, its place the end.
        if (fromMs && *fromMs >= *toMs) {
            if (!loop_ || passage.from >= passage.to) {
                const MCIERROR error = Send(L"seek " + alias_ + L" to " + std::to_wstring(*toMs));
                if (error == 0) {
                    state_ = PlayState::Ended;
                    anchorTick_ = passage.to;
                    anchorMs_ = -2;  // the end, whatever MCI reports
                }
                return error;
            }
            fromTick = passage.from;
            fromMs = Milliseconds(passage.from);
        }
    }
    if (fromMs) play += L" from " + std::to_wstring(*fromMs);
    if (toMs) play += L" to " + std::to_wstring(*toMs);
    // MCI tells a window when the play has ended: the player thread's, when the call runs there.
    const bool notify = thread_.running() && thread_.OnThisThread();
    if (notify) play += L" notify";
    const MCIERROR error =
        notify ? [&] {
            const MCIERROR e = mciSendStringW(play.c_str(), nullptr, 0, thread_.window());
            if (observer_) observer_(play, e);
            return e;
        }()
               : Send(play);
    if (error == 0) {
        state_ = PlayState::Playing;
        if (fromMs) {
            anchorTick_ = fromTick.value_or(0);
            anchorMs_ = *fromMs;
        } else {
            anchorMs_ = -1;
        }
    }
    return error;
}

std::wstring WindowsPlayerPlatform::Mode() {
    wchar_t mode[32] = {};
    if (Send(L"status " + alias_ + L" mode", mode, static_cast<UINT>(std::size(mode))) != 0)
        return std::wstring();
    return mode;
}

void WindowsPlayerPlatform::Refresh() {
    if (state_ != PlayState::Playing || !open_) return;
    const std::wstring mode = Mode();
    if (mode.empty() || mode == L"playing") return;
    // Played to its end (a pause is the player's own, and it knows of it).
    if (loop_ && PlayFrom(fromTick_.value_or(0)) == 0 && state_ == PlayState::Playing) return;
    state_ = PlayState::Ended;
    if (timing_) {
        anchorTick_ = PassageOf(fromTick_, toTick_, timing_->endTick()).to;
        anchorMs_ = -2;  // the end, whatever MCI reports
    }
}

void WindowsPlayerPlatform::Notified(WPARAM flags, LPARAM) {
    // Only a play that went to its end: one that a later command replaced or aborted says so.
    if (flags == MCI_NOTIFY_SUCCESSFUL) Refresh();
}

std::optional<PlayFailure> WindowsPlayerPlatform::Pause() {
    Refresh();
    if (auto refusal = RefusalOf(PracticeControl::Pause, state_)) return refusal;
    if (state_ == PlayState::Paused) return std::nullopt;
    if (const MCIERROR error = Send(L"pause " + alias_)) return PlayFailure(DescribeMciError(error));
    state_ = PlayState::Paused;
    return std::nullopt;
}

std::optional<PlayFailure> WindowsPlayerPlatform::Resume() {
    Refresh();
    if (auto refusal = RefusalOf(PracticeControl::Resume, state_)) return refusal;
    // A device that a seek stopped meanwhile plays on from where the seek left it.
    if (Mode() == L"paused") {
        if (const MCIERROR error = Send(L"resume " + alias_)) return PlayFailure(DescribeMciError(error));
        state_ = PlayState::Playing;
        heldBySeek_ = false;
        return std::nullopt;
    }
    // Else from where the seek left it, or (a sequencer that stopped when paused, as Wine's may
    // without a device to sound on) on from where the device is.
    const std::optional<std::int64_t> from =
        heldBySeek_ ? std::optional<std::int64_t>(anchorTick_) : std::nullopt;
    if (const MCIERROR error = PlayFrom(from)) return PlayFailure(DescribeMciError(error));
    heldBySeek_ = false;
    return std::nullopt;
}

std::optional<PlayFailure> WindowsPlayerPlatform::Seek(std::int64_t tick) {
    Refresh();
    if (auto refusal = RefusalOf(PracticeControl::Seek, state_)) return refusal;
    if (timing_) tick = IntoPassage(tick, PassageOf(fromTick_, toTick_, timing_->endTick()));
    if (state_ == PlayState::Paused) {
        const long long ms = Milliseconds(tick);
        if (const MCIERROR error = Send(L"seek " + alias_ + L" to " + std::to_wstring(ms))) {
            return PlayFailure(DescribeMciError(error));
        }
        anchorTick_ = tick;
        anchorMs_ = ms;
        heldBySeek_ = true;
        return std::nullopt;
    }
    if (const MCIERROR error = PlayFrom(tick)) return PlayFailure(DescribeMciError(error));
    return std::nullopt;
}

PlayerPosition WindowsPlayerPlatform::Position() {
    Refresh();
    PlayerPosition position;
    position.speedPercent = speedPercent_;
    position.loop = loop_;
    position.state = WireState(state_);
    if (!open_ || !timing_) return position;
    position.endTick = timing_->endTick();
    if (state_ == PlayState::Ended && anchorMs_ == -2) {
        position.tick = anchorTick_;
        return position;
    }
    wchar_t at[32] = {};
    if (Send(L"status " + alias_ + L" position", at, static_cast<UINT>(std::size(at))) == 0) {
        const double ms = std::wcstod(at, nullptr);
        if (anchorMs_ >= 0 && static_cast<long long>(ms) == anchorMs_) {
            position.tick = anchorTick_;
        } else {
            // MCI reports a start placed past the end as it was asked; the melody ends at its end.
            position.tick = std::min(timing_->TickAt(ms / 1000.0), timing_->endTick());
        }
    }
    return position;
}

std::optional<std::string> WindowsPlayerPlatform::SetSpeed(int percent) {
    Refresh();
    if (open_ && timing_) {
        const MCIERROR error = Send(L"set " + alias_ + L" tempo " +
                                    std::to_wstring(SequencerTempo(timing_->firstTempo(), percent)));
        if (error != 0) return DescribeMciError(error);
    }
    speedPercent_ = percent;
    return std::nullopt;
}

void WindowsPlayerPlatform::SetLoop(bool loop) {
    // An ended playback stays ended: the loop applies to what plays, and to later plays.
    Refresh();
    loop_ = loop;
}

std::optional<std::string> WindowsPlayerPlatform::CurrentPath() {
    std::unique_ptr<wchar_t, decltype(&std::free)> directory(_wgetcwd(nullptr, 0), &std::free);
    if (!directory) return std::nullopt;
    return ToUtf8String(directory.get());
}

std::string WindowsPlayerPlatform::CommandLine() { return ToUtf8String(GetCommandLineW()); }

std::optional<std::string> WindowsPlayerPlatform::CreateGuidText() {
    return lyrabox_plugin::CreateGuidText();
}

}  // namespace sonvaro::lyrabox_plugin
