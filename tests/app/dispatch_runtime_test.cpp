// The runtime under the dispatcher: hand-over to the main loop, the pools and
// the key-value store.

#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "dispatch_test_support.hpp"
#include "gui/runtime/kv_store.hpp"
#include "gui/runtime/main_thread.hpp"
#include "gui/runtime/task_pool.hpp"

namespace corvalen::gui {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A GLib main loop on a thread of its own, standing for the window's loop.
class LoopThread {
public:
    // Members are built in the order they are declared, so context_ exists when loop_ is made from
    // it. The constructor returns after the loop has run its first source, so a test can post at
    // once.
    LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::promise<void> started;
        auto ready = started.get_future();
        thread_ = std::thread([this, &started] {
            // Written before the promise is set and read after ready.wait(), so id() needs no
            // lock.
            id_ = std::this_thread::get_id();
            // The start is signalled from inside the running loop. Signalled before
            // g_main_loop_run, a quick stop() could quit a loop that had not begun, and the quit
            // would be lost.
            GSource* idle = g_idle_source_new();
            g_source_set_callback(
                idle,
                [](gpointer p) {
                    static_cast<std::promise<void>*>(p)->set_value();
                    // The source must run once: a second set_value would throw, and the promise is
                    // gone after the constructor.
                    return G_SOURCE_REMOVE;
                },
                &started, nullptr);
            g_source_attach(idle, context_);
            // The context took its own reference when the source was attached, so this one is
            // given back.
            g_source_unref(idle);
            g_main_loop_run(loop_);
        });
        // The promise lives on this stack frame, so the constructor may not return before the loop
        // thread has set it.
        ready.wait();
    }
    ~LoopThread() {
        // The thread uses both the loop and the context, so it is joined before either is
        // released.
        stop();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    void stop() {
        // A test may stop the loop early and the destructor stops it again; after the join the
        // thread is no longer joinable and the second call does nothing.
        if (!thread_.joinable()) return;
        g_main_loop_quit(loop_);
        // A loop asleep in its poll must wake to notice that it was told to quit.
        g_main_context_wakeup(context_);
        thread_.join();
    }
    GMainContext* context() const { return context_; }
    std::thread::id id() const { return id_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::thread::id id_;
};

TEST(MainThreadHandOver, RunsTheClosureOnTheLoopThreadAndReturnsItsResult) {
    LoopThread loop;
    MainThread main(loop.context());
    // With std::launch::async the call surely runs on another thread. The default policy could
    // defer it to get(), on the test's own thread.
    auto from_worker = std::async(std::launch::async, [&] {
        return main.call([&] { return std::this_thread::get_id() == loop.id() && main.is_main_thread(); });
    });
    auto r = from_worker.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    // The test's thread is neither the loop's thread nor the owner of its context.
    EXPECT_FALSE(main.is_main_thread());
}

TEST(MainThreadHandOver, CalledOnTheMainThreadItRunsAtOnce) {
    GMainContext* ctx = g_main_context_new();
    // Owning the context makes this thread the main one although no loop runs. A closure put in
    // the queue would wait forever here, so the 7 shows that it was called directly.
    ASSERT_TRUE(g_main_context_acquire(ctx));
    {
        // The block destroys main before the context it was built on is released.
        MainThread main(ctx);
        auto r = main.call([] { return 7; });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 7);
    }
    g_main_context_release(ctx);
    g_main_context_unref(ctx);
}

TEST(MainThreadHandOver, APendingHandOverFailsWhenTheLoopEnds) {
    LoopThread loop;
    MainThread main(loop.context());
    // Keep the loop busy so the worker's closure stays queued.
    std::promise<void> release;
    // A shared future can be copied into the closure, which a plain future cannot.
    auto released = release.get_future().share();
    std::promise<void> busy;
    main.post(
        [released, &busy] {
            busy.set_value();
            released.wait();
        },
        nullptr);
    // Once busy is set, the loop thread is inside the first closure, so whatever the worker hands
    // over must queue behind it.
    busy.get_future().wait();

    std::atomic<bool> ran{false};
    auto waiting = std::async(std::launch::async, [&] { return main.call([&] { ran = true; }); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);  // it waits, with no time limit
    // The loop is still blocked at this point, so it is close() alone that can free the waiting
    // worker.
    main.close();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto r = waiting.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Main thread communication error");
    // stop() joins the loop thread, which would hang while the first closure still waits. After
    // the join nothing more can run, so ran shows for certain that the failed closure was not
    // carried out late.
    release.set_value();
    loop.stop();
    EXPECT_FALSE(ran);
}

TEST(MainThreadHandOver, AHandOverAfterTheLoopEndedFailsAtOnce) {
    LoopThread loop;
    MainThread main(loop.context());
    loop.stop();
    main.close();
    bool dropped = false;
    // A refused post returns false and has called the second closure by then, since dropped is
    // read right away with no waiting. A caller can use it to clean up or answer.
    EXPECT_FALSE(main.post([] {}, [&] { dropped = true; }));
    EXPECT_TRUE(dropped);
    auto r = std::async(std::launch::async, [&] { return main.call([] { return 1; }); }).get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kMainThreadError);
}

TEST(MainThreadHandOver, AnExceptionOfTheClosureReachesTheWorker) {
    LoopThread loop;
    MainThread main(loop.context());
    // The exception starts on the loop thread, is carried by call() to the worker, and by the
    // future to this test. It arrives as itself and not as the error text of a failed hand-over.
    auto f = std::async(std::launch::async, [&] { return main.call([]() -> int { throw std::runtime_error("x"); }); });
    EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(TaskPools, AFixedPoolNeverExceedsItsThreadsAndSurvivesFailingTasks) {
    TaskPool pool("test-fixed", 2);
    std::latch all_started(2);
    std::promise<void> go;
    auto gate = go.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.post([&, gate] {
            all_started.count_down();
            gate.wait();
            ++done;
        }));
    }
    all_started.wait();
    // Gives a surplus worker time to show itself. Four tasks are posted for two threads, so two
    // stay queued, and done stays 0 because the gate is shut.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.thread_count(), 2u);
    EXPECT_EQ(done.load(), 0);
    go.set_value();

    // The exception must end neither the process nor the pool: the task posted next still has to
    // run.
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("task failure"); }));
    std::promise<void> after;
    ASSERT_TRUE(pool.post([&] { after.set_value(); }));
    EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    // The last gated task may still be finishing on the other worker.
    for (int i = 0; i < 250 && done.load() < 4; ++i) std::this_thread::sleep_for(20ms);
    // Four includes the two tasks that had to wait for a free thread.
    EXPECT_EQ(done.load(), 4);
}

TEST(TaskPools, AnElasticPoolGrowsForBlockedTasksAndShrinksWhenIdle) {
    // Six blocked tasks stay well under the limit of 16, so the limit does not hold back the
    // growth.
    TaskPool pool("test-elastic", 16, 50ms);
    constexpr int kBlocked = 6;
    std::latch started(kBlocked);
    std::promise<void> go;
    auto gate = go.get_future().share();
    for (int i = 0; i < kBlocked; ++i)
        ASSERT_TRUE(pool.post([&, gate] {
            started.count_down();
            gate.wait();
        }));
    // All run at once: none waits behind another.
    started.wait();
    // Six tasks that block at the same time need six threads. Had the pool queued one behind
    // another, the latch above would not have opened.
    EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kBlocked));
    go.set_value();
    // Threads leave in their own time, so the count is polled, for two seconds at most (100 times
    // 20 ms).
    for (int i = 0; i < 100 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(TaskPools, TheIdleHookRunsOnceWhenABurstIsDone) {
    std::atomic<int> idle_calls{0};
    std::atomic<int> finished{0};
    // The counters are declared above the pool and so destroyed after it; the hook refers to one
    // of them.
    TaskPool pool("test-idle", 8, 0ms, [&] { ++idle_calls; });
    constexpr int kBurst = 5;
    std::latch started(kBurst);
    std::promise<void> go;
    auto gate = go.get_future().share();
    for (int i = 0; i < kBurst; ++i)
        ASSERT_TRUE(pool.post([&, gate] {
            started.count_down();
            gate.wait();
            ++finished;
        }));
    started.wait();
    // All five tasks have started and are held at the gate, so the pool is busy and the hook must
    // not have run yet.
    EXPECT_EQ(idle_calls.load(), 0);
    go.set_value();
    for (int i = 0; i < 250 && idle_calls.load() == 0; ++i) std::this_thread::sleep_for(20ms);
    // The hook has been seen by now, so a lower count would mean that it ran while part of the
    // burst was still working.
    EXPECT_EQ(finished.load(), kBurst);
    // Leaves time for a surplus call: five threads that finish together could each take itself for
    // the last one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(idle_calls.load(), 1);
    // A lone task is a burst of its own.
    ASSERT_TRUE(pool.post([] {}));
    for (int i = 0; i < 250 && idle_calls.load() == 1; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(idle_calls.load(), 2);
}

// One worker per processor the process may run on: a container or taskset
// that narrows the affinity mask narrows the pool. Seen in a process of its
// own, started on one processor, before anything made the pool.
TEST(TaskPools, WorkerPoolFollowsTheAffinityMask) {
    constexpr const char* kNarrowed = "CORVALEN_TEST_ONE_PROCESSOR";
    // The child started below runs this same test with the variable set and takes this branch. The
    // early return also keeps it from starting a child of its own.
    if (std::getenv(kNarrowed) != nullptr) {
        EXPECT_EQ(worker_pool().max_threads(), 1u);
        return;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    // The limit is the number of processors in the mask, not of the machine: a mask of processors
    // 2 and 5 gives 2.
    EXPECT_EQ(worker_pool().max_threads(), static_cast<std::size_t>(CPU_COUNT(&mask)));
    // Processor 0 may be outside the mask, so the first allowed one is looked up; for a mask of 2
    // and 5 that is 2.
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    const pid_t child = ::fork();
    // The affinity mask and the environment both outlast exec, while the pool the parent made does
    // not. The new program image therefore makes its pool under the narrowed mask.
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ::sched_setaffinity(0, sizeof one, &one);
        ::setenv(kNarrowed, "1", 1);
        const std::string filter = "--gtest_filter=TaskPools.WorkerPoolFollowsTheAffinityMask";
        ::execl("/proc/self/exe", "app_tests", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // gtest exits with 0 when the child's check passed. A failed check gives another code, and a
    // failed exec gives 127, so both are reported here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TaskPools, RunBlockingGivesTheResultOrTheException) {
    EXPECT_EQ(run_blocking([] { return std::string("read"); }), "read");
    // The explicit return type sends a closure that just throws through the same path as one with
    // a result. The exception keeps its type on the way to the caller.
    EXPECT_THROW(run_blocking([]() -> int { throw std::invalid_argument("bad"); }), std::invalid_argument);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file when the
// function returns.
void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(KeyValueStore, UnreadableOrNonObjectFilesGiveAnEmptyStore) {
    // std::nullopt means no file at all, while the empty string means a file of no bytes. The last
    // text is cut off after the key a, so it also shows that nothing is kept from a half-read
    // file.
    const std::vector<std::optional<std::string>> contents = {std::nullopt, "",      "[1,2]",
                                                              "not json",   "\"x\"", "{\"a\":"};
    for (const auto& content : contents) {
        TempDir dir;
        if (content) write_file(dir.path() / "settings.json", *content);
        KvStore store(dir.path() / "settings.json");
        EXPECT_FALSE(store.get("a")) << content.value_or("(missing)");
        // Loading never writes.
        EXPECT_EQ(std::filesystem::exists(dir.path() / "settings.json"), content.has_value());
    }
}

TEST(KeyValueStore, SavesTheWholeStoreAtomicallyAndKeepsUnknownMembers) {
    TempDir dir;
    auto file = dir.path() / "sub" / "settings.json";
    std::filesystem::create_directories(file.parent_path());
    write_file(file, R"({"futureKey":{"nested":[1,2]},"cipherAlgo":5})");
    KvStore store(file);
    // A number where a name is expected is handed out as it was read.
    EXPECT_EQ(store.get("cipherAlgo"), nlohmann::json(5));
    store.set("cipherAlgo", "CHACHA20-POLY1305");
    // A null is a stored value and is written to the file, unlike a removed key. Removing a key
    // that does not exist does no harm.
    store.set("myIdCommonName", nullptr);
    store.remove("absent");
    ASSERT_TRUE(store.save());
    // Keys come out sorted, with an indent of two spaces and no line break at the end, and
    // futureKey passes through unchanged.
    EXPECT_EQ(read_file(file),
              "{\n  \"cipherAlgo\": \"CHACHA20-POLY1305\",\n  \"futureKey\": {\n    \"nested\": [\n      1,\n      2\n"
              "    ]\n  },\n  \"myIdCommonName\": null\n}");
    // Nothing but the file itself and the lock file that saves take is left
    // in the folder.
    std::set<std::string> entries;
    for (auto& e : std::filesystem::directory_iterator(file.parent_path())) entries.insert(e.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{"settings.json", "settings.json.lock"}));
    store.remove("futureKey");
    ASSERT_TRUE(store.save());
    // A second store reads the file anew, so the removal is seen on disk and not just in memory.
    EXPECT_EQ(KvStore(file).get("futureKey"), std::nullopt);
}

// How earlier versions read the file: the general parser, a root object,
// no more than 64 levels deep.
std::size_t json_depth(const nlohmann::json& v) {
    // A plain value counts 0 and a container one more than its deepest item, so {} gives 1 and
    // {"d":[[]]} gives 3.
    std::size_t deepest = 0;
    if (v.is_structured())
        for (const auto& item : v) deepest = std::max(deepest, json_depth(item));
    return v.is_structured() ? deepest + 1 : 0;
}
nlohmann::json read_as_before(const std::string& text) {
    // With exceptions turned off, text that cannot be parsed comes back as a discarded value.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || json_depth(parsed) > 64) return nlohmann::json::object();
    return parsed;
}

TEST(KeyValueStore, ReadsAndSavesEveryFileAsEarlierVersionsDid) {
    // 63 nested arrays inside the root object make 64 levels, which is still read. The case with
    // one more pair of brackets makes 65 and reads as an empty object.
    const std::string deep64 = std::string(63, '[') + std::string(63, ']');
    // Of two equal keys the later wins as a whole, with no merging. 18446744073709551615 is the
    // largest unsigned 64-bit number; one more no longer fits and is read as a floating-point
    // number. 1e400 is beyond a double and spoils the entire file.
    const std::string cases[] = {
        R"({"cipherAlgo":"AES-GCM_AAD_256","cipherAlgo":"CHACHA20-POLY1305"})",
        R"({"a":{"x":1,"x":[2],"x":{"y":3}},"a":{"x":4,"z":5}})",
        R"({"n":[0,-0,-0.0,1.5e3,-1e-400,1e-400,2e-324,1e-310,18446744073709551615,18446744073709551616,
                 -9223372036854775808,-9223372036854775809,123456789012345678901234567890,0.1,1E+2,-2.5e-3]})",
        R"({"n":1e400})",
        R"({"n":-1e400})",
        R"({"s":"\u00e9 \ud83d\udd12 \u0000 \/ \" \\ \b\f\n\r\t caf)"
        "\xC3\xA9"
        R"("})",
        R"({"s":"\ud800"})",
        "{\"s\":\"\xff\"}",
        "{\"s\":\"\xed\xa0\x80\"}",
        R"({"futureKey":{"nested":[true,false,null,{}]},"myIdCommonName":null,"rememberMe":true})",
        "\xEF\xBB\xBF{\"a\":1}",
        " \t\r\n{\"a\":1}\n",
        R"({"a":1} x)",
        R"({"a":1}{})",
        R"({"a":01})",
        R"({"a":[1,]})",
        "[1]",
        "\"x\"",
        "",
        R"({"d":)" + deep64 + "}",
        R"({"d":[)" + deep64 + "]}",
        R"({"d":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        TempDir dir;
        const auto file = dir.path() / "settings.json";
        write_file(file, text);
        KvStore store(file);
        const auto before = read_as_before(text);
        // For a refused text before is empty, so this loop checks nothing and the comparison of
        // the saved file does the work.
        for (const auto& [key, value] : before.items()) {
            ASSERT_TRUE(store.get(key));
            EXPECT_EQ(store.get(key)->dump(), value.dump()) << key;
            // Signed and unsigned integers print alike, so equal text does not prove an equal
            // type.
            EXPECT_EQ(store.get(key)->type(), value.type()) << key;
        }
        // save() writes even though nothing was set, so the file ends in the standard layout; a
        // refused text is replaced by {}.
        ASSERT_TRUE(store.save());
        EXPECT_EQ(read_file(file), before.dump(2));
    }
}

TEST(KeyValueStore, AFailedSaveIsReportedAndKeepsTheValuesInMemory) {
    TempDir dir;
    // A path that leads through a plain file cannot be created by anyone, whereas a read-only
    // folder would not stop a privileged user.
    write_file(dir.path() / "blocker", "a file where a folder should be");
    KvStore store(dir.path() / "blocker" / "settings.json");
    store.set("k", 1);
    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(store.get("k"), nlohmann::json(1));
}

TEST(KeyValueStore, ChangeListenerSeesSetsAndDeletes) {
    TempDir dir;
    KvStore store(dir.path() / "s.json");
    std::vector<std::string> seen;
    store.set_change_listener([&](const std::string& key, const std::optional<nlohmann::json>& v) {
        // A deletion arrives as an empty optional, which keeps it apart from a key set to JSON
        // null.
        seen.push_back(key + "=" + (v ? v->dump() : "deleted"));
    });
    store.set("a", 1);
    store.remove("a");
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "a=deleted"}));
}

TEST(KeyValueStore, TheServiceOpensEachStoreOncePerProcess) {
    TempDir dir;
    write_file(dir.path() / "settings.json", R"({"a":1})");
    KvStoreService service(dir.path());
    auto first = service.open("settings.json");
    ASSERT_TRUE(first);
    (*first)->set("a", 2);
    write_file(dir.path() / "settings.json", R"({"a":3})");  // not read again
    auto second = service.open("./settings.json");
    ASSERT_TRUE(second);
    // Both spellings name one file and must give the same object; two stores would overwrite each
    // other's changes.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ((*second)->get("a"), nlohmann::json(2));
    service.save_all();
    // The 2 set in memory replaces the 3 written to the file behind the store's back.
    EXPECT_EQ(nlohmann::json::parse(read_file(dir.path() / "settings.json"))["a"], 2);

    // At exit only stores with unsaved changes are written: a file that
    // could not be read survives a run that only read it.
    write_file(dir.path() / "broken.json", "{not json");
    ASSERT_TRUE(service.open("broken.json"));
    service.save_all();
    EXPECT_EQ(read_file(dir.path() / "broken.json"), "{not json");

    // Refused are an empty name, an absolute path, paths that leave the folder, and one that names
    // a folder. a/../../b.json climbs out only once its parts are resolved.
    for (const char* bad : {"", "/etc/passwd", "../settings.json", "a/../../b.json", "sub/"})
        EXPECT_FALSE(service.open(bad)) << bad;
    // A service made without a folder has nowhere to keep a store, so even a good name is refused.
    EXPECT_FALSE(KvStoreService().open("settings.json"));
}

TEST(KeyValueStore, ConfigurationFolderFollowsTheXdgRules) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(config_folder_for("app.id"), std::filesystem::path("/xdg/config/app.id"));
    // The XDG rules say that a relative path is to be ignored, so the folder falls back to .config
    // under HOME, just as when the variable is unset.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(config_folder_for("app.id"), std::filesystem::path("/home/someone/.config/app.id"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config_folder_for("app.id"), std::filesystem::path("/home/someone/.config/app.id"));
    unsetenv("HOME");
    // With neither variable there is no place to name, and the result is an empty path.
    EXPECT_EQ(config_folder_for("app.id"), std::filesystem::path());
}

}  // namespace
}  // namespace corvalen::gui
