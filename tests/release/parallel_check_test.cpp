// The comparison on several threads against the loop one entry at a time, on installations
// damaged at random and on the orderings that a race could get wrong.
#include "release/parallel_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/error.h"
#include "core/handles.h"
#include "core/worker_pool.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "files/volume_seek_penalty.h"
#include "release/installed_state.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// Files at once on 1, 2 and 8 threads, on 8 with at most two files opened ahead (the opening
// thread then waits for files to close), and one file at a time as on a disk that pays for seeks.
const CheckThreads thread_choices[] = {{1, Reading::files_at_once},
                                       {2, Reading::files_at_once},
                                       {8, Reading::files_at_once},
                                       {8, Reading::files_at_once, 2},
                                       {1, Reading::one_file_at_a_time}};

std::string name_of(const CheckThreads& threads) {
    if (threads.reading == Reading::one_file_at_a_time) return "one file at a time";
    return std::to_string(threads.workers) + " threads, " + std::to_string(threads.most_held_open) + " held";
}

// What a comparison ended with: its answer, or the type and message of what it threw.
struct Outcome {
    std::string answer;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) { return out << outcome.answer; }

template <typename Action>
Outcome outcome_of(Action action) {
    try {
        return Outcome{action()};
    } catch (const std::exception& failure) {
        return Outcome{std::string("threw ") + typeid(failure).name() + ": " + failure.what()};
    }
}

std::string plan_text(const DownloadPlan& plan) {
    std::string text = "total " + std::to_string(plan.total) + ":";
    for (const FileEntry& entry : plan.entries) {
        text += " " + entry.path + "/" + std::to_string(entry.size) + "/" + entry.sha256;
    }
    return text;
}

// The definitions, one entry after another in manifest order.
Outcome reference_matches(const fs::path& root, const Release& release) {
    return outcome_of([&]() -> std::string {
        for (const FileEntry& entry : release.files) {
            if (!file_matches(root, entry)) return "false";
        }
        for (const DeleteEntry& entry : release.deletes) {
            if (path_exists(join_under(root, entry.path))) return "false";
        }
        return "true";
    });
}

Outcome reference_plan(const fs::path& root, const Release& release) {
    return outcome_of([&] {
        DownloadPlan plan;
        for (const FileEntry& entry : release.files) {
            if (file_matches(root, entry)) continue;
            if (entry.size > UINT64_MAX - plan.total) throw Error("Taille totale trop grande");
            plan.total += entry.size;
            plan.entries.push_back(entry);
        }
        return plan_text(plan);
    });
}

Outcome parallel_matches(const fs::path& root, const Release& release, const CheckThreads& threads) {
    return outcome_of([&] { return std::string(installation_matches(root, release, threads) ? "true" : "false"); });
}

Outcome parallel_plan(const fs::path& root, const Release& release, const CheckThreads& threads) {
    return outcome_of([&] { return plan_text(plan_downloads(root, release, threads)); });
}

UniqueFile hold_without_sharing(const fs::path& path) {
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

// An installation folder beside a linked folder ("linked", a link to a folder holding
// "file.txt"), which only a fixture made on the Linux side can provide. Each installation
// is written into folders of its own under it.
class Installation {
public:
    explicit Installation(const fs::path& root) : root_(root) {}

    // An entry whose file is in place, intact.
    void add(const std::string& path, const std::string& content) {
        test::write_bytes(root_ / widen(path), content);
        release_.files.push_back(FileEntry{path, sha256_hex(content), content.size()});
    }
    void add_entry(FileEntry entry) { release_.files.push_back(std::move(entry)); }
    void add_delete(const std::string& path) { release_.deletes.push_back(DeleteEntry{path, sha256_hex("old")}); }
    void lock(const std::string& path) {
        locks_.push_back(hold_without_sharing(root_ / widen(path)));
        ASSERT_TRUE(locks_.back());
    }

    const fs::path& root() const { return root_; }
    const Release& release() const { return release_; }

    static std::wstring widen(const std::string& path) { return std::wstring(path.begin(), path.end()); }

private:
    fs::path root_;
    Release release_;
    std::vector<UniqueFile> locks_;
};

const std::string linked_content = "inside the target\n";

// A release of 1 to 40 entries over an installation damaged at random: missing files, sizes
// changed, bytes changed at the same size, a file replaced by a folder, a file held without
// sharing, entries reached through the linked folder, DELETE entries present or not.
void make_random_installation(Installation& installation, std::mt19937& random, const std::string& folder) {
    auto chance = [&](unsigned percent) { return std::uniform_int_distribution<unsigned>(0, 99)(random) < percent; };
    auto size = [&]() -> std::size_t {
        if (chance(10)) return 0;
        if (chance(10)) return std::uniform_int_distribution<std::size_t>(65536, 200000)(random);
        return std::uniform_int_distribution<std::size_t>(1, 3000)(random);
    };
    // A third of the installations intact, the others damaged at a rate of their own.
    const unsigned damage = chance(33) ? 0 : std::uniform_int_distribution<unsigned>(1, 30)(random);
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = folder + "/p" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
        const std::wstring location = installation.root() / Installation::widen(path);
        std::string content = test::patterned_bytes(size());
        if (!content.empty()) content.append(std::to_string(random()));  // no two files alike
        if (chance(damage / 3)) {
            // Through the link: refused wherever the entry stands, present or not.
            installation.add_entry(
                chance(50) ? FileEntry{"linked/file.txt", sha256_hex(linked_content), linked_content.size()}
                           : FileEntry{"linked/f" + std::to_string(i) + ".bin", sha256_hex(content), content.size()});
            continue;
        }
        installation.add(path, content);
        if (!chance(damage)) continue;
        switch (std::uniform_int_distribution<int>(content.empty() ? 1 : 0, 4)(random)) {
            case 0: {
                content[std::uniform_int_distribution<std::size_t>(0, content.size() - 1)(random)] ^= 0x20;
                test::write_bytes(location, content);
                break;
            }
            case 1: fs::remove(location); break;
            case 2: test::write_bytes(location, content + "x"); break;
            case 3:
                fs::remove(location);
                fs::create_directory(location);
                break;
            case 4: installation.lock(path); break;
        }
    }
    // DELETE entries, present or not; one behind the link is refused once every file matches.
    const std::size_t deletes = chance(50) ? 0 : std::uniform_int_distribution<std::size_t>(1, 3)(random);
    for (std::size_t i = 0; i < deletes; ++i) {
        const std::string path = folder + "/gone" + std::to_string(i) + ".bin";
        if (chance(damage)) test::write_bytes(installation.root() / Installation::widen(path), "old");
        installation.add_delete(chance(damage / 3) ? "linked/gone" + std::to_string(i) + ".bin" : path);
    }
}

TEST(ParallelCheck, RandomInstallationsGiveTheSequentialOutcome) {
    const fs::path root = test::fixture_path("reparse/differential");
    std::mt19937 random(20261217);
    unsigned decided_false = 0, decided_true = 0, threw = 0;
    for (int round = 0; round < 48; ++round) {
        SCOPED_TRACE("installation " + std::to_string(round));
        const std::string folder = "r" + std::to_string(round);
        fs::remove_all(root / Installation::widen(folder));
        Installation installation(root);
        make_random_installation(installation, random, folder);
        if (HasFatalFailure()) return;

        const Outcome matches = reference_matches(root, installation.release());
        const Outcome plan = reference_plan(root, installation.release());
        for (const CheckThreads& threads : thread_choices) {
            EXPECT_EQ(parallel_matches(root, installation.release(), threads), matches) << name_of(threads);
            EXPECT_EQ(parallel_plan(root, installation.release(), threads), plan) << name_of(threads);
        }
        decided_false += matches.answer == "false";
        decided_true += matches.answer == "true";
        threw += matches.answer.starts_with("threw");
    }
    // The random damage must have produced every kind of answer, or the test proves little.
    EXPECT_GT(decided_false, 6u);
    EXPECT_GT(decided_true, 6u);
    EXPECT_GT(threw, 6u);
}

// Two entries that decide: the early one found late (a 3 MiB file whose last byte changed,
// or that cannot be read, both known only once it is hashed), the late one found at once by
// the size pass (behind the link, or of another size).
struct Ordering {
    const char* name;
    bool early_is_error;  // the early file is held without sharing; else its last byte changed
    bool late_is_error;   // the late entry lies behind the link; else its size changed
    const char* matches;  // what installation_matches answers or throws
    const char* plan;     // the paths plan_downloads gives, or what it throws
};

class EarlyAndLateEntries : public testing::TestWithParam<Ordering> {};

TEST_P(EarlyAndLateEntries, TheEarlierEntryDecides) {
    const Ordering& ordering = GetParam();
    const fs::path root = test::fixture_path("reparse/differential");
    const std::string folder = std::string("ordering-") + ordering.name;
    fs::remove_all(root / Installation::widen(folder));
    Installation installation(root);
    const std::string big = test::patterned_bytes(3 << 20);
    installation.add(folder + "/early.bin", big);
    for (int i = 0; i < 6; ++i)
        installation.add(folder + "/ok" + std::to_string(i) + ".bin", "intact " + std::to_string(i));
    if (ordering.early_is_error) {
        installation.lock(folder + "/early.bin");
    } else {
        std::string changed = big;
        changed.back() ^= 1;
        test::write_bytes(root / Installation::widen(folder + "/early.bin"), changed);
    }
    if (ordering.late_is_error) {
        installation.add_entry(FileEntry{"linked/file.txt", sha256_hex(linked_content), linked_content.size()});
    } else {
        installation.add(folder + "/late.bin", "late");
        test::write_bytes(root / Installation::widen(folder + "/late.bin"), "later");
    }
    if (HasFatalFailure()) return;

    // The answer, or the message of what was thrown.
    auto answer = [&](const CheckThreads& threads) -> std::string {
        try {
            return installation_matches(root, installation.release(), threads) ? "true" : "false";
        } catch (const std::exception& failure) {
            return failure.what();
        }
    };
    auto planned = [&](const CheckThreads& threads) -> std::string {
        try {
            std::string names;
            for (const FileEntry& entry : plan_downloads(root, installation.release(), threads).entries) {
                names += (names.empty() ? "" : " ") + entry.path.substr(folder.size() + 1);
            }
            return names;
        } catch (const std::exception& failure) {
            return failure.what();
        }
    };
    // "<early>" in an expected message: the early file's manifest path.
    auto expected = [&](std::string text) {
        if (const std::size_t at = text.find("<early>"); at != std::string::npos) {
            text.replace(at, 7, folder + "/early.bin");
        }
        return text;
    };
    for (const CheckThreads& threads : thread_choices) {
        SCOPED_TRACE(name_of(threads));
        EXPECT_EQ(answer(threads), expected(ordering.matches));
        EXPECT_EQ(planned(threads), expected(ordering.plan));
    }
}

// The volume's answer decides how the files are read: one at a time only on a disk known to
// pay for seeks; a volume that cannot say (a network share, Wine) keeps the threads.
struct StorageCase {
    const char* name;
    std::optional<bool> seek_penalty;
    unsigned workers;
    Reading reading;
};

class StorageDecision : public testing::TestWithParam<StorageCase> {};

TEST_P(StorageDecision, ReadsOneFileAtATimeOnlyWhereSeeksCost) {
    const StorageCase& storage = GetParam();
    const CheckThreads threads = check_threads(storage.seek_penalty, 8);
    EXPECT_EQ(threads.workers, storage.workers);
    EXPECT_EQ(threads.reading, storage.reading);
}

INSTANTIATE_TEST_SUITE_P(Volumes, StorageDecision,
                         testing::Values(StorageCase{"SpinningDisk", true, 1, Reading::one_file_at_a_time},
                                         StorageCase{"SolidState", false, 8, Reading::files_at_once},
                                         StorageCase{"CannotSay", std::nullopt, 8, Reading::files_at_once}),
                         [](const testing::TestParamInfo<StorageCase>& param) {
                             return std::string(param.param.name);
                         });

// The query itself never fails a comparison: whatever the volume answers, the comparison
// runs on what that answer calls for.
TEST(StorageDecision, TheVolumeOfAnInstallationAnswersOrCannotSay) {
    test::TempDir dir;
    const std::optional<bool> answer = volume_seek_penalty(dir.path());
    const CheckThreads threads = check_threads_for(dir.path());
    EXPECT_EQ(threads.reading, answer == true ? Reading::one_file_at_a_time : Reading::files_at_once);
    EXPECT_EQ(threads.workers, answer == true ? 1u : worker_count());
}

INSTANTIATE_TEST_SUITE_P(
    Orderings, EarlyAndLateEntries,
    testing::Values(Ordering{"EarlyMismatchBeatsLaterLink", false, true, "false", "Reparse point interdit"},
                    Ordering{"EarlyReadErrorBeatsLaterSizeChange", true, false,
                             "Lecture pour SHA-256 impossible : <early>", "Lecture pour SHA-256 impossible : <early>"},
                    Ordering{"EarlyReadErrorBeatsLaterLink", true, true, "Lecture pour SHA-256 impossible : <early>",
                             "Lecture pour SHA-256 impossible : <early>"},
                    Ordering{"EarlyMismatchThenLaterMismatch", false, false, "false", "early.bin late.bin"}),
    [](const testing::TestParamInfo<Ordering>& param) { return std::string(param.param.name); });

// A comparison stopped half-way (a window that closes while its preload compares the files)
// says nothing of the files: it throws "Annule", on every choice of threads, and stops asking
// once it has its answer. Unstopped, the same files give their plan.
TEST(ParallelCheck, AStoppedComparisonThrowsAnnuleInsteadOfAVerdict) {
    test::TempDir root;
    std::vector<FileEntry> files;
    for (int i = 0; i < 12; ++i) {
        const std::string bytes = test::patterned_bytes(3 * 1024 * 1024 + i);
        const std::string path = "f" + std::to_string(i) + ".bin";
        test::write_bytes(root.path() / Installation::widen(path), bytes);
        files.push_back(FileEntry{path, sha256_hex(bytes), bytes.size()});
    }
    for (const CheckThreads& threads : thread_choices) {
        SCOPED_TRACE(name_of(threads));
        std::atomic<int> asked{0};
        // True from the 41st question on: past the sizes (a few questions an entry), into the
        // hashing (one a block).
        const CancelPredicate stop_in_hashing = [&] { return ++asked > 40; };
        try {
            (void)check_files(root.path(), files, DecidingEntry::first_failure, threads, stop_in_hashing);
            ADD_FAILURE() << "a stopped comparison gave verdicts";
        } catch (const Error& failure) {
            EXPECT_STREQ(failure.what(), "Annule");
        }
        // Once stopped, no thread asks again (each had at most its own last question).
        EXPECT_LE(asked.load(), 40 + static_cast<int>(threads.workers));

        const std::vector<FileVerdict> verdicts =
            check_files(root.path(), files, DecidingEntry::first_failure, threads, [] { return false; });
        ASSERT_EQ(verdicts.size(), files.size());
        for (const FileVerdict& verdict : verdicts) EXPECT_EQ(verdict.verdict, Verdict::matches);
    }
}

}  // namespace
}  // namespace valmorine
