// The advisory locks that runs of the tool hold on their files: each belongs
// to an open file, one that shuts others out needs the file open for
// writing, and a lock that another holder keeps is waited for a bounded time.
#include "platform/descriptor_posix.hpp"
#include "platform/test_seams.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::lock_kind;
using std::chrono::steady_clock;

// Far more than a lock that is free or refused takes at once, under the
// sanitizers on a loaded machine.
constexpr auto slack = 5s;

class lock_test : public ::testing::Test {
protected:
    temp_dir dir;
    std::string path = dir.file("list.txt");
    const std::chrono::milliseconds saved_wait = platform::wait_budget;

    void SetUp() override
    {
        write_bytes(path, "list\r\n");
        platform::wait_budget = 200ms;
    }
    void TearDown() override { platform::wait_budget = saved_wait; }

    // Another open file of the list: to the locks, another run's.
    platform::descriptor open(int flags) const
    {
        platform::descriptor file(::open(path.c_str(), flags | O_CLOEXEC));
        EXPECT_TRUE(file) << flags;
        return file;
    }

    // A lock that another run holds, taken without the code under test.
    static void hold(const platform::descriptor& file, lock_kind kind)
    {
        struct flock range {};
        range.l_type = kind == lock_kind::shared ? F_RDLCK : kind == lock_kind::exclusive ? F_WRLCK : F_UNLCK;
        range.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(file.get(), F_OFD_SETLK, &range), 0);
    }

    // Whether another open file may take an exclusive lock now: none is held.
    bool is_free() const
    {
        platform::descriptor probe = open(O_RDWR);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        return ::fcntl(probe.get(), F_OFD_SETLK, &range) == 0;
    }
};

const char* name_of(lock_kind kind)
{
    return kind == lock_kind::shared ? "shared" : kind == lock_kind::exclusive ? "exclusive" : "none";
}

// A reader may share the file, but only a writer may shut others out: a
// user who may merely read the list cannot keep a run from reading it. A
// lock that the file's open mode does not allow is refused at once.
TEST_F(lock_test, a_lock_needs_the_matching_access)
{
    struct row {
        const char* what;
        int flags;
        lock_kind kind;
        bool taken;
    };
    const row rows[] = {
        {"shared, read only", O_RDONLY, lock_kind::shared, true},
        {"exclusive, read only", O_RDONLY, lock_kind::exclusive, false},
        {"exclusive, write only", O_WRONLY, lock_kind::exclusive, true},
        {"exclusive, read and write", O_RDWR, lock_kind::exclusive, true},
        {"shared, write only", O_WRONLY, lock_kind::shared, false},
    };
    for (const auto& r : rows) {
        platform::descriptor file = open(r.flags);
        platform::wait_budget = 30s;  // a wait would show
        auto start = steady_clock::now();
        errno = 0;
        bool taken = platform::lock(file.get(), r.kind);
        int error = errno;
        auto took = steady_clock::now() - start;
        platform::wait_budget = 200ms;
        EXPECT_EQ(taken, r.taken) << r.what;
        if (!r.taken) {
            EXPECT_EQ(error, EBADF) << r.what;
        }
        EXPECT_LT(took, slack) << r.what;
        // Held as it says: a refused lock leaves the file free for any other.
        EXPECT_EQ(is_free(), !r.taken) << r.what;
    }
}

// Another open file's lock, in this process or another, is waited for until
// the run's budget runs out, and then the lock fails with EWOULDBLOCK; one
// that has been given up, or that is the same open file's, is no obstacle.
// Each row is a run of its own, with a whole budget.
TEST_F(lock_test, another_open_files_lock_is_waited_for_a_bounded_time)
{
    enum class holder { other_file, given_up, closed, same_file };
    struct row {
        const char* what;
        holder by;
        lock_kind held, wanted;
        bool taken;
    };
    const row rows[] = {
        {"two readers", holder::other_file, lock_kind::shared, lock_kind::shared, true},
        {"a writer after a reader", holder::other_file, lock_kind::shared, lock_kind::exclusive, false},
        {"a reader after a writer", holder::other_file, lock_kind::exclusive, lock_kind::shared, false},
        {"a writer after a writer", holder::other_file, lock_kind::exclusive, lock_kind::exclusive, false},
        {"a writer after a reader that gave it up", holder::given_up, lock_kind::shared, lock_kind::exclusive, true},
        {"a writer after a writer that gave it up", holder::given_up, lock_kind::exclusive, lock_kind::exclusive, true},
        {"a writer after a reader that closed the file", holder::closed, lock_kind::shared, lock_kind::exclusive, true},
        {"the same open file, through another descriptor", holder::same_file, lock_kind::exclusive,
         lock_kind::exclusive, true},
    };
    for (const auto& r : rows) {
        platform::renew_wait_budget();
        platform::descriptor held = open(O_RDWR);
        hold(held, r.held);
        if (r.by == holder::given_up) {
            EXPECT_TRUE(platform::lock(held.get(), lock_kind::none)) << r.what;
        }
        if (r.by == holder::closed)
            held.reset();
        platform::descriptor wanting(r.by == holder::same_file ? ::dup(held.get()) : open(O_RDWR).release());
        ASSERT_TRUE(wanting) << r.what;
        auto start = steady_clock::now();
        errno = 0;
        bool taken = platform::lock(wanting.get(), r.wanted);
        int error = errno;
        auto took = steady_clock::now() - start;
        EXPECT_EQ(taken, r.taken) << r.what << ": " << name_of(r.held) << " then " << name_of(r.wanted);
        if (r.taken) {
            EXPECT_LT(took, platform::wait_budget) << r.what;
        } else {
            EXPECT_EQ(error, EWOULDBLOCK) << r.what;
            EXPECT_GE(took, platform::wait_budget) << r.what;
            EXPECT_LT(took, platform::wait_budget + slack) << r.what;
        }
    }
}

// A holder that lets go while the lock is waited for: the lock is taken
// then, before the wait runs out.
TEST_F(lock_test, a_lock_given_up_during_the_wait_is_taken)
{
    platform::wait_budget = 30s;
    for (lock_kind held : {lock_kind::shared, lock_kind::exclusive}) {
        platform::descriptor holder = open(O_RDWR);
        hold(holder, held);
        platform::descriptor wanting = open(O_RDWR);
        // The holder's own time, for the wait to be under way when it lets go.
        std::thread letting_go([&] {
            std::this_thread::sleep_for(100ms);
            holder.reset();
        });
        auto start = steady_clock::now();
        bool taken = platform::lock(wanting.get(), lock_kind::exclusive);
        auto took = steady_clock::now() - start;
        letting_go.join();
        EXPECT_TRUE(taken) << name_of(held);
        EXPECT_LT(took, slack) << name_of(held);
        EXPECT_FALSE(is_free()) << "the lock taken is not held";
    }
}

// One budget for all of a run's waits: a lock that took it all leaves none
// for the next, which fails at once; a wait inside another counts once.
TEST_F(lock_test, every_wait_of_a_run_draws_on_one_budget)
{
    platform::descriptor held = open(O_RDWR);
    hold(held, lock_kind::exclusive);
    platform::descriptor wanting = open(O_RDWR);
    auto start = steady_clock::now();
    EXPECT_FALSE(platform::lock(wanting.get(), lock_kind::shared));
    auto first = steady_clock::now() - start;
    EXPECT_GE(first, platform::wait_budget);
    EXPECT_LT(first, platform::wait_budget + slack);
    start = steady_clock::now();
    EXPECT_FALSE(platform::lock(wanting.get(), lock_kind::shared));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_LT(steady_clock::now() - start, 100ms) << "a spent budget waited again";
    platform::renew_wait_budget();
    {
        platform::budget_wait outer;
        platform::budget_wait inner;
        std::this_thread::sleep_for(50ms);
    }
    platform::budget_wait after;
    EXPECT_GT(after.left(), 100ms) << "a wait inside another counted twice";
    EXPECT_LE(after.left(), 150ms);
    held.reset();
    EXPECT_TRUE(platform::lock(wanting.get(), lock_kind::exclusive));
}

// A file under another's lease opens once its holder gives the lease up at
// its break, which the open starts, within the run's budget; one whose
// holder keeps it fails when the budget is spent, where a blocking open
// would wait for the kernel's own break time. The holder is a child that
// owns the file's only other open.
TEST_F(lock_test, a_lease_is_waited_for_within_the_budget)
{
    for (bool given_up : {true, false}) {
        platform::renew_wait_budget();
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        static int leased;
        pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            leased = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (given_up) {
                struct sigaction release {};
                release.sa_handler = [](int) { ::fcntl(leased, F_SETLEASE, F_UNLCK); };
                ::sigaction(SIGIO, &release, nullptr);
            } else {
                ::signal(SIGIO, SIG_IGN);
            }
            char taken = ::fcntl(leased, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char taken = 'n';
        ASSERT_EQ(::read(ready[0], &taken, 1), 1);
        ::close(ready[0]);
        if (taken != 'y') {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            GTEST_SKIP() << "no lease here";
        }
        auto start = steady_clock::now();
        platform::descriptor file(platform::open_at(AT_FDCWD, path.c_str(), O_RDONLY));
        int error = errno;
        auto took = steady_clock::now() - start;
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        EXPECT_EQ(static_cast<bool>(file), given_up) << given_up;
        if (given_up) {
            EXPECT_LT(took, platform::wait_budget) << "the lease given up was waited for to the end";
        } else {
            EXPECT_EQ(error, EWOULDBLOCK);
            EXPECT_GE(took, platform::wait_budget);
            EXPECT_LT(took, platform::wait_budget + slack);
        }
    }
}

// The bound that the README gives a run's waits: long enough for another
// run on a large list, short enough that a start-up script goes on.
TEST(wait_budget, is_thirty_seconds)
{
    EXPECT_EQ(platform::wait_budget, std::chrono::seconds(30));
}

}  // namespace
